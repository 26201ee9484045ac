// Detached child processes (start, poll without waiting) and the scan of running processes by name.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// A started child process. Polling never blocks; on POSIX the poll also reaps the child.
class ChildProcess {
public:
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    qint64 pid() const { return pid_; }
    // True once the process has ended; exit_code() is valid from then on.
    bool poll_exited();
    // The exit status; on POSIX a child killed by a signal reports minus the signal number.
    int exit_code() const { return exit_code_; }

private:
    friend struct ChildProcessAccess;
    ChildProcess() = default;

    qint64 pid_ = 0;
    void* handle_ = nullptr;  // the process handle on Windows, unused elsewhere
    bool exited_ = false;
    int exit_code_ = 0;
};

struct StartResult {
    std::unique_ptr<ChildProcess> process;  // set on success
    QString error;                          // the failure's readable text otherwise
};

// Starts `executable` with itself as the first word of its command line, then `arguments`, in
// `working_directory`, with this process's environment and standard streams, detached from this
// process (its own session on POSIX, DETACHED_PROCESS on Windows). A relative executable path is
// taken relative to this process's current directory, not the child's. Arguments are plain words:
// one holding a blank or a quote is refused, as Windows would need quoting rules for it.
StartResult start_detached(const QString& executable, const QString& working_directory,
                           const QStringList& arguments = {});

// Executable names of the running processes, in enumeration order. Processes that vanish or cannot
// be read while the scan runs are skipped.
QStringList running_process_names();

#ifndef _WIN32
namespace detail {
// The fork/exec form of start_detached, used where posix_spawn lacks a new session or a working
// directory; exposed so that it is tested on every system.
StartResult start_detached_fork_exec(const QString& executable, const QString& working_directory,
                                     const QStringList& arguments = {});
}  // namespace detail
#endif

}  // namespace platform
