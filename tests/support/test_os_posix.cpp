// POSIX forms of the OS-dependent test helpers.
#ifndef _WIN32
#include "support/test_os.h"

#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

// Implements the OS-dependent test helpers with POSIX calls, mostly as thin wrappers that turn a
// result of 0 into true. Two parts hold more: returns_without_blocking_on() runs a watchdog thread
// beside the call under test, and FileSizeLimit changes a process-wide limit and signal handler
// until its destructor restores them. Root is judged by the effective user id.
bool running_as_root()
{
    return ::geteuid() == 0;
}

// Root passes over the permission bits; other users are held by them.
bool permission_locks_ignored()
{
    return running_as_root();
}

bool file_system_links_supported()
{
    return true;
}

void start_sleeping_program(QProcess& process)
{
    process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
}

QString sleeping_program_name()
{
    return QStringLiteral("sleep");
}

bool make_hard_link(const QString& existing, const QString& link)
{
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
}

bool make_fifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

bool returns_without_blocking_on(const QString& fifo, const std::function<void()>& call, int ms)
{
    // A writer released this way may write into a pipe nobody reads any more.
    std::signal(SIGPIPE, SIG_IGN);
    // Carries the news that the call returned to the watchdog, which waits on it with a time
    // limit.
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::atomic<bool> released{false};
    // The call runs here (it may hold Qt objects of this thread); a watchdog frees it if it hangs.
    std::thread watchdog([&] {
        if (done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready)
            return;
        released = true;
        // Both ends opened once: a reader waiting for a writer, or a writer for a reader, goes on.
        const QByteArray native = QFile::encodeName(fifo);
        // Repeated every 50 ms, because the call may reach its open only later or open the FIFO
        // more than once.
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // The reader comes first: a non-blocking open for reading succeeds at once, while one
            // for writing fails when nobody reads.
            const int reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK);
            const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            if (reader >= 0)
                ::close(reader);
        }
    });
    // The call must not throw, as the two steps after it have to be reached to end the watchdog.
    call();
    returned.set_value();
    watchdog.join();
    return !released;
}

bool execute_bits_supported()
{
    return true;
}

bool running_under_wine()
{
    return false;
}

QString game_program_name(const QString& stem)
{
    return stem + QStringLiteral(".sh");
}

std::vector<std::pair<QString, QByteArray>> game_program_files(const QString& path, const GameProgram& program)
{
    // With cwd_note "cwd.txt", sleep_ms 1500 and exit_code 3 the script runs pwd > 'cwd.txt',
    // sleep 1.5 and exit 3. The note's name must not contain a single quote.
    QByteArray script = "#!/bin/sh\n";
    if (!program.cwd_note.isEmpty())
        script += "pwd > '" + program.cwd_note.toUtf8() + "'\n";
    if (program.sleep_ms > 0)
        script += "sleep " + QByteArray::number(program.sleep_ms / 1000.0) + "\n";
    script += "exit " + QByteArray::number(program.exit_code) + "\n";
    return {{path, script}};
}

bool send_signal(qint64 pid, int signal_number)
{
    return ::kill(static_cast<pid_t>(pid), signal_number) == 0;
}

void set_environment(const char* name, const QString& value)
{
    qputenv(name, value.toUtf8());
}

// The caller owns the descriptor and closes it.
int open_capture_file(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

UserTrustedRoot::UserTrustedRoot(const QString&)
{
}

UserTrustedRoot::~UserTrustedRoot() = default;

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = static_cast<qint64>(limit.rlim_cur);
    // Only the soft limit is lowered; the hard one stays, so an unprivileged process can raise it
    // again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(previous_);
    setrlimit(RLIMIT_FSIZE, &limit);
    // Restored after the limit, because the default action of SIGXFSZ ends the process.
    std::signal(SIGXFSZ, previous_handler_);
}

bool FileSizeLimit::supported()
{
    return true;
}
#endif
