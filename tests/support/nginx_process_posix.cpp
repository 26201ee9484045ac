// nginx as a child process: fork/exec, waitpid, signals.
#ifndef _WIN32
#include "support/nginx_process.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs nginx as a direct child process, with pid_ as the state the methods share. start() sets it
// after fork(), signal() addresses it, and has_ended() clears it once the child is reaped. Until
// then the system cannot reuse the number, so a signal reaches this child and no stranger.
QString nginx_program()
{
    const QString configured = qEnvironmentVariable("VORLAN_NGINX");
    return configured.isEmpty() ? QStringLiteral("/usr/sbin/nginx") : configured;
}

}  // namespace

bool NginxProcess::available()
{
    return QFileInfo(nginx_program()).isExecutable();
}

QString NginxProcess::host_path(const QString& path)
{
    return path;
}

bool NginxProcess::start(const QStringList& arguments, const QString& output_path, const QString& pid_file,
                         QString& why)
{
    Q_UNUSED(pid_file);
    // Everything the child needs is prepared before fork(): after it, only async-signal-safe calls.
    std::vector<std::string> args = {QFile::encodeName(nginx_program()).toStdString()};
    for (const QString& argument : arguments)
        args.push_back(QFile::encodeName(argument).toStdString());
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must be complete first: growing it
    // would move them.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string output = QFile::encodeName(output_path).toStdString();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        why = QStringLiteral("fork failed");
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no death signal would come; a changed
        // parent id reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Success here means only that fork() worked. If nginx cannot be executed, the child exits
    // with 127 and has_ended() notices.
    pid_ = pid;
    return true;
}

// Reaps nginx if it has ended.
bool NginxProcess::has_ended()
{
    int status = 0;
    // 0 means still running. An error such as no such child also counts as ended, so waiting loops
    // finish.
    if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == 0)
        return false;
    pid_ = -1;
    return true;
}

bool NginxProcess::signal(bool kill)
{
    // Needs a known pid: kill() with -1 would signal every process it may reach. stop() checks
    // running() first.
    return ::kill(static_cast<pid_t>(pid_), kill ? SIGKILL : SIGTERM) == 0;
}

bool NginxProcess::running() const
{
    return pid_ >= 0;
}
#endif
