// Test helper: points the process-wide log at a private folder and reads its records back.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

struct LogRecord {
    QString level;    // "INFO", "WARNING", "ERROR" or "CRITICAL" (padding removed)
    QString message;  // may hold line breaks
    QString source;   // the source file's stem
    int line = 0;
};

// Splits a log file's text in the full format into records; a line that does not open a record
// continues the previous one. Lines that fit no record are returned as level "?".
QVector<LogRecord> parse_log(const QString& text);

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString file() const;
    QString dir() const { return dir_.path(); }
    // launcher.log as written so far.
    QString text() const;
    // Records written since the capture began, without the "Logging initialized" line.
    QVector<LogRecord> records() const;
    // The same as "LEVEL: message" texts, convenient for whole-list comparisons.
    QStringList messages() const;

private:
    QTemporaryDir dir_;
};

// Sends this process's standard output (file descriptor 1) to a temporary file until text() or
// destruction, so that lines written straight to stdout can be checked.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Restores standard output (once) and returns everything written meanwhile, as UTF-8.
    QString text();

private:
    int saved_fd_ = -1;
    QTemporaryDir dir_;
    QString path_;
    QString text_;
};
