// A stand-in game client for the Windows process tests. It notes where and how it was started in
// its working folder, then sleeps and exits as VORLAN_CHILD_SLEEP_MS and VORLAN_CHILD_EXIT say.
// With VORLAN_CHILD_START it acts as the launcher instead: starts that program detached, then exits.
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <windows.h>

namespace {

void note(const QString& name, const QString& text)
{
    QFile file(QDir::current().filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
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
    ::Sleep(static_cast<DWORD>(qEnvironmentVariableIntValue("VORLAN_CHILD_SLEEP_MS")));
    return qEnvironmentVariableIntValue("VORLAN_CHILD_EXIT");
}
