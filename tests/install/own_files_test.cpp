// The launcher's own files in the game folder: written without following a link planted there, read without blocking.
#include "core/logging.h"
#include "core/paths.h"
#include "install/file_record.h"
#include "install/game_dir_lock.h"
#include "install/install_record.h"
#include "install/installed_index.h"
#include "install/update_leftovers.h"
#include "settings/app_config.h"

#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

class OwnFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        game_ = QDir(root_.path()).filePath("game");
        outside_ = QDir(root_.path()).filePath("outside.txt");
    }
    void fresh()
    {
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        write_text_file(outside_, "the player's own file");
    }
    QString in_game(const QString& name) const { return QDir(game_).filePath(name); }

    QTemporaryDir root_;
    QString game_;
    QString outside_;
};

struct Writer {
    const char* name;
    std::function<void(const QString& game)> write;
    QString expected;  // what the file holds afterwards; empty: only that it is a file of ours
};

std::vector<Writer> writers()
{
    return {
        {"version.txt", [](const QString& game) { write_version_file(QDir(game).filePath("version.txt"), "1.1"); }, "1.1"},
        {"version.files.json",
         [](const QString& game) {
             release::FileStamps stamps;
             stamps.insert("a.txt", {1, 2, QString(64, 'a')});
             release::write_file_record(game, stamps);
         },
         ""},
        {"version.index.json", [](const QString& game) { record_index(game, "{\"index_version\": 1}"); }, "{\"index_version\": 1}"},
        {".vorlan-update", [](const QString& game) { record_update_start(game, "vorlan-2.zip"); }, "vorlan-2.zip"},
        {"launcher.log",
         [](const QString& game) {
             logging_configure(game);
             LOG_INFO("a line of the launcher");
         },
         ""},
    };
}

TEST_F(OwnFilesTest, ALinkInPlaceOfAnOwnFileIsReplacedItsTargetUntouched)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "this system makes no file-system links here";
    LogCapture log;
    for (const Writer& w : writers()) {
        for (const char* kind : {"symbolic link", "hard link"}) {
            fresh();
            const bool hard = QString(kind) == "hard link";
            if (hard) {
#ifndef _WIN32
                ASSERT_EQ(::link(QFile::encodeName(outside_).constData(), QFile::encodeName(in_game(w.name)).constData()), 0);
#else
                continue;
#endif
            } else {
                ASSERT_TRUE(QFile::link(outside_, in_game(w.name)));
            }

            w.write(game_);

            EXPECT_EQ(read_text_file(outside_), "the player's own file") << w.name << ", " << kind;
            const QFileInfo now(in_game(w.name));
            EXPECT_TRUE(now.isFile() && !now.isSymLink()) << w.name << ", " << kind;
            if (!w.expected.isEmpty()) {
                EXPECT_EQ(read_text_file(in_game(w.name)), w.expected) << w.name << ", " << kind;
            } else {
                EXPECT_FALSE(read_text_file(in_game(w.name)).isEmpty()) << w.name << ", " << kind;
            }
        }
    }
    logging_configure(log.dir());
}

TEST_F(OwnFilesTest, NothingThatIsNoRegularFileIsEverOpenedForReading)
{
    LogCapture log;
    struct Reader {
        const char* name;
        std::function<void(const QString& game)> read;
        std::function<bool(const QString& game)> outcome;  // the launcher goes on as if there were no such file
    };
    const std::vector<Reader> readers = {
        {"launcher.lock",
         [](const QString& game) { GameDirLock().acquire(game); }, [](const QString&) { return true; }},
        {".vorlan-update", [](const QString& game) { clean_update_leftovers(game); },
         [](const QString& game) { return !QFileInfo::exists(QDir(game).filePath(".vorlan-update")); }},
        {"version.txt", [](const QString&) {},
         [](const QString& game) { return read_version_file(QDir(game).filePath("version.txt")) == "0"; }},
        {"version.files.json", [](const QString&) {}, [](const QString& game) { return release::read_file_record(game).isEmpty(); }},
        {"version.index.json", [](const QString&) {}, [](const QString& game) { return read_recorded_index(game).isEmpty(); }},
        {"launcher.log", [](const QString& game) { logging_configure(game); },
         [](const QString& game) { return QFileInfo(QDir(game).filePath("launcher.log")).isFile(); }},
    };
    for (const Reader& r : readers) {
        fresh();
        if (!make_fifo(in_game(r.name)))
            GTEST_SKIP() << "this system keeps no FIFOs in its file system";
        bool outcome = false;
        EXPECT_TRUE(returns_without_blocking_on(in_game(r.name), [&] {
            r.read(game_);
            outcome = r.outcome(game_);
        })) << r.name;
        EXPECT_TRUE(outcome) << r.name;
    }
    logging_configure(log.dir());
}

}  // namespace
