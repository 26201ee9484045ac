// The real program: it logs into the default game directory and, asked to stop, closes in order.
#include "platform/platform.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class LauncherProgram : public ::testing::TestWithParam<int> {};

TEST_P(LauncherProgram, StopsInOrderOnATerminateSignal)
{
    if (platform::is_windows)
        GTEST_SKIP() << "Windows sends no terminate signal: a closing console ends the program";
    QTemporaryDir home;
    const QString log_file = QDir(home.path()).filePath("VorlanServer/launcher.log");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // A closed local port: the manifest check fails at once and nothing leaves the machine.
    environment.insert("VORLAN_MANIFEST_URL", "https://127.0.0.1:1/launcher_version.json");
    environment.remove("LOCALAPPDATA");
    environment.remove("VORLAN_CA_BUNDLE");

    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    launcher.start(QStringLiteral(VORLAN_LAUNCHER_BINARY), QStringList());
    ASSERT_TRUE(launcher.waitForStarted(10000)) << launcher.errorString().toStdString();

    // The terminate hook is in place before the window configures the log.
    bool logging = false;
    for (int i = 0; i < 300 && !logging && launcher.state() == QProcess::Running; ++i) {
        launcher.waitForFinished(100);
        logging = read_text_file(log_file).contains("Logging initialized.");
    }
    ASSERT_TRUE(logging) << launcher.readAllStandardError().toStdString();
    ASSERT_EQ(launcher.state(), QProcess::Running);

    ASSERT_TRUE(send_signal(launcher.processId(), GetParam()));
    ASSERT_TRUE(launcher.waitForFinished(30000));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);

    const QVector<LogRecord> records = parse_log(read_text_file(log_file));
    ASSERT_GE(records.size(), 2);
    const LogRecord& first = records.first();
    EXPECT_EQ(first.level, "INFO");
    EXPECT_EQ(first.message, "Logging initialized. Log file will be saved to: " + log_file);
    EXPECT_EQ(first.source, "logging");
    const LogRecord& last = records.last();
    EXPECT_EQ(last.level, "INFO");
    EXPECT_EQ(last.message, "--- Launcher Exiting (Code: 0) ---");
    EXPECT_EQ(last.source, "main");
    EXPECT_GT(last.line, 0);
    // Every line of the file is in the full format.
    for (const LogRecord& record : records)
        EXPECT_NE(record.level, "?") << record.message.toStdString();

    // Standard output carries the same lines, the exit line last.
    const QVector<LogRecord> printed = parse_log(QString::fromUtf8(launcher.readAllStandardOutput()));
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_EQ(printed.last().message, "--- Launcher Exiting (Code: 0) ---");
}

INSTANTIATE_TEST_SUITE_P(Signals, LauncherProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Sigterm") : std::string("Sigint");
                         });

}  // namespace
