// Windows detached start and process scan, with a real child program (tests/platform/test_child_windows.cpp)
// in a folder whose name is not ASCII.
#ifdef _WIN32
#include "platform/process.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Polls like the launcher's watch timer; -1000 when the child is still running after 30 s.
int wait_for_exit(platform::ChildProcess& process)
{
    // The deadline is looked at only after a poll has said "still running", so an end that comes
    // late but is seen by the poll still yields its code. The result -1000 matches none of the
    // codes expected below.
    QElapsedTimer timer;
    timer.start();
    while (!process.poll_exited()) {
        if (timer.elapsed() > 30000)
            return -1000;
        QThread::msleep(20);
    }
    return process.exit_code();
}

class WindowsProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works in a folder
        // that does not exist.
        ASSERT_TRUE(dir_.isValid());
        // The space makes quoting matter, and the umlaut makes the path depend on correct handling
        // of wide characters.
        folder_ = QDir(dir_.path()).filePath(QStringLiteral("Spiele Über"));
        ASSERT_TRUE(QDir().mkpath(folder_));
    }
    // A copy of the child program under `name` in the game folder.
    QString child(const QString& name) const
    {
        const QString copy = QDir(folder_).filePath(name);
        // Repeated calls share one copy; Windows would refuse to replace an executable that is
        // running.
        if (!QFile::exists(copy)) {
            // EXPECT, because ASSERT needs a function that returns void. After a failed copy the
            // start fails as well.
            EXPECT_TRUE(QFile::copy(QStringLiteral(VORLAN_TEST_CHILD_BINARY), copy));
        }
        return copy;
    }
    QTemporaryDir dir_;
    QString folder_;
    // The tests steer the child through variables, as they start it without arguments. They must
    // be set before start_detached, which passes on the environment of that moment.
    ScopedEnv env_;
};

TEST_F(WindowsProcess, StartsInItsFolderWithTheQuotedPathAsCommandLineAndReportsTheExitCode)
{
    const QString program = child(QStringLiteral("Vorlan Spiel.exe"));
    env_.set("VORLAN_TEST_MARK", QStringLiteral("mark 42"));
    env_.set("VORLAN_CHILD_EXIT", QStringLiteral("3"));

    const platform::StartResult started = platform::start_detached(program, folder_);
    ASSERT_TRUE(started.process) << started.error.toStdString();
    EXPECT_GT(started.process->pid(), 0);
    EXPECT_EQ(wait_for_exit(*started.process), 3);
    EXPECT_TRUE(started.process->poll_exited());
    EXPECT_EQ(started.process->exit_code(), 3);

    // Qt joins paths with forward slashes, while Windows reports backslashes.
    EXPECT_EQ(read_text_file(QDir(folder_).filePath("cwd.txt")), QDir::toNativeSeparators(folder_));
    // The path alone, in quotes, with nothing after it. Unquoted, the spaces in "Spiele Über" and
    // "Vorlan Spiel.exe" would leave open where the program's name ends.
    EXPECT_EQ(read_text_file(QDir(folder_).filePath("cmdline.txt")),
              QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"'));
    EXPECT_EQ(read_text_file(QDir(folder_).filePath("env.txt")), QStringLiteral("mark 42"));
}

TEST_F(WindowsProcess, ExitCode259IsAnEndNotStillRunning)
{
    // GetExitCodeProcess gives this same value for a process that is still running. A poll that
    // went by the code alone would not see the end, and the wait would return -1000.
    env_.set("VORLAN_CHILD_EXIT", QStringLiteral("259"));  // STILL_ACTIVE
    const platform::StartResult started = platform::start_detached(child(QStringLiteral("game.exe")), folder_);
    ASSERT_TRUE(started.process) << started.error.toStdString();
    EXPECT_EQ(wait_for_exit(*started.process), 259);
}

TEST_F(WindowsProcess, PollDoesNotWaitForARunningChild)
{
    env_.set("VORLAN_CHILD_SLEEP_MS", QStringLiteral("3000"));
    const platform::StartResult started = platform::start_detached(child(QStringLiteral("game.exe")), folder_);
    ASSERT_TRUE(started.process) << started.error.toStdString();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(started.process->poll_exited());
    // The child sleeps for 3 s, so a poll that waited for it would go well past this limit.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(wait_for_exit(*started.process), 0);
}

// The launcher ends once the game is started (exit code 0 from the stand-in launcher); the game
// keeps running and the scan finds it by its executable name, which is not ASCII.
TEST_F(WindowsProcess, TheGameKeepsRunningAfterTheLauncherExitsAndTheScanFindsIt)
{
    const QString game = child(QStringLiteral("Spiel Über.exe"));
    env_.set("VORLAN_CHILD_SLEEP_MS", QStringLiteral("20000"));
    // Tells the first child which program to start; the game then inherits the same variables and
    // stays alive long enough to be scanned.
    env_.set("VORLAN_CHILD_START", game);
    const platform::StartResult launcher = platform::start_detached(child(QStringLiteral("launcher.exe")), folder_);
    ASSERT_TRUE(launcher.process) << launcher.error.toStdString();
    ASSERT_EQ(wait_for_exit(*launcher.process), 0);

    QElapsedTimer timer;
    timer.start();
    // The launcher's end does not mean that the game has got as far as writing its pid, hence up
    // to 10 s of waiting.
    while (!QFile::exists(QDir(folder_).filePath("pid.txt")) && timer.elapsed() < 10000)
        QThread::msleep(20);
    // A file exists before its content is written; the pause gives the game time to finish
    // writing.
    QThread::msleep(200);
    const DWORD pid = read_text_file(QDir(folder_).filePath("pid.txt")).toULong();
    // toULong gives 0 for empty or unreadable text, and 0 is no process that could be opened.
    ASSERT_NE(pid, 0u);
    // SYNCHRONIZE is for the waits, PROCESS_TERMINATE for ending the game afterwards. Termination
    // is asynchronous and Windows does not delete a running executable, so the last wait comes
    // before the folder is removed.
    const HANDLE game_process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(game_process, nullptr);
    // A timeout of 0 asks without waiting: WAIT_TIMEOUT means the process has not ended.
    EXPECT_EQ(::WaitForSingleObject(game_process, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still running
    EXPECT_TRUE(platform::running_process_names().contains(QStringLiteral("Spiel Über.exe")));
    ::TerminateProcess(game_process, 1);
    ::WaitForSingleObject(game_process, 10000);
    ::CloseHandle(game_process);
}

TEST_F(WindowsProcess, FailuresGiveAReadableError)
{
    const QString program = child(QStringLiteral("game.exe"));
    struct Case {
        QString executable;
        QString working_directory;
    };
    // In order: no such program, a folder in place of a program, and a working program with a
    // missing working folder.
    const Case cases[] = {
        {QDir(folder_).filePath("missing.exe"), folder_},
        {folder_, dir_.path()},
        {program, QDir(folder_).filePath("no such folder")},
    };
    for (const Case& c : cases) {
        const platform::StartResult result = platform::start_detached(c.executable, c.working_directory);
        EXPECT_FALSE(result.process) << c.executable.toStdString();
        // The system's own words (Wine's differ from Windows'), never a bare code.
        EXPECT_FALSE(result.error.isEmpty()) << c.executable.toStdString();
        EXPECT_FALSE(result.error.startsWith(QLatin1String("Error "))) << result.error.toStdString();
    }
    // This text can be compared exactly, unlike the system's messages, which vary with the system
    // and its language.
    EXPECT_EQ(platform::start_detached(folder_, dir_.path()).error, QStringLiteral("Is a directory"));
}

}  // namespace
#endif
