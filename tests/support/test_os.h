// Test helpers whose form differs by OS.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QProcess;

// True when this process writes everywhere, so write-access tests cannot fail (POSIX root).
bool running_as_root();

// True when a file or folder locked with QFile::setPermissions or chmod still takes reads and writes,
// so a refusal test cannot fail: POSIX root, and Windows, where folders ignore the read-only
// attribute. Real Windows refuses through a deny entry in the folder's ACL, but Wine ignores ACLs
// (a deny entry for the current user still lets it create files), so those tests skip there.
bool permission_locks_ignored();

// True where QFile::link makes a link the file system follows. On Windows it makes a shell shortcut
// (a plain file), and a real symbolic link needs a privilege a plain user lacks.
bool file_system_links_supported();

// Gives the file `existing` a second name, `link` (a hard link); false when the file system cannot.
bool make_hard_link(const QString& existing, const QString& link);

// Makes a FIFO (a named pipe in the file system) at `path`; false where there are none (Windows).
bool make_fifo(const QString& path);
// Runs `call` and tells whether it returned within `ms` milliseconds. A call that hangs opening
// the FIFO at `fifo` is then released by opening the FIFO's other end from another thread, so a
// failing check never holds the suite up.
bool returns_without_blocking_on(const QString& fifo, const std::function<void()>& call, int ms = 10000);

// True where files carry an execute bit; Windows decides by the name's extension.
bool execute_bits_supported();

// Starts a program that sleeps for about 30 s, standing in for a running game: POSIX sleep, or
// the stand-in game client on Windows.
void start_sleeping_program(QProcess& process);
// The name the running-process scan reports for that program.
QString sleeping_program_name();

// A stand-in game program: started with its own folder as working folder, it writes that folder's
// path (Qt's form, '/' separators) into the file `cwd_note` there when one is named, waits
// `sleep_ms` and exits with `exit_code`.
struct GameProgram {
    QString cwd_note;
    int sleep_ms = 0;
    int exit_code = 0;
};
// A game program's file name here: "<stem>.sh" on POSIX, "<stem>.exe" on Windows.
QString game_program_name(const QString& stem);
// The files that make the program at `path` (the program first, then what it needs beside it), each
// by its path: a shell script on POSIX; on Windows a copy of the stand-in game client and the
// orders file it reads. Also what an archive carries to install the program.
std::vector<std::pair<QString, QByteArray>> game_program_files(const QString& path, const GameProgram& program);

// Sends a POSIX signal; false where signals do not exist (Windows).
bool send_signal(qint64 pid, int signal_number);

// Sets an environment variable for this process and its children; on Windows through the wide
// API, since the ANSI code page cannot spell every value.
void set_environment(const char* name, const QString& value);

// A file opened write-only and truncated, not inherited by child processes; -1 on failure.
int open_capture_file(const QString& path);

// True for a Windows program that runs under Wine, which differs from Windows where a test says so.
bool running_under_wine();

// Adds the CA certificate of a PEM file to the current user's trusted roots while it lives (Windows).
// Wine adds it silently; Windows asks the user to confirm, so on Windows proper this needs a person
// or a runner that pre-approves. Elsewhere nothing is added and added() is false.
class UserTrustedRoot {
public:
    explicit UserTrustedRoot(const QString& pem_path);
    ~UserTrustedRoot();
    UserTrustedRoot(const UserTrustedRoot&) = delete;
    UserTrustedRoot& operator=(const UserTrustedRoot&) = delete;
    bool added() const { return added_ != nullptr; }

private:
    const void* added_ = nullptr;
};

// Lowers the largest file size this process may write, so a write fails midway as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False where the system has no such limit (Windows).
    static bool supported();

private:
    qint64 previous_ = -1;
    void (*previous_handler_)(int) = nullptr;
};
