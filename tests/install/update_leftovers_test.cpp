// Tests of the leftovers of an interrupted update: removed by the names the launcher gives, nothing else.
#include "install/update_leftovers.h"

#include "support/scoped_mount.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

// Checks how an interrupted update is cleaned up: which names count as the launcher's temporary
// files, what clean_update_leftovers removes, and how long the record .vorlan-update lives. The
// record decides: without one the clean-up leaves the folder alone, with one it removes the
// archive named there, temporary files below the game folder and the record itself. The clean-up
// test builds the same tree for each case and compares what is gone with what is kept.
TEST(UpdateLeftovers, TemporaryNamesAreShortAndOurs)
{
    QSet<QString> names;
    for (int i = 0; i < 200; ++i) {
        const QString name = new_temporary_name();
        EXPECT_TRUE(is_temporary_name(name)) << name.toStdString();
        // Eight characters of ".vorlan-", six that vary and five of ".part" make 19.
        EXPECT_EQ(name.size(), 19);
        names.insert(name);
    }
    // At least 191 different names in 200 draws: a few repeats are let pass, a constant name or a
    // short cycle is not.
    EXPECT_GT(names.size(), 190);
    for (const char* other : {".vorlan-abc.part", "vorlan-abcdef.part", ".vorlan-abcdef.part-1", ".vorlan-ABCDEF.part",
                              "game.exe.part-3", ".vorlan-abcdef.partx", ".vorlan-update"})
        EXPECT_FALSE(is_temporary_name(other)) << other;
}

TEST(UpdateLeftovers, OnlyWhatAKilledUpdateLeftGoes)
{
    const QString ours = ".vorlan-k1ll3d.part";
    struct Case {
        const char* label;
        QByteArray record;      // the record's content; empty: no record at all
        QStringList gone;       // below the game folder
        QStringList kept;       // below the temporary root
        bool mounted = false;   // "mounted" is bind-mounted onto the game folder's "data/mnt"
    };
    // Every case starts from the same folder: the player's files, our leftovers, and a linked
    // folder outside holding a file under one of our names.
    const QStringList players = {"game/saves/slot1.sav", "game/mine.zip", "game/game.exe.part-1",
                                 "game/.vorlan-abc.part", "game/vorlan-1.0.zip.bak", "outside/" + ours};
    // gone is checked below the game folder and kept below the temporary root, so the same archive
    // reads "vorlan-1.0.zip" in one list and "game/vorlan-1.0.zip" in the other. Where the record
    // names a path or a folder, the archive stays while temporary files still go.
    const std::vector<Case> cases = {
        {"no record: nothing is looked at", "", {}, players + QStringList{"game/vorlan-1.0.zip", "game/" + ours, "game/data/deep/" + ours}},
        {"a record: the archive and our temporary files go", "vorlan-1.0.zip",
         {"vorlan-1.0.zip", ours, "data/deep/" + ours, ".vorlan-update"}, players},
        {"a record naming a path is not followed", "../outside/" + ours.toUtf8(),
         {ours, "data/deep/" + ours, ".vorlan-update"}, players + QStringList{"game/vorlan-1.0.zip"}},
        {"a record naming a folder", "saves", {ours, ".vorlan-update"}, players + QStringList{"game/vorlan-1.0.zip"}},
        {"a record: a folder mounted inside is not entered", "vorlan-1.0.zip", {"vorlan-1.0.zip", ours, ".vorlan-update"},
         players + QStringList{"mounted/" + ours}, true},
    };
    for (const Case& c : cases) {
        if (c.mounted && !running_as_root()) {
            std::cout << "[ SKIPPED  ] " << c.label << ": mounting needs root, and the suite runs as a plain user\n";
            continue;
        }
        QTemporaryDir root;
        const QDir base(root.path());
        const QString game = base.filePath("game");
        for (const QString& file : players + QStringList{"game/vorlan-1.0.zip", "game/" + ours, "game/data/deep/" + ours})
            write_text_file(base.filePath(file), "x");
        // Declared after root, so it is destroyed first and the mount object is gone before the
        // temporary folder is deleted.
        std::unique_ptr<ScopedMount> mount;
        if (c.mounted) {
            write_text_file(base.filePath("mounted/" + ours), "x");
            QDir().mkpath(QDir(game).filePath("data/mnt"));
            mount = std::make_unique<ScopedMount>(base.filePath("mounted"), QDir(game).filePath("data/mnt"));
            ASSERT_TRUE(mount->mounted()) << c.label;
        }
        // Leads to the outside folder, where a file under a temporary name lies; a clean-up that
        // walked through the link would delete it and fail the kept list.
        ASSERT_TRUE(QFile::link(base.filePath("outside"), QDir(game).filePath("linked")));
        if (!c.record.isEmpty())
            write_text_file(QDir(game).filePath(".vorlan-update"), c.record);

        clean_update_leftovers(game);

        for (const QString& file : c.gone)
            EXPECT_FALSE(QFileInfo::exists(QDir(game).filePath(file))) << c.label << ": " << file.toStdString();
        for (const QString& file : c.kept)
            EXPECT_TRUE(QFileInfo::exists(base.filePath(file))) << c.label << ": " << file.toStdString();
        if (file_system_links_supported()) {
            EXPECT_TRUE(QFileInfo(QDir(game).filePath("linked")).isSymLink()) << c.label;
        }
    }
}

// The record's whole content is the archive's bare name, the same form the clean-up test writes by
// hand.
TEST(UpdateLeftovers, TheRecordLastsUntilTheUpdateSucceeds)
{
    QTemporaryDir root;
    record_update_start(root.path(), "vorlan-2.0.zip");
    EXPECT_EQ(read_text_file(QDir(root.path()).filePath(".vorlan-update")), "vorlan-2.0.zip");
    clear_update_record(root.path());
    EXPECT_FALSE(QFileInfo::exists(QDir(root.path()).filePath(".vorlan-update")));
}

}  // namespace
