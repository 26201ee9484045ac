// Test helper: points the process-wide log at a private folder and reads its records back.
#include "support/log_capture.h"

#include "core/logging.h"
#include "support/test_env.h"

#include <QDir>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Gives tests two captures: the log, read back from launcher.log in a temporary folder, and raw
// stdout, redirected at descriptor level. For the log, parse_log() groups lines into records,
// records() drops the start-up line, messages() flattens the rest and messages_starting_with()
// filters that. Each of these calls reads the file again, so a result shows what has been written
// by then. StdoutCapture works once: its first text() ends the redirection and keeps the result
// for later calls.
QVector<LogRecord> parse_log(const QString& text)
{
    static const QRegularExpression opening(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[)"));
    // The level field is exactly eight characters, so "CRITICAL" fills it and "INFO" carries four
    // of padding, trimmed below. The greedy message makes the last "(name:number)" the source,
    // even if the message holds similar text.
    static const QRegularExpression record(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(.{8})\] (.*) \(([^():\s]+):(\d+)\)$)"),
        QRegularExpression::DotMatchesEverythingOption);

    QStringList groups;
    // Windows ends log lines with \r\n (checked by the logging tests); records are the same.
    QStringList lines = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    // Text ending in a line break splits into a last empty piece. Dropping it also makes empty
    // text give no records instead of one "?" record.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString& line : lines) {
        // The very first line opens a group even when it fits nothing, because there is no earlier
        // group to extend.
        if (groups.isEmpty() || opening.match(line).hasMatch())
            groups.append(line);
        else
            groups.last() += QLatin1Char('\n') + line;
    }
    QVector<LogRecord> records;
    for (const QString& group : groups) {
        const auto match = record.match(group);
        if (match.hasMatch())
            records.append({match.captured(1).trimmed(), match.captured(2), match.captured(3), match.captured(4).toInt()});
        else
            records.append({QStringLiteral("?"), group, QString(), 0});
    }
    return records;
}

LogCapture::LogCapture()
{
    logging_configure(dir_.path());
}

// The body runs before dir_ is destroyed, so logging lets go of its files while the folder still
// exists.
LogCapture::~LogCapture()
{
    logging_shutdown_files();
}

QString LogCapture::file() const
{
    return QDir(dir_.path()).filePath(QStringLiteral("launcher.log"));
}

QString LogCapture::text() const
{
    return read_text_file(file());
}

QVector<LogRecord> LogCapture::records() const
{
    QVector<LogRecord> all = parse_log(read_text_file(file()));
    // Only the first record is tested, so a later one with the same text is kept.
    if (!all.isEmpty() && all.first().message.startsWith(QLatin1String("Logging initialized.")))
        all.removeFirst();
    return all;
}

QStringList LogCapture::messages() const
{
    QStringList texts;
    for (const LogRecord& record : records())
        texts.append(record.level + QStringLiteral(": ") + record.message);
    return texts;
}

StdoutCapture::StdoutCapture()
    : path_(QDir(dir_.path()).filePath(QStringLiteral("stdout.txt")))
{
    // Text buffered before the capture must go to the real stdout, not into the file.
    std::fflush(stdout);
    saved_fd_ = ::dup(STDOUT_FILENO);
    const int fd = open_capture_file(path_);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    text();
}

QString StdoutCapture::text()
{
    if (saved_fd_ >= 0) {
        // Flushing comes before the descriptor is restored; otherwise captured text still in the
        // buffer would reach the real stdout and be missing from the file.
        std::fflush(stdout);
        ::dup2(saved_fd_, STDOUT_FILENO);
        ::close(saved_fd_);
        saved_fd_ = -1;
        text_ = read_text_file(path_);
    }
    return text_;
}

QStringList LogCapture::messages_starting_with(const QString& prefix) const
{
    QStringList found;
    for (const QString& message : messages())
        if (message.startsWith(prefix))
            found << message;
    return found;
}
