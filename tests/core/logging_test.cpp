// The process-wide log: line formats, truncation, the console fallback, releasing the file, threads.
#include "core/logging.h"
#include "platform/platform.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QString date_time = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

// Line ends are unified so one expectation serves both systems. The final break leaves an empty
// last piece, and only that one is dropped: "a\nb\n" gives two lines, while "a\n\n" still gives
// "a" and an empty line.
QStringList lines_of(const QString& text)
{
    QStringList lines = QString(text).replace("\r\n", "\n").split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString log_file_in(const QString& folder)
{
    // The log names its file with the system's separators.
    return QDir::toNativeSeparators(QDir(folder).filePath("launcher.log"));
}

// Checks a whole line: its time stamp is now (local time) and the rest is `rest` exactly.
void expect_line(const QString& line, const QString& rest)
{
    // The dot must match line breaks too, because a record with a two-line message is passed in as
    // one string.
    const QRegularExpression pattern("^(" + date_time + ") (.*)$", QRegularExpression::DotMatchesEverythingOption);
    const auto match = pattern.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_EQ(match.captured(2), rest);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd HH:mm:ss");
    // Five seconds in either direction leave room for a slow run, yet a stamp in UTC would fail
    // wherever local time is hours away from it.
    EXPECT_LE(std::abs(stamp.secsTo(QDateTime::currentDateTime())), 5) << line.toStdString();
}

TEST(Logging, FullFormatForEachLevelInTheFileAndOnStandardOutput)
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath("new/nested");  // created with its parents
    // Started before the configuration, whose own "Logging initialized" line is the first of the
    // expected records.
    StdoutCapture out;
    ASSERT_TRUE(logging_configure(folder));
    // Holds the number of the LOG_INFO line just below. The five calls must stay on consecutive
    // lines in this order, since the expectations count from line to line + 4.
    const int line = __LINE__ + 1;
    LOG_INFO("plain info");
    LOG_WARNING("a warning");
    LOG_ERROR("an error");
    LOG_CRITICAL(QStringLiteral("Ümlaut € critical"));
    LOG_INFO("first line\nsecond line");
    const QString stdout_text = out.text();

    // A record names its source file without folder or extension, so a call in logging_test.cpp
    // shows as logging_test.
    const QString stem = QFileInfo(__FILE__).completeBaseName();
    // The first entry stops after "(logging:" because the line number inside the log's own source
    // is not known here. It is therefore looked for within its line, while the other five must
    // match to the end. Level names are padded to eight characters, the length of CRITICAL.
    const QString expected[] = {
        "[INFO    ] Logging initialized. Log file will be saved to: " + log_file_in(folder) + " (logging:",
        QString("[INFO    ] plain info (%1:%2)").arg(stem).arg(line),
        QString("[WARNING ] a warning (%1:%2)").arg(stem).arg(line + 1),
        QString("[ERROR   ] an error (%1:%2)").arg(stem).arg(line + 2),
        QString("[CRITICAL] Ümlaut € critical (%1:%2)").arg(stem).arg(line + 3),
        QString("[INFO    ] first line\nsecond line (%1:%2)").arg(stem).arg(line + 4),
    };
    for (const QString& text : {read_text_file(log_file_in(folder)), stdout_text}) {
        const QVector<LogRecord> records = parse_log(text);
        // One record from the configuration and five from the calls above; the two-line message
        // counts once.
        ASSERT_EQ(records.size(), 6) << text.toStdString();
        // Each record is re-joined into its lines and checked whole.
        QStringList lines = lines_of(text);
        lines[5] += "\n" + lines.takeAt(6);
        ASSERT_EQ(lines.size(), 6);
        EXPECT_TRUE(lines[0].contains(expected[0])) << lines[0].toStdString();
        for (int i = 1; i < 6; ++i)
            expect_line(lines[i], expected[i]);
    }
    EXPECT_EQ(logging_current_file(), log_file_in(folder));
}

// Lines end as the system's text files do: \r\n on Windows, \n elsewhere; in the file and on
// standard output, and a line break inside a message stays as written.
TEST(Logging, LinesEndAsTextFilesDoOnThisSystem)
{
    QTemporaryDir dir;
    StdoutCapture out;
    ASSERT_TRUE(logging_configure(dir.path()));
    LOG_INFO("one");
    LOG_WARNING("two\nthree");
    // Taken before the shutdown, which prints further lines to standard output and would upset the
    // count of line breaks.
    const QByteArray printed = out.text().toUtf8();
    logging_shutdown_files();
    // Opened without the text flag, so that \r\n arrives as written instead of being turned into
    // \n.
    QFile file(log_file_in(dir.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    for (const QByteArray& bytes : {written, printed}) {
        // Three records end in a break and "two\nthree" holds one more inside, which makes four.
        EXPECT_EQ(bytes.count('\n'), 4) << bytes.constData();
        if (platform::is_windows) {
            // Only the three record ends carry \r; the break inside the message stays a bare \n,
            // hence three here against four above.
            EXPECT_EQ(bytes.count("\r\n"), 3) << bytes.constData();
            EXPECT_TRUE(bytes.endsWith("\r\n"));
        } else {
            EXPECT_EQ(bytes.count('\r'), 0) << bytes.constData();
        }
    }
}

TEST(Logging, EachConfigurationEmptiesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(logging_configure(dir.path()));
    LOG_INFO("from the first configuration");
    ASSERT_TRUE(logging_configure(dir.path()));
    LOG_INFO("from the second configuration");
    const QVector<LogRecord> records = parse_log(read_text_file(log_file_in(dir.path())));
    // The start line and the one message of the second configuration; a file that was appended to
    // would hold four records.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].message, "Logging initialized. Log file will be saved to: " + log_file_in(dir.path()));
    EXPECT_EQ(records[1].message, "from the second configuration");
}

// After the fallback: standard output only, short format, the earlier file destination gone.
void expect_console_fallback(const QString& earlier_file, const QString& stdout_text, const QString& log_directory)
{
    const QStringList lines = lines_of(stdout_text);
    // The error, the warning and the caller's own message. The capture begins after the earlier
    // configuration, so that one's start line is not among them.
    ASSERT_EQ(lines.size(), 3) << stdout_text.toStdString();
    // The folder is escaped because a path may hold characters with a meaning in a pattern, such
    // as dots. The system's reason differs between platforms, so it only has to be non-empty.
    const QRegularExpression error_line(
        "^" + date_time + R"( \[ERROR   \] Failed to configure file logging to ')" +
        QRegularExpression::escape(log_directory) + R"('\. Error: \S.*$)");
    EXPECT_TRUE(error_line.match(lines[0]).hasMatch()) << lines[0].toStdString();
    // Comparing the whole rest of the line shows that the short format has no source and line
    // number at its end.
    expect_line(lines[1], "[WARNING ] Logging will proceed to console only.");
    expect_line(lines[2], "[INFO    ] after the fallback");
    EXPECT_FALSE(read_text_file(earlier_file).contains("after the fallback"));
    EXPECT_TRUE(logging_current_file().isEmpty());
}

TEST(Logging, ConsoleFallbackWhenTheFileCannotBeOpened)
{
    QTemporaryDir earlier;
    // Gives the log a working file first, so the test can show that a failed configuration lets go
    // of it rather than writing on there.
    ASSERT_TRUE(logging_configure(earlier.path()));
    QTemporaryDir dir;
    QDir().mkpath(log_file_in(dir.path()));  // a folder named launcher.log
    StdoutCapture out;
    EXPECT_FALSE(logging_configure(dir.path()));
    LOG_INFO("after the fallback");
    expect_console_fallback(log_file_in(earlier.path()), out.text(), dir.path());
}

TEST(Logging, ConsoleFallbackWhenTheFolderCannotBeCreated)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    QTemporaryDir earlier;
    ASSERT_TRUE(logging_configure(earlier.path()));
    QTemporaryDir dir;
    const QString parent = QDir(dir.path()).filePath("read-only");
    QDir().mkpath(parent);
    // The folder can be entered and listed but nothing can be created in it, so making "game/dir"
    // fails at its first step.
    QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString log_directory = QDir(parent).filePath("game/dir");
    StdoutCapture out;
    EXPECT_FALSE(logging_configure(log_directory));
    LOG_INFO("after the fallback");
    const QString text = out.text();
    // Write access returns before the checks, so the temporary folder can be cleaned up whatever
    // they find.
    QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    expect_console_fallback(log_file_in(earlier.path()), text, log_directory);
    EXPECT_FALSE(QFileInfo::exists(QDir(parent).filePath("game")));
}

TEST(Logging, ShutdownReleasesTheFileAndReportsOnStandardOutput)
{
    QTemporaryDir dir;
    // Captured before logging is configured: on Windows the console destination keeps the system
    // handle standard output had when the destination was made.
    StdoutCapture out;
    ASSERT_TRUE(logging_configure(dir.path()));
    LOG_INFO("last line in the file");
    logging_shutdown_files();

    const QVector<LogRecord> records = parse_log(read_text_file(log_file_in(dir.path())));
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().message, "last line in the file");
    EXPECT_TRUE(logging_current_file().isEmpty());
    // Windows refuses to delete a file that is still open, so this removal shows the handle is
    // really closed.
    EXPECT_TRUE(QDir(dir.path()).removeRecursively());

    // A second release finds no file and writes only the log line.
    logging_shutdown_files();
    const QStringList lines = lines_of(out.text());
    // Start line, message, the bare "Shutting down" line and the closing record come from the
    // first release; the second adds only another closing record.
    ASSERT_EQ(lines.size(), 5) << out.text().toStdString();  // two lines of logging before the first release
    EXPECT_EQ(lines[2], "Shutting down log file handler for: " + log_file_in(dir.path()));
    for (int i : {3, 4}) {
        EXPECT_TRUE(lines[i].endsWith(")")) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].contains("[INFO    ] File logging has been shut down to allow directory deletion. (logging:"))
            << lines[i].toStdString();
    }
}

// Worker threads log without pause while this thread reconfigures and releases the log: every line
// that reaches a destination is whole.
TEST(Logging, ThreadsLoggingDuringReconfigurationNeverSplitLines)
{
    QTemporaryDir dir_a;
    QTemporaryDir dir_b;
    StdoutCapture out;
    ASSERT_TRUE(logging_configure(dir_a.path()));
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    // Long enough for a torn write to show, and ending in a character of two UTF-8 bytes, so a cut
    // at the very end is noticed as well.
    const QString payload = QString("x").repeated(300) + QStringLiteral(" ü");
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop changes it; the flag and payload are shared
        // by reference and outlive the threads, which are joined below.
        workers.emplace_back([&stop, &payload, t] {
            for (int i = 0; !stop.load(); ++i) {
                if (i % 2 == 0)
                    LOG_INFO(QString("worker %1 line %2 %3").arg(t).arg(i).arg(payload));
                else
                    LOG_WARNING(QString("worker %1 line %2\ncontinued %3").arg(t).arg(i).arg(payload));
            }
        });
    }
    for (int round = 0; round < 60; ++round) {
        // Rounds 9, 19 and so on to 59 release the file first, so threads also log while there is
        // no file destination.
        if (round % 10 == 9)
            logging_shutdown_files();
        // Even rounds use dir_b and odd ones dir_a. Round 58 is the last to empty dir_b's file, so
        // its worker lines are still there to be checked at the end.
        ASSERT_TRUE(logging_configure(round % 2 == 0 ? dir_b.path() : dir_a.path()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    logging_configure(dir_a.path());  // the stdout sink of the last configuration stays in place
    const QString stdout_text = out.text();

    const QRegularExpression worker_message("^worker \\d line \\d+(\\n| )(continued )?" + QRegularExpression::escape(payload) + "$");
    int checked = 0;
    // The bare release lines on standard output are no records; they too must be whole.
    QStringList stdout_lines;
    for (const QString& line : lines_of(stdout_text)) {
        if (line.startsWith("Shutting down log file handler for: "))
            EXPECT_TRUE(line.endsWith("launcher.log")) << line.left(200).toStdString();
        else
            stdout_lines.append(line);
    }
    for (const QString& text : {read_text_file(log_file_in(dir_b.path())), stdout_lines.join('\n')}) {
        for (const LogRecord& record : parse_log(text)) {
            ASSERT_NE(record.level, "?") << record.message.left(200).toStdString();
            if (record.message.startsWith("worker")) {
                ASSERT_TRUE(worker_message.match(record.message).hasMatch()) << record.message.left(200).toStdString();
                ++checked;
            }
        }
    }
    // Without a minimum, the loop would also pass if hardly any worker line had reached a
    // destination.
    EXPECT_GT(checked, 100);
}

}  // namespace
