// The game directory's lock: only a live launcher keeps another away; anything else in its place is taken over.
#include "install/game_dir_lock.h"
#include "platform/platform.h"

#include "support/log_capture.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

QByteArray lock_text(qint64 pid, const QString& program, const QString& host)
{
    return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + host.toUtf8() + '\n';
}

QString this_program()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void age(const QString& path, qint64 seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

class GameDirLockTest : public ::testing::Test {
public:
    void SetUp() override
    {
        game_ = QDir(root_.path()).filePath("game");
        outside_ = QDir(root_.path()).filePath("outside.txt");
        QDir().mkpath(game_);
        write_text_file(outside_, "the player's own file");
    }

    QString lock() const { return GameDirLock::lock_file_path(game_); }

    QTemporaryDir root_;
    QString game_;
    QString outside_;
    LogCapture log_;
};

TEST_F(GameDirLockTest, OnlyALiveLauncherKeepsTheFolder)
{
    QProcess other_program;  // alive, but not a launcher: what a reused process id after a reboot names
    start_sleeping_program(other_program);
    ASSERT_TRUE(other_program.waitForStarted());
    const QString host = QSysInfo::machineHostName();
    const qint64 hour = 3600;

    struct Case {
        const char* label;
        std::function<void(GameDirLockTest&)> plant;  // what stands at launcher.lock before the start
        bool taken;
    };
    const std::vector<Case> cases = {
        {"empty after a power cut", [&](GameDirLockTest& t) { write_text_file(t.lock(), ""); age(t.lock(), hour); }, true},
        {"garbage", [&](GameDirLockTest& t) { write_text_file(t.lock(), "\x01\xff garbage"); age(t.lock(), hour); }, true},
        {"another host, not touched for longer than the stale time",
         [&](GameDirLockTest& t) { write_text_file(t.lock(), lock_text(4242, "vorlan-launcher", "other-pc")); age(t.lock(), 600); },
         true},
        {"this host, its process id now another program's",
         [&](GameDirLockTest& t) { write_text_file(t.lock(), lock_text(other_program.processId(), "vorlan-launcher", host)); },
         true},
        {"a folder", [&](GameDirLockTest& t) { write_text_file(QDir(t.lock()).filePath("inside.txt"), "x"); }, true},
        {"a link to a file outside", [&](GameDirLockTest& t) { QFile::link(t.outside_, t.lock()); }, true},
        {"a link to nowhere", [&](GameDirLockTest& t) { QFile::link(QDir(t.root_.path()).filePath("nowhere"), t.lock()); }, true},
        {"a FIFO", [&](GameDirLockTest& t) { ASSERT_TRUE(make_fifo(t.lock())); }, true},
        // What must keep the folder: a launcher that runs, here or elsewhere, and one still writing its lock.
        {"this host, a running launcher", [&](GameDirLockTest& t) {
             write_text_file(t.lock(), lock_text(QCoreApplication::applicationPid(), this_program(), host)); }, false},
        {"another host, touched within the stale time",
         [&](GameDirLockTest& t) { write_text_file(t.lock(), lock_text(4242, "vorlan-launcher", "other-pc")); age(t.lock(), 30); },
         false},
        {"empty, just created", [&](GameDirLockTest& t) { write_text_file(t.lock(), ""); }, false},
    };
    for (const Case& c : cases) {
        const QString label = c.label;
        if ((label.contains("link") && !file_system_links_supported()) || (label.contains("FIFO") && !make_fifo(QDir(root_.path()).filePath("probe")))) {
            std::cout << "[ SKIPPED  ] " << c.label << ": not a kind of file this system has\n";
            continue;
        }
        QFile::remove(QDir(root_.path()).filePath("probe"));
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        c.plant(*this);
        const QByteArray planted = QFileInfo(lock()).isFile() && !QFileInfo(lock()).isSymLink()
            ? read_text_file(lock()).toUtf8() : QByteArray();

        GameDirLock guard;
        GameDirLock::Outcome outcome = GameDirLock::Outcome::Unavailable;
        EXPECT_TRUE(returns_without_blocking_on(lock(), [&] { outcome = guard.acquire(game_); })) << c.label;

        EXPECT_EQ(outcome, c.taken ? GameDirLock::Outcome::Acquired : GameDirLock::Outcome::HeldElsewhere) << c.label;
        EXPECT_EQ(read_text_file(outside_), "the player's own file") << c.label;
        const QFileInfo now(lock());
        if (c.taken) {
            EXPECT_TRUE(now.isFile() && !now.isSymLink()) << c.label;
            EXPECT_TRUE(read_text_file(lock()).startsWith(QString::number(QCoreApplication::applicationPid()) + "\n")) << c.label;
            EXPECT_TRUE(log_.text().contains("Taking over the launcher lock")) << c.label;
        } else {
            EXPECT_EQ(read_text_file(lock()).toUtf8(), planted) << c.label;
        }
        guard.release();
        EXPECT_EQ(QFileInfo::exists(lock()), !c.taken) << c.label;
    }
    other_program.kill();
    other_program.waitForFinished();
}

TEST_F(GameDirLockTest, AHeldLockIsTouchedSoOtherHostsKnowItLives)
{
    GameDirLock held(400);
    ASSERT_EQ(held.acquire(game_), GameDirLock::Outcome::Acquired);
    // Windows lets nobody else open a held lock to set its time back (nor remove it, which is
    // what keeps it there); elsewhere the holder's touches show.
    if (!platform::is_windows) {
        age(lock(), 3600);
        // Within a quarter of the stale time the holder has touched it again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(lock()).lastModified().secsTo(QDateTime::currentDateTime()) < 60; }, 5000));
    }
    // A second launcher of the same program on this host keeps away, and the holder keeps its lock.
    GameDirLock second;
    EXPECT_EQ(second.acquire(game_), GameDirLock::Outcome::HeldElsewhere);
    EXPECT_TRUE(QFileInfo::exists(lock()));
    held.release();
    EXPECT_FALSE(QFileInfo::exists(lock()));
    EXPECT_EQ(second.acquire(game_), GameDirLock::Outcome::Acquired);
}

}  // namespace
