// Windows detached child processes (CreateProcessW with DETACHED_PROCESS) and the Toolhelp process scan.
#ifdef _WIN32
#include "platform/process.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace platform {

struct ChildProcessAccess {
    static StartResult started(HANDLE process, DWORD pid)
    {
        StartResult result;
        result.process.reset(new ChildProcess);
        result.process->handle_ = process;
        result.process->pid_ = static_cast<qint64>(pid);
        return result;
    }
};

namespace {

// The system's own text for a Win32 error code (qt_error_string would read small codes as errno).
StartResult failed(DWORD error_code, const QString& application)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error_code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    StartResult result;
    if (length > 0)
        result.error = QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed().replace(QLatin1String("%1"), application);
    else
        result.error = QStringLiteral("Error %1").arg(error_code);
    ::LocalFree(buffer);
    return result;
}

std::vector<wchar_t> wide(const QString& text)
{
    std::vector<wchar_t> buffer(static_cast<size_t>(text.size()) + 1, L'\0');
    text.toWCharArray(buffer.data());
    return buffer;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    if (handle_ != nullptr)
        ::CloseHandle(static_cast<HANDLE>(handle_));
}

bool ChildProcess::poll_exited()
{
    if (exited_)
        return true;
    // Waiting with a zero time-out tells a running process from one that ended with code 259
    // (STILL_ACTIVE), which GetExitCodeProcess alone cannot.
    if (::WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    exited_ = true;
    exit_code_ = ::GetExitCodeProcess(static_cast<HANDLE>(handle_), &code) ? static_cast<int>(code) : -1;
    return true;
}

StartResult start_detached(const QString& executable, const QString& working_directory, const QStringList& arguments)
{
    const QFileInfo info(executable);
    if (info.isDir()) {
        StartResult result;
        result.error = QStringLiteral("Is a directory");
        return result;
    }
    // A relative path is resolved here, before the child's directory applies.
    const QString application = QDir::toNativeSeparators(info.absoluteFilePath());
    // The executable path quoted, so that blanks in it stay one argument, then the plain words.
    QString command = QLatin1Char('"') + application + QLatin1Char('"');
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('"'))) {
            StartResult result;
            result.error = QStringLiteral("Invalid argument");
            return result;
        }
        command += QLatin1Char(' ') + argument;
    }
    std::vector<wchar_t> command_line = wide(command);
    const std::vector<wchar_t> application_w = wide(application);
    const std::vector<wchar_t> directory_w = wide(QDir::toNativeSeparators(working_directory));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handle inheritance, the launcher's environment (null block), no console of its own.
    if (!::CreateProcessW(application_w.data(), command_line.data(), nullptr, nullptr, FALSE,
                          DETACHED_PROCESS, nullptr, directory_w.data(), &startup, &process))
        return failed(::GetLastError(), application);
    ::CloseHandle(process.hThread);
    return ChildProcessAccess::started(process.hProcess, process.dwProcessId);
}

QStringList running_process_names()
{
    QStringList names;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        const QString name = QString::fromWCharArray(entry.szExeFile);
        if (!name.isEmpty())
            names.append(name);
    }
    ::CloseHandle(snapshot);
    return names;
}

}  // namespace platform
#endif
