// nginx under Wine: Wine starts a Linux program named in CreateProcessW as a host process. Its id is
// a host pid, read from nginx's pid file; it is watched through /proc and stopped with the shell's kill.
#ifdef _WIN32
#include "support/nginx_process.h"

#include <QDir>
#include <QFile>

#include <windows.h>

#include <vector>

namespace {

using UnixFileName = char*(__cdecl*)(const wchar_t*);

// Wine's own export; absent on Windows, where the nginx suites are skipped.
UnixFileName wine_unix_file_name()
{
    static const auto function = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return function;
}

QString host_program()
{
    const QString configured = qEnvironmentVariable("VORLAN_NGINX");
    return configured.isEmpty() ? QStringLiteral("/usr/sbin/nginx") : configured;
}

// Wine shows the host's root as drive Z:.
QString on_host_drive(const QString& host_path)
{
    return QStringLiteral("Z:") + host_path;
}

// Runs a host program with Windows command-line quoting of each argument.
bool run_host(const QString& program, const QStringList& arguments)
{
    QString line = QLatin1Char('"') + QDir::toNativeSeparators(on_host_drive(program)) + QLatin1Char('"');
    for (const QString& argument : arguments)
        line += QStringLiteral(" \"") + argument + QLatin1Char('"');
    std::vector<wchar_t> command(static_cast<size_t>(line.size()) + 1, L'\0');
    line.toWCharArray(command.data());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

}  // namespace

bool NginxProcess::available()
{
    return wine_unix_file_name() != nullptr && QFile::exists(on_host_drive(host_program()));
}

QString NginxProcess::host_path(const QString& path)
{
    const UnixFileName convert = wine_unix_file_name();
    if (convert == nullptr)
        return path;
    char* unix_name = convert(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
    if (unix_name == nullptr)
        return path;
    const QString result = QString::fromUtf8(unix_name);
    ::HeapFree(::GetProcessHeap(), 0, unix_name);
    return result;
}

bool NginxProcess::start(const QStringList& arguments, const QString& output_path, const QString& pid_file,
                         QString& why)
{
    // nginx writes its errors to its -e log; its standard streams stay Wine's.
    Q_UNUSED(output_path);
    pid_file_ = pid_file;
    pid_ = -1;
    started_ = run_host(host_program(), arguments);
    if (!started_)
        why = QStringLiteral("CreateProcessW failed for ") + host_program();
    return started_;
}

bool NginxProcess::running() const
{
    return started_;
}

bool NginxProcess::has_ended()
{
    if (pid_ < 0) {
        QFile file(pid_file_);
        if (file.open(QIODevice::ReadOnly))
            pid_ = file.readAll().trimmed().toLongLong();
        if (pid_ == 0)
            pid_ = -1;
    }
    // Until nginx has written its pid it counts as running.
    if (pid_ < 0 || QFile::exists(on_host_drive(QStringLiteral("/proc/%1").arg(pid_))))
        return false;
    started_ = false;
    pid_ = -1;
    return true;
}

bool NginxProcess::signal(bool kill)
{
    if (pid_ < 0)
        has_ended();  // reads the pid file
    if (pid_ < 0)
        return false;
    return run_host(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
        QStringLiteral("kill -%1 %2").arg(kill ? QStringLiteral("KILL") : QStringLiteral("TERM")).arg(pid_)});
}
#endif
