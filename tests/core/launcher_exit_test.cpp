// The real program: it logs into the default game directory and, asked to stop, closes in order and in time.
#ifndef _WIN32  // signals, and POSIX sockets for the stalled server; Windows has no terminate signal
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

const QString kExitLine = "--- Launcher Exiting (Code: 0) ---";

// One run of a launcher program in a private home, its log read back from the default game directory.
class LauncherRun {
public:
    LauncherRun(const QString& program, const QString& manifest_url, const QString& ca_bundle = QString())
        : log_file_(QDir(home_.path()).filePath("VorlanServer/launcher.log"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home_.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("VORLAN_MANIFEST_URL", manifest_url);
        environment.insert("no_proxy", "127.0.0.1,localhost");
        environment.insert("NO_PROXY", "127.0.0.1,localhost");
        environment.remove("LOCALAPPDATA");
        if (ca_bundle.isEmpty())
            environment.remove("VORLAN_CA_BUNDLE");
        else
            environment.insert("VORLAN_CA_BUNDLE", ca_bundle);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(program, {});
    }
    ~LauncherRun()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool started() { return process_.waitForStarted(10000); }
    QString log_text() const { return read_text_file(log_file_); }
    QString log_file() const { return log_file_; }
    QProcess& process() { return process_; }

    // Waits until the log holds `text`, while the program runs.
    bool wait_for_log(const QString& text, int timeout_ms = 30000)
    {
        for (int waited = 0; waited < timeout_ms && process_.state() == QProcess::Running; waited += 100) {
            if (log_text().contains(text))
                return true;
            process_.waitForFinished(100);
        }
        return log_text().contains(text);
    }

    // Sends `signal_number` and waits for the end; returns the milliseconds from the signal to the end.
    qint64 stop_with(int signal_number)
    {
        QElapsedTimer clock;
        clock.start();
        send_signal(process_.processId(), signal_number);
        process_.waitForFinished(60000);
        return clock.elapsed();
    }

private:
    QTemporaryDir home_;
    QString log_file_;
    QProcess process_;
};

class LauncherProgram : public ::testing::TestWithParam<int> {};

TEST_P(LauncherProgram, StopsInOrderOnATerminateSignal)
{
    // A closed local port: the manifest check fails at once and nothing leaves the machine.
    LauncherRun run(QStringLiteral(VORLAN_LAUNCHER_BINARY), "https://127.0.0.1:1/launcher_version.json");
    ASSERT_TRUE(run.started()) << run.process().errorString().toStdString();

    // The terminate hook is in place before the window configures the log.
    ASSERT_TRUE(run.wait_for_log("Logging initialized.")) << run.process().readAllStandardError().toStdString();
    ASSERT_EQ(run.process().state(), QProcess::Running);

    run.stop_with(GetParam());
    ASSERT_EQ(run.process().state(), QProcess::NotRunning);
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);

    const QVector<LogRecord> records = parse_log(run.log_text());
    ASSERT_GE(records.size(), 2);
    const LogRecord& first = records.first();
    EXPECT_EQ(first.level, "INFO");
    EXPECT_EQ(first.message, "Logging initialized. Log file will be saved to: " + run.log_file());
    EXPECT_EQ(first.source, "logging");
    const LogRecord& last = records.last();
    EXPECT_EQ(last.level, "INFO");
    EXPECT_EQ(last.message, kExitLine);
    EXPECT_EQ(last.source, "main");
    EXPECT_GT(last.line, 0);
    // Every line of the file is in the full format.
    for (const LogRecord& record : records)
        EXPECT_NE(record.level, "?") << record.message.toStdString();

    // Standard output carries the same lines, the exit line last.
    const QVector<LogRecord> printed = parse_log(QString::fromUtf8(run.process().readAllStandardOutput()));
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_EQ(printed.last().message, kExitLine);
}

INSTANTIATE_TEST_SUITE_P(Signals, LauncherProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Sigterm") : std::string("Sigint");
                         });

// Closing waits at most 5 s for running tasks, and a cancelled request stops within about a second;
// the requests' own time-outs (15 s for the manifest, 30 s for the archive) lie well beyond this bound.
constexpr qint64 kCloseBoundMs = 8000;

void expect_closed_in_time(LauncherRun& run, qint64 elapsed_ms)
{
    std::printf("closed %lld ms after the terminate signal\n", static_cast<long long>(elapsed_ms));
    ASSERT_EQ(run.process().state(), QProcess::NotRunning);
    EXPECT_LT(elapsed_ms, kCloseBoundMs);
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    const QVector<LogRecord> records = parse_log(run.log_text());
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().message, kExitLine);
}

// A server that accepts connections and never says a word: the TLS handshake waits for ever.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(LauncherClosing, EndsInTimeWhileTheManifestServerNeverAnswers)
{
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    LauncherRun run(QStringLiteral(VORLAN_LAUNCHER_BINARY),
                    QString("https://127.0.0.1:%1/launcher_version.json").arg(silent.port()));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_log("Checking for updates at"));
    // Well into the handshake that never completes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(run.process().state(), QProcess::Running) << run.log_text().toStdString();

    expect_closed_in_time(run, run.stop_with(SIGTERM));
    EXPECT_TRUE(run.log_text().contains("Update check cancel requested."));
}

TEST(LauncherClosing, EndsInTimeWhileTheArchiveRequestWaitsForHeaders)
{
    HttpsServer server;
    std::atomic<bool> release{false};
    server.route("/launcher_version.json",
                 Reply::json(200, QString(R"({"version": "2.0", "update_url": "%1", "servers": []})")
                                      .arg(server.url("/vorlan-2.0.zip"))
                                      .toUtf8()));
    // The archive's request is taken and held before any header goes out.
    server.route("/vorlan-2.0.zip", [&release](const SeenRequest&) {
        for (int i = 0; i < 600 && !release.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Reply::ok("late");
    });

    LauncherRun run(QStringLiteral(VORLAN_LAUNCHER_STARTING_DOWNLOAD), server.url("/launcher_version.json"),
                    server.ca_bundle_path());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_log("Starting download from:")) << run.log_text().toStdString();
    for (int i = 0; i < 100 && server.request_count("/vorlan-2.0.zip") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(server.request_count("/vorlan-2.0.zip"), 1);

    const qint64 elapsed = run.stop_with(SIGTERM);
    release.store(true);
    expect_closed_in_time(run, elapsed);
    // The reset after the cancel starts the log file afresh; standard output keeps every line.
    const QString log = QString::fromUtf8(run.process().readAllStandardOutput());
    const int cancel = log.indexOf("Update download/extraction cancel requested.");
    EXPECT_GE(cancel, 0) << log.toStdString();
    // The cancel is reported as such, and the window resets without starting a new check.
    EXPECT_GT(log.indexOf("Directory changed. Resetting UI and re-checking updates.", cancel), cancel);
    EXPECT_EQ(log.count("Checking for updates at"), 1);
}

}  // namespace
#endif
