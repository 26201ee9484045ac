// Test helpers whose form differs by OS.
#pragma once

#include <QString>

// True when this process writes everywhere, so write-access tests cannot fail (POSIX root).
bool running_as_root();

// Sends a POSIX signal; false where signals do not exist (Windows).
bool send_signal(qint64 pid, int signal_number);

// A file opened write-only and truncated, not inherited by child processes; -1 on failure.
int open_capture_file(const QString& path);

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
