// POSIX detached child processes (posix_spawn into a new session, fork/exec elsewhere) and the /proc scan.
#ifndef _WIN32
#include "platform/process.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

// glibc 2.34 has every spawn action needed here; elsewhere the fork/exec form is used.
#if defined(POSIX_SPAWN_SETSID) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define VORLAN_SPAWN_IN_SESSION 1
#else
#define VORLAN_SPAWN_IN_SESSION 0
#endif

namespace platform {

struct ChildProcessAccess {
    static StartResult started(pid_t pid)
    {
        StartResult result;
        result.process.reset(new ChildProcess);
        result.process->pid_ = pid;
        return result;
    }
};

namespace {

StartResult failed(int error_number)
{
    StartResult result;
    result.error = qt_error_string(error_number);
    return result;
}

// exec on a folder fails with "Permission denied", which hides the real cause from the player.
bool names_folder(const QString& executable)
{
    return QFileInfo(executable).isDir();
}

// A relative path is resolved here, before the child changes its directory.
QByteArray exec_path(const QString& executable)
{
    return QFile::encodeName(QFileInfo(executable).absoluteFilePath());
}

bool plain_words(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('"')))
            return false;
    }
    return true;
}

// The program's path, then the arguments, then the null that ends argv; `words` owns the bytes.
std::vector<char*> argv_of(const QByteArray& path, const QStringList& arguments, std::vector<QByteArray>& words)
{
    words.clear();
    words.push_back(path);
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

ChildProcess::~ChildProcess() = default;

bool ChildProcess::poll_exited()
{
    if (exited_)
        return true;
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    exited_ = true;
    if (reaped < 0)
        exit_code_ = -1;  // reaped elsewhere (ECHILD): it has ended, its code is lost
    else if (WIFEXITED(status))
        exit_code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit_code_ = -WTERMSIG(status);
    else
        exit_code_ = -1;
    return true;
}

namespace detail {

StartResult start_detached_fork_exec(const QString& executable, const QString& working_directory,
                                     const QStringList& arguments)
{
    if (names_folder(executable))
        return failed(EISDIR);
    if (!plain_words(arguments))
        return failed(EINVAL);
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    const QByteArray path = exec_path(executable);
    const QByteArray directory = QFile::encodeName(working_directory);
    std::vector<QByteArray> words;
    std::vector<char*> argv = argv_of(path, arguments, words);
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd < 256 || max_fd > 65536)
        max_fd = 65536;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe(report) != 0)
        return failed(errno);
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error_number = errno;
        ::close(report[0]);
        ::close(report[1]);
        return failed(error_number);
    }
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            ::sigaction(sig, &default_action, nullptr);
        int error_number = 0;
        if (::setsid() < 0 || ::chdir(directory.constData()) != 0) {
            error_number = errno;
        } else {
            for (int fd = 3; fd < max_fd; ++fd) {
                if (fd != report[1])
                    ::close(fd);
            }
            ::execve(path.constData(), argv.data(), environ);
            error_number = errno;
        }
        while (::write(report[1], &error_number, sizeof error_number) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }

    ::close(report[1]);
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failed(child_error);
    }
    return ChildProcessAccess::started(pid);
}

}  // namespace detail

StartResult start_detached(const QString& executable, const QString& working_directory, const QStringList& arguments)
{
#if VORLAN_SPAWN_IN_SESSION
    if (names_folder(executable))
        return failed(EISDIR);
    if (!plain_words(arguments))
        return failed(EINVAL);
    const QByteArray path = exec_path(executable);
    const QByteArray directory = QFile::encodeName(working_directory);
    std::vector<QByteArray> words;
    std::vector<char*> argv = argv_of(path, arguments, words);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    // The game gets standard input, output and error, and none of the launcher's other files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Signals blocked or ignored in the launcher are not the game's business.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t all_signals;
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // glibc reports a failed chdir or exec in the child as the result of posix_spawn.
    pid_t pid = 0;
    const int error_number = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error_number != 0)
        return failed(error_number);
    return ChildProcessAccess::started(pid);
#else
    return detail::start_detached_fork_exec(executable, working_directory, arguments);
#endif
}

namespace {

QByteArray read_proc_file(const QByteArray& path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString base_name(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

// The kernel keeps only 15 bytes of a process name; a longer one is recovered from the executable
// or argv[0] when that name begins with the kept part.
QString process_name(const QByteArray& proc_dir)
{
    QByteArray comm = read_proc_file(proc_dir + "/comm");
    if (comm.isEmpty())
        return {};
    if (comm.endsWith('\n'))
        comm.chop(1);
    const QString short_name = QFile::decodeName(comm);
    if (comm.size() < 15)
        return short_name;

    char link[4096];
    const ssize_t length = ::readlink((proc_dir + "/exe").constData(), link, sizeof link - 1);
    if (length > 0) {
        const QString exe_name = base_name(QByteArray(link, static_cast<int>(length)));
        if (exe_name.startsWith(short_name))
            return exe_name;
    }
    const QByteArray command_line = read_proc_file(proc_dir + "/cmdline");
    const QString argv0_name = base_name(QByteArray(command_line.constData()));  // up to the first NUL
    if (argv0_name.startsWith(short_name))
        return argv0_name;
    return short_name;
}

bool is_pid(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

}  // namespace

QStringList running_process_names()
{
    QStringList names;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return names;
    while (const dirent* entry = ::readdir(proc)) {
        if (!is_pid(entry->d_name))
            continue;
        const QString name = process_name(QByteArray("/proc/") + entry->d_name);
        if (!name.isEmpty())  // vanished or unreadable
            names.append(name);
    }
    ::closedir(proc);
    return names;
}

}  // namespace platform
#endif
