// Tests of the install records' owner: what a completed update leaves, and that no record outlives the release it describes.
#include "install/install_record.h"

#include "core/digest.h"
#include "install/kept_download.h"
#include "install/recorded_pieces.h"
#include "release/update_index.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

QString sha256(const QByteArray& bytes)
{
    return Digest::of(Digest::Algorithm::Sha256, bytes);
}

// An index of these files (path, content), laid out one after the other in a made-up archive.
QByteArray index_of(const std::vector<std::pair<QString, QByteArray>>& files)
{
    release::UpdateIndex index;
    qint64 offset = 0;
    for (const auto& [path, bytes] : files) {
        const qint64 length = 30 + path.toUtf8().size() + bytes.size();
        index.members.push_back({path, bytes.size(), sha256(bytes), 0100644, 0, offset, length, {}, 0});
        offset += length;
    }
    index.archive_size = offset + 22;
    index.archive_sha256 = sha256("archive");
    return release::serialize_update_index(index);
}

class InstallRecordTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

    // The folder as an update of release 1.0 to a newer one leaves it just before it completes:
    // the new files in place, 1.0's records, the update record and a kept download.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        write_text_file(file("data/levels.txt"), kLevels);
        write_text_file(file("game.exe"), kGame);
        write_text_file(file("version.txt"), "1.0");
        write_text_file(file("version.index.json"), index_of({{"data/levels.txt", "old levels"}}));
        FileStamps old;
        old.insert("data/levels.txt", FileStamp{10, 1, sha256("old levels")});
        InstallRecord(dir_.path()).record_files(old);
        write_text_file(file(".vorlan-update"), "vorlan-2.0.zip");
        write_text_file(kept_part_path(dir_.path()), "kept bytes");
        write_text_file(kept_record_path(dir_.path()), "{}");
    }

    const QByteArray kLevels = "level one\nlevel two\n";
    const QByteArray kGame = "MZ the game";
    QTemporaryDir dir_;
};

TEST_F(InstallRecordTest, ACompletedUpdateLeavesOnlyRecordsOfTheReleaseItNames)
{
    const QByteArray index = index_of({{"data/levels.txt", kLevels}, {"game.exe", kGame}});
    struct Case {
        const char* label;
        QByteArray index_body;
        std::optional<FileStamps> stamps;
        QString version;                // handed to finish()
        QString recorded_version;       // what version.txt then says
        QByteArray recorded_index;      // empty: none
        QStringList files;              // what the file record vouches for
    };
    FileStamps given;
    given.insert("game.exe", *stamp_file(file("game.exe"), sha256(kGame)));
    const std::vector<Case> cases = {
        {"an index: every member stamped as it stands", index, std::nullopt, "2.0", "2.0", index,
         {"data/levels.txt", "game.exe"}},
        {"stamps from the task are recorded as given", index, given, "2.0", "2.0", index, {"game.exe"}},
        {"no index: 1.0's index and file record go", {}, std::nullopt, "2.0", "2.0", {}, {}},
        {"an index that does not parse is not recorded", "{\"index_version\": 1", std::nullopt, "2.0", "2.0", {}, {}},
        {"no version: version.txt stays", index, std::nullopt, "", "1.0", index, {"data/levels.txt", "game.exe"}},
    };
    for (const Case& c : cases) {
        SetUp();
        InstallRecord record(dir_.path());
        record.record_installed(c.index_body, c.stamps);
        // Before finish(): the old version is still named, and the run still recorded as under way.
        EXPECT_EQ(record.version(), "1.0") << c.label;
        EXPECT_TRUE(QFileInfo::exists(file(".vorlan-update"))) << c.label;
        record.finish(c.version);
        EXPECT_EQ(record.version(), c.recorded_version) << c.label;
        EXPECT_EQ(record.index(), c.recorded_index) << c.label;
        EXPECT_EQ(record.has_index(), !c.recorded_index.isEmpty()) << c.label;
        QStringList vouched = record.files().keys();
        vouched.sort();
        EXPECT_EQ(vouched, c.files) << c.label;
        EXPECT_FALSE(QFileInfo::exists(file(".vorlan-update"))) << c.label;
        EXPECT_FALSE(QFileInfo::exists(kept_part_path(dir_.path()))) << c.label;
        EXPECT_FALSE(QFileInfo::exists(kept_record_path(dir_.path()))) << c.label;
    }
}

TEST_F(InstallRecordTest, AMemberNotAsTheIndexSaysIsNotVouchedFor)
{
    // A file of another size than its member (a player's edit while the update ran) is left to the next check.
    write_text_file(file("game.exe"), "MZ patched by hand, longer");
    InstallRecord record(dir_.path());
    record.record_installed(index_of({{"data/levels.txt", kLevels}, {"game.exe", kGame}}));
    EXPECT_EQ(record.files().keys(), QStringList{"data/levels.txt"});
}

// A member written as pieces: its list is recorded for the next update, and what a cut-off run left
// half built for it survives the clean-up before the next run (which copies from it) but not the
// release's completion, whichever path installed it.
TEST_F(InstallRecordTest, PieceListsAndHalfBuiltFilesFollowTheInstalledRelease)
{
    release::UpdateIndex index;
    release::IndexMember pack{"data/pack.bin", 100, sha256("pack"), 0100644, 8, 0, 200, sha256("list A"), 6};
    index.members.push_back(pack);
    index.archive_size = 300;
    index.archive_sha256 = sha256("archive");
    const QByteArray body = release::serialize_update_index(index);
    const QString kept = file("data/" + kept_build_name(pack.path));
    const QString previous = file("data/" + previous_build_name(pack.path));
    write_text_file(kept, "half built");
    write_text_file(previous, "built before");
    write_text_file(file("data/.vorlan-abc123.part"), "a temporary member");

    InstallRecord record(dir_.path());
    record.record_piece_lists({{sha256("list A"), "list A"}, {sha256("list B"), "list B"}});
    EXPECT_EQ(record.piece_list(sha256("list A"), 100), QByteArray("list A"));
    EXPECT_FALSE(record.piece_list(sha256("list A"), 3));  // beyond the bound asked for
    EXPECT_FALSE(record.piece_list(sha256("list C"), 100));

    record.clean_leftovers();
    EXPECT_FALSE(QFileInfo::exists(file("data/.vorlan-abc123.part")));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(previous));

    record.record_installed(body);
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(previous));
    EXPECT_EQ(record.piece_list(sha256("list A"), 100), QByteArray("list A"));
    EXPECT_FALSE(record.piece_list(sha256("list B"), 100));

    // A release recorded without an index keeps no lists.
    record.record_installed({});
    EXPECT_FALSE(record.piece_list(sha256("list A"), 100));
}

}  // namespace
