// A stand-in game client for the Windows tests. It notes where and how it was started in its working
// folder, then sleeps and exits as VORLAN_CHILD_SLEEP_MS and VORLAN_CHILD_EXIT say. A file named
// after the program plus ".orders" beside it overrides these per copy (see write_game_program).
// With VORLAN_CHILD_START it acts as the launcher instead: starts that program detached, then exits.
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <windows.h>

#include <iterator>

namespace {

void note(const QString& name, const QString& text)
{
    QFile file(QDir::current().filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

// Lines "key=value" from <this program>.orders; an absent file gives none.
QMap<QString, QString> orders()
{
    QMap<QString, QString> found;
    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    QFile file(QString::fromWCharArray(self, static_cast<int>(length)) + QStringLiteral(".orders"));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            found.insert(line.left(equals), line.mid(equals + 1).trimmed());
    }
    return found;
}

}  // namespace

int main()
{
    const QString start = qEnvironmentVariable("VORLAN_CHILD_START");
    if (!start.isEmpty()) {
        qunsetenv("VORLAN_CHILD_START");
        const platform::StartResult started = platform::start_detached(start, QFileInfo(start).absolutePath());
        return started.process ? 0 : 2;
    }
    note(QStringLiteral("cwd.txt"), QDir::toNativeSeparators(QDir::currentPath()));
    note(QStringLiteral("cmdline.txt"), QString::fromWCharArray(::GetCommandLineW()));
    note(QStringLiteral("env.txt"), qEnvironmentVariable("VORLAN_TEST_MARK"));
    note(QStringLiteral("pid.txt"), QString::number(::GetCurrentProcessId()));
    const QMap<QString, QString> given = orders();
    if (given.contains(QStringLiteral("cwd_note")))
        note(given.value(QStringLiteral("cwd_note")), QDir::currentPath());
    const int sleep_ms = given.contains(QStringLiteral("sleep_ms")) ? given.value(QStringLiteral("sleep_ms")).toInt()
                                                                    : qEnvironmentVariableIntValue("VORLAN_CHILD_SLEEP_MS");
    ::Sleep(static_cast<DWORD>(sleep_ms));
    return given.contains(QStringLiteral("exit")) ? given.value(QStringLiteral("exit")).toInt()
                                                  : qEnvironmentVariableIntValue("VORLAN_CHILD_EXIT");
}
