// Detached child processes, the process scan and the running-game check, with real child processes.
#ifndef _WIN32
#include "platform/process.h"
#include "settings/app_config.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "ui/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using StartFunction = platform::StartResult (*)(const QString&, const QString&, const QStringList&);

// The mode is set after the content and replaces the old one whole: read, write and execute for
// the owner, nothing for others. The execute bit is what lets exec accept the script.
void write_executable(const QString& path, const QByteArray& content)
{
    write_text_file(path, content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Polls like the launcher's watch does, but faster; fails the test after ten seconds.
int wait_for_exit(platform::ChildProcess& child)
{
    // 1000 rounds of 10 ms make up the ten seconds. The poll comes before the sleep, so a child
    // that has already ended costs no delay.
    for (int i = 0; i < 1000; ++i) {
        if (child.poll_exited())
            return child.exit_code();
        QThread::msleep(10);
    }
    ADD_FAILURE() << "child " << child.pid() << " did not exit";
    // Outside what a child can report: exit codes run from 0 to 255, and a death by signal arrives
    // as the negated signal number, such as -9. ADD_FAILURE does not leave the function, so a
    // value is still needed.
    return -1000;
}

// Both ways of starting a child must behave alike: posix_spawn (the normal one here) and fork/exec.
class StartDetached : public ::testing::TestWithParam<StartFunction> {
protected:
    // A new folder for each test and each start function, so files written by one run cannot
    // satisfy the checks of the next.
    QTemporaryDir dir_;
};

TEST_P(StartDetached, RunsAloneInItsFolderWithTheLaunchersEnvironmentAndReportsItsExitCode)
{
    ScopedEnv env;
    // Set before the start, because a child receives the environment as it stands at that moment.
    env.set("VORLAN_TEST_MARK", QStringLiteral("mark 42"));
    const QString folder = QDir(dir_.path()).filePath("Game Folder");
    QDir().mkpath(folder);
    const QString script = QDir(folder).filePath("game.sh");
    // The script records what it sees under relative names, so the files turn up in the game
    // folder only if the working directory was right. Field 6 of the stat line is the session id;
    // $$ is the shell's own pid, whereas /proc/self would name cut. Splitting at spaces works
    // because the script's name, which is part of that line, has none.
    write_executable(script,
                     "#!/bin/sh\n"
                     "pwd > cwd.txt\n"
                     "printf '%s|%s' \"$#\" \"$0\" > args.txt\n"
                     "printf '%s' \"$VORLAN_TEST_MARK\" > env.txt\n"
                     "cut -d' ' -f6 /proc/$$/stat > sid.txt\n"
                     "exit 1\n");

    const platform::StartResult started = GetParam()(script, folder, {});
    // A failed start leaves process null, so the test has to stop here before the pointer is used.
    ASSERT_TRUE(started.process) << started.error.toStdString();
    EXPECT_TRUE(started.error.isEmpty());
    EXPECT_GT(started.process->pid(), 0);

    // Waiting comes before reading: the files are complete only once the script has ended. The
    // code 1 differs from the 0 that an unset result could show.
    EXPECT_EQ(wait_for_exit(*started.process), 1);
    EXPECT_TRUE(started.process->poll_exited());  // stays ended, code kept
    EXPECT_EQ(started.process->exit_code(), 1);

    // The temp folder may be reached through a symlink. The inherited PWD names another folder, so
    // pwd prints the resolved path, followed by a newline.
    EXPECT_EQ(read_text_file(QDir(folder).filePath("cwd.txt")).trimmed(), QFileInfo(folder).canonicalFilePath());
    // No arguments, and $0 is the whole path although "Game Folder" contains a space.
    EXPECT_EQ(read_text_file(QDir(folder).filePath("args.txt")), QStringLiteral("0|") + script);
    EXPECT_EQ(read_text_file(QDir(folder).filePath("env.txt")), QStringLiteral("mark 42"));
    // Detached: the child leads a session of its own.
    EXPECT_EQ(read_text_file(QDir(folder).filePath("sid.txt")).trimmed().toLongLong(), started.process->pid());
}

TEST_P(StartDetached, PassesItsArgumentsAfterTheProgram)
{
    const QString script = QDir(dir_.path()).filePath("installer.sh");
    // printf repeats its format for each argument, so every one ends in a bar. Joined or split
    // arguments would move the bars.
    write_executable(script, "#!/bin/sh\nprintf '%s|' \"$@\" > args.txt\n");
    const platform::StartResult started = GetParam()(script, dir_.path(), {"/S", "/WAITPID=42"});
    ASSERT_TRUE(started.process) << started.error.toStdString();
    EXPECT_EQ(wait_for_exit(*started.process), 0);
    EXPECT_EQ(read_text_file(QDir(dir_.path()).filePath("args.txt")), QStringLiteral("/S|/WAITPID=42|"));
}

TEST_P(StartDetached, PollDoesNotWaitForARunningChild)
{
    const QString script = QDir(dir_.path()).filePath("long.sh");
    // exec replaces the shell, so the pid belongs to sleep itself and the kill below leaves no
    // orphan behind.
    write_executable(script, "#!/bin/sh\nexec sleep 30\n");
    const platform::StartResult started = GetParam()(script, dir_.path(), {});
    ASSERT_TRUE(started.process) << started.error.toStdString();

    // A poll that waited would come back after 30 s with true.
    EXPECT_FALSE(started.process->poll_exited());
    ::kill(static_cast<pid_t>(started.process->pid()), SIGKILL);
    // Death by a signal has no exit code; the negated signal number, here -9, keeps it apart from
    // a normal end.
    EXPECT_EQ(wait_for_exit(*started.process), -SIGKILL);
}

// Each row has one thing wrong and must fail in the call itself, without a process that dies
// later. That matters most for fork and exec, where a failing exec happens in the child, after the
// fork.
TEST_P(StartDetached, FailuresGiveAReadableError)
{
    const QString missing = QDir(dir_.path()).filePath("missing.exe");
    const QString plain = QDir(dir_.path()).filePath("plain.txt");
    write_text_file(plain, "#!/bin/sh\nexit 0\n");  // not executable
    const QString folder = QDir(dir_.path()).filePath("folder");
    QDir().mkpath(folder);
    const QString good = QDir(dir_.path()).filePath("good.sh");
    write_executable(good, "#!/bin/sh\nexit 0\n");

    struct Case {
        QString executable;
        QString working_directory;
        QString error;
        QStringList arguments;
    };
    // exec answers "Permission denied" for a folder, so "Is a directory" takes a check of its own.
    // The argument rows use a script that would start, which leaves the argument as the sole
    // reason to refuse.
    const Case cases[] = {
        {missing, dir_.path(), QStringLiteral("No such file or directory"), {}},
        {plain, dir_.path(), QStringLiteral("Permission denied"), {}},
        {folder, dir_.path(), QStringLiteral("Is a directory"), {}},
        {good, QDir(dir_.path()).filePath("no-such-folder"), QStringLiteral("No such file or directory"), {}},
        // Arguments are plain words: nothing a shell or Windows' quoting could split or join.
        {good, dir_.path(), QStringLiteral("Invalid argument"), {"two words"}},
        {good, dir_.path(), QStringLiteral("Invalid argument"), {"say\"hi"}},
        {good, dir_.path(), QStringLiteral("Invalid argument"), {""}},
    };
    for (const Case& c : cases) {
        const platform::StartResult result = GetParam()(c.executable, c.working_directory, c.arguments);
        EXPECT_FALSE(result.process) << c.executable.toStdString();
        EXPECT_EQ(result.error, c.error) << c.executable.toStdString();
    }
}

// Runs each test above twice: index 0 in its name is the normal start, index 1 is fork and exec.
INSTANTIATE_TEST_SUITE_P(Platform, StartDetached,
                         ::testing::Values(&platform::start_detached, &platform::detail::start_detached_fork_exec));

// A running copy of `sleep` under the given name; killed when the test ends.
class NamedSleeper {
public:
    NamedSleeper(const QString& folder, const QString& name)
    {
        const QString copy = QDir(folder).filePath(name);
        // A second sleeper of the same name shares the first one's copy. QFile::copy does not
        // overwrite, and a running executable cannot be opened for writing.
        if (!QFileInfo::exists(copy)) {
            QFile::copy(QStandardPaths::findExecutable("sleep"), copy);
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
        }
        process_.start(copy, {QStringLiteral("30")});
        process_.waitForStarted();  // returns once the exec has happened, so the name is the copy's
    }
    // Waiting after the kill reaps the child, so no zombie with this name is left for a later
    // scan.
    ~NamedSleeper()
    {
        process_.kill();
        process_.waitForFinished();
    }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

TEST(RunningProcessNames, FindsARunningChildByItsExecutableName)
{
    QTemporaryDir dir;
    // Declared after the folder and so destroyed before it: the process is gone when its
    // executable is deleted.
    const NamedSleeper sleeper(dir.path(), "sleep");
    ASSERT_TRUE(sleeper.running());
    EXPECT_TRUE(platform::running_process_names().contains("sleep"));
}

TEST(RunningProcessNames, KeepsNamesLongerThanTheKernelsFifteenCharacters)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("vorlan_long_game_client_name");
    const NamedSleeper sleeper(dir.path(), name);
    ASSERT_TRUE(sleeper.running());
    const QStringList names = platform::running_process_names();
    EXPECT_TRUE(names.contains(name));
    // The kernel's short name would be "vorlan_long_gam"; finding it would mean that the scan
    // reported the cut form.
    EXPECT_FALSE(names.contains(name.left(15)));
}

TEST(IsGameRunning, EmptyConfigurationGivesNothing)
{
    TempHome home;
    QTemporaryDir dir;
    const NamedSleeper sleeper(dir.path(), "sleep");
    // An empty list and a missing key must give the same result, even with a process there to be
    // found.
    APP_CONFIG.insert("game_executables", QStringList());
    EXPECT_TRUE(is_game_running().isEmpty());
    APP_CONFIG.remove("game_executables");
    EXPECT_TRUE(is_game_running().isEmpty());
}

TEST(IsGameRunning, NamesEveryMatchingProcessOnceAndLogsIt)
{
    TempHome home;
    LogCapture log;
    QTemporaryDir dir;
    // A name of our own, so that nothing else on the machine matches.
    const QString name = QStringLiteral("vg%1").arg(QCoreApplication::applicationPid());
    const NamedSleeper first(dir.path(), name);
    const NamedSleeper second(dir.path(), name);
    // Both must be alive, since the number of results is checked below.
    ASSERT_TRUE(first.running() && second.running());

    // Exact and case-sensitive: the upper-case spelling and a prefix match nothing.
    APP_CONFIG.insert("game_executables", QStringList{name.toUpper(), name.left(3), "game.exe"});
    EXPECT_TRUE(is_game_running().isEmpty());
    EXPECT_TRUE(log.messages().isEmpty());

    // "game.exe" has no process and adds nothing, while the other name counts once per process:
    // two sleepers give two entries and two warnings.
    APP_CONFIG.insert("game_executables", QStringList{"game.exe", name});
    EXPECT_EQ(is_game_running(), (QStringList{name, name}));
    const QString warning = QStringLiteral("WARNING: Detected running game process: ") + name;
    EXPECT_EQ(log.messages(), (QStringList{warning, warning}));
}

}  // namespace
#endif
