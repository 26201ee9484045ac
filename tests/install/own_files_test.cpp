// The launcher's own files in the game and settings folders: written without following a link planted there, read without blocking.
#include "core/logging.h"
#include "core/paths.h"
#include "install/file_record.h"
#include "install/game_dir_lock.h"
#include "install/install_record.h"
#include "install/installed_index.h"
#include "install/release_servers.h"
#include "install/kept_download.h"
#include "install/update_leftovers.h"
#include "release/accepted_releases.h"
#include "settings/app_config.h"
#include "settings/download_limit.h"

#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <tuple>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Checks what happens when something foreign stands under the name of one of the launcher's own
// files: a link to a player's file, or a FIFO that can block whoever opens it. The fixture points
// the settings paths, which are globals, into the same temporary game folder. Each round empties
// that folder with fresh(), plants the obstacle, runs one call and looks at what is there
// afterwards. writers() feeds the two tests that expect a replacement; the other two bring their
// own tables. Some rows move the log into the game folder, so the tests with such rows point it
// elsewhere at their end.
class OwnFilesTest : public ::testing::Test {
protected:
    // The settings folder's files are kept in the same folder, so one table covers both.
    void SetUp() override
    {
        // Only the path is set here; the folder itself first exists once fresh() has run, so a
        // test calls that before planting anything.
        game_ = QDir(root_.path()).filePath("game");
        outside_ = QDir(root_.path()).filePath("outside.txt");
        // Taken before the next two lines overwrite the globals, so TearDown can put back exactly
        // what the process had before.
        saved_settings_ = {USER_SETTINGS_DIR, GAME_DIR_CONFIG_FILE};
        USER_SETTINGS_DIR = game_;
        GAME_DIR_CONFIG_FILE = in_game("game_path.txt");
    }
    void TearDown() override { std::tie(USER_SETTINGS_DIR, GAME_DIR_CONFIG_FILE) = saved_settings_; }
    void fresh()
    {
        // Whatever the last round planted goes with the folder, and a link is removed without
        // touching its target. The outside file is written anew as well, so a round that damaged
        // it cannot make the next one fail.
        QDir(game_).removeRecursively();
        QDir().mkpath(game_);
        write_text_file(outside_, "the player's own file");
    }
    QString in_game(const QString& name) const { return QDir(game_).filePath(name); }

    QTemporaryDir root_;
    QString game_;
    QString outside_;
    std::pair<QString, QString> saved_settings_;
};

const QString kManifestUrl = QStringLiteral("https://cdn.example/launcher_version.json");
const QString kArchiveUrl = QStringLiteral("https://cdn.example/vorlan-2.zip");

// One fixed moment in UTC, handed over for both time arguments when a release is recorded and
// again when it is read, so these rows take no time from the clock.
QDateTime signed_time()
{
    return QDateTime(QDate(2030, 5, 1), QTime(12, 0), Qt::UTC);
}

struct Writer {
    const char* name;
    std::function<void(const QString& game)> write;
    QString expected;  // what the file holds afterwards; empty: only that it is a file of ours
};

// Each row makes the launcher write one file by its ordinary call. The last three ignore the
// folder they are given and reach it through the globals set in SetUp, so the table belongs inside
// this fixture.
std::vector<Writer> writers()
{
    return {
        {"version.txt", [](const QString& game) { write_version_file(QDir(game).filePath("version.txt"), "1.1"); }, "1.1"},
        {"version.files.json",
         [](const QString& game) {
             FileStamps stamps;
             stamps.insert("a.txt", {1, 2, QString(64, 'a')});
             write_file_record(game, stamps);
         },
         ""},
        {"version.index.json", [](const QString& game) { record_index(game, "{\"index_version\": 1}"); }, "{\"index_version\": 1}"},
        {"version.servers.json",
         [](const QString& game) { record_release_servers(game, "1.1", Manifest::array({{{"name", "North"}}})); }, ""},
        {".vorlan-update", [](const QString& game) { record_update_start(game, "vorlan-2.zip"); }, "vorlan-2.zip"},
        {"launcher.log",
         [](const QString& game) {
             logging_configure(game);
             LOG_INFO("a line of the launcher");
         },
         ""},
        {".vorlan-download",
         [](const QString& game) {
             KeptDownload kept;
             kept.url = kArchiveUrl;
             kept.etag = "\"v2\"";
             write_kept_download(game, kept);
         },
         ""},
        {"accepted_releases.json",
         [](const QString&) {
             release::record_accepted(accepted_releases_file(), kManifestUrl, signed_time(), signed_time());
         },
         ""},
        {"download_limit.txt", [](const QString&) { save_download_limit(5); }, "5"},
        {"game_path.txt", [](const QString&) { save_game_dir("/games/vorlan"); }, "/games/vorlan"},
    };
}

// A write that opened the planted name and truncated it would land in the player's file, whichever
// kind of link it is.
TEST_F(OwnFilesTest, ALinkInPlaceOfAnOwnFileIsReplacedItsTargetUntouched)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "this system makes no file-system links here";
    LogCapture log;
    for (const Writer& w : writers()) {
        for (const char* kind : {"symbolic link", "hard link"}) {
            fresh();
            const bool hard = QString(kind) == "hard link";
            // A hard link is a second name of the same file and looks like a regular one, so the
            // type check further down passes with or without a replacement; the outside file's
            // text is what tells.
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
            // isFile() follows a symbolic link and is true for one that leads to a file, so
            // isSymLink() has to be asked too.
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

// A plain open of a FIFO for reading waits until somebody opens it for writing, and here nobody
// does, so a reader that opened first and checked the type afterwards would hang.
TEST_F(OwnFilesTest, NothingThatIsNoRegularFileIsEverOpenedForReading)
{
    LogCapture log;
    // read holds a call that has an effect of its own and is empty where outcome does the reading;
    // both run under the same guard against blocking.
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
         [](const QString& game) { return !read_version_file(QDir(game).filePath("version.txt")); }},
        {"version.files.json", [](const QString&) {}, [](const QString& game) { return read_file_record(game).isEmpty(); }},
        {"version.index.json", [](const QString&) {}, [](const QString& game) { return read_recorded_index(game).isEmpty(); }},
        {"version.servers.json", [](const QString&) {}, [](const QString& game) { return !recorded_release_servers(game, "1.1"); }},
        {"launcher.log", [](const QString& game) { logging_configure(game); },
         [](const QString& game) { return QFileInfo(QDir(game).filePath("launcher.log")).isFile(); }},
        {".vorlan-download", [](const QString&) {},
         [](const QString& game) { return usable_kept_bytes(game, kArchiveUrl, std::nullopt, std::nullopt) == 0; }},
        {"accepted_releases.json", [](const QString&) {},
         [](const QString&) {
             // Finding no accepted release is not enough: the row also wants a text in damage, so
             // what stands there is reported and not passed over as absent.
             QString damage;
             const bool none = !release::newest_accepted(accepted_releases_file(), kManifestUrl, signed_time(), &damage);
             return none && !damage.isEmpty();
         }},
        {"download_limit.txt", [](const QString&) {}, [](const QString&) { return read_download_limit() == 0; }},
        {"game_path.txt", [](const QString&) {}, [](const QString&) { return !get_saved_game_dir(); }},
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

// A plain open for writing waits for a reader, the mirror of the reading test. isFile() is false
// for a FIFO, so the type check alone proves the replacement, also in rows without a fixed text.
TEST_F(OwnFilesTest, AFifoInPlaceOfAnOwnFileIsReplacedWithoutWaitingOnIt)
{
    LogCapture log;
    for (const Writer& w : writers()) {
        fresh();
        if (!make_fifo(in_game(w.name)))
            GTEST_SKIP() << "this system keeps no FIFOs in its file system";
        EXPECT_TRUE(returns_without_blocking_on(in_game(w.name), [&] { w.write(game_); })) << w.name;
        const QFileInfo now(in_game(w.name));
        EXPECT_TRUE(now.isFile() && !now.isSymLink()) << w.name;
        if (!w.expected.isEmpty()) {
            EXPECT_EQ(read_text_file(in_game(w.name)), w.expected) << w.name;
        }
    }
    logging_configure(log.dir());
}

// A settings folder made read-only around the file is written in place; a link or FIFO standing
// there instead is neither followed nor waited on, and the choice is not saved.
TEST_F(OwnFilesTest, WritingInPlaceNeitherFollowsALinkNorWaitsOnAFifo)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "locks are ignored here (root, or Windows folders)";
    LogCapture log;
    struct Saver {
        const char* name;
        std::function<bool()> save;
    };
    const std::vector<Saver> savers = {
        {"game_path.txt", [] { return save_game_dir("/games/vorlan"); }},
        {"download_limit.txt", [] { return save_download_limit(5); }},
    };
    for (const Saver& saver : savers) {
        for (const char* kind : {"symbolic link", "FIFO"}) {
            fresh();
            // A FIFO needs only make_fifo; a link also needs a system that has them. What cannot
            // be made is passed over, so the other kind is still tested.
            const bool planted = QString(kind) == "FIFO" ? make_fifo(in_game(saver.name))
                                                          : file_system_links_supported() && QFile::link(outside_, in_game(saver.name));
            if (!planted)
                continue;
            // Without write permission on the folder no entry can be created, renamed or removed
            // in it, so replacing the file is ruled out and only opening it in place is left. The
            // obstacle has to be planted before this.
            QFile::setPermissions(game_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            // Starts as true, so the expectation below holds only if the call ran and reported the
            // failure.
            bool saved = true;
            EXPECT_TRUE(returns_without_blocking_on(in_game(saver.name), [&] { saved = saver.save(); }))
                << saver.name << ", " << kind;
            // Given back before the next round, where fresh() must be able to delete the folder's
            // entries.
            QFile::setPermissions(game_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            EXPECT_FALSE(saved) << saver.name << ", " << kind;
            EXPECT_EQ(read_text_file(outside_), "the player's own file") << saver.name << ", " << kind;
        }
    }
}

}  // namespace
