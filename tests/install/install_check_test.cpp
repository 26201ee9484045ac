// Checking an installation against its update index: missing, damaged and resized files found, intact ones left alone; the record of known files.
#include "core/digest.h"
#include "install/file_record.h"
#include "install/install_check.h"
#include "platform/platform.h"

#include "support/test_env.h"
#include "support/test_os.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using release::IndexMember;
using release::UpdateIndex;

// Builds a game folder together with the update index that describes it, then damages chosen files
// and compares what the check reports. Results are positions in the index's member list, which
// follow the order of the add calls, so the number beside each add is the one to expect.
// find_changed_members is used without a record of known files; check_installation also takes
// stamps and returns fresh ones for the files it found intact. The later tests cover how such
// stamps are written to disk and read back. Damage has to come after add, which writes the intact
// file.
class InstallCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(game_.isValid()); }

    // A member as the index lists it, and its file where the extraction lands it (`landing`).
    void add(const QString& path, const QByteArray& content, const QString& landing = QString())
    {
        IndexMember member;
        member.path = path;
        member.size = content.size();
        // Size and digest come from the content passed in, so the index keeps describing the
        // intact file whatever a test does to it later.
        member.sha256 = Digest::of(Digest::Algorithm::Sha256, content);
        member.method = 8;
        member.offset = offset_;
        // Members lie end to end in an archive that exists only as numbers: a first member of 5
        // bytes gets offset 0 and length 105, and the next one starts at 105.
        member.length = 100 + content.size();
        offset_ += member.length;
        index_.members.push_back(member);
        index_.archive_size = offset_ + 22;
        // The index keeps the listed path even when the file is written elsewhere, which lets a
        // test imitate a name changed by the extraction.
        write_text_file(game_.filePath(landing.isEmpty() ? path : landing), content);
    }
    QString file(const QString& path) const { return game_.filePath(path); }

    QTemporaryDir game_;
    UpdateIndex index_;
    qint64 offset_ = 0;
};

// Gives repeatable bytes that depend on seed and position. The steps of 7 alone would repeat every
// 256 bytes; the last term shifts them, so with seed 97 byte 0 is 97 and byte 256 is 98. Blocks
// read from the wrong place therefore give another digest.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

TEST_F(InstallCheckTest, FindsMissingDamagedAndResizedFilesAndLeavesIntactOnes)
{
    // Larger than a read block, so a change near the end is in a later block than the first.
    const QByteArray large = pattern((1 << 20) + 3, 'a');
    add("bin/game.bin", large);                        // 0 intact
    add("data/missing.pak", pattern(5000, 'b'));       // 1 deleted
    add("data/damaged.pak", large);                    // 2 one byte changed near its end
    add("data/shorter.txt", "some text\n");            // 3 cut short
    add("data/empty.cfg", "");                         // 4 intact, empty
    add("data/folder-now", "file content\n");          // 5 a folder where the file was
    add(QStringLiteral("Ümlaut/café.txt"), "crème\n");  // 6 intact
    add("data/longer.txt", "abc");                     // 7 grown

    ASSERT_TRUE(QFile::remove(file("data/missing.pak")));
    QByteArray damaged = large;
    // Flips one bit at index 1048577, just past the first 1048576 bytes. The size stays the same,
    // so only hashing the file to its end can find it.
    damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 1);
    write_text_file(file("data/damaged.pak"), damaged);
    // Nine bytes instead of ten: a wrong size settles the matter without reading the file.
    write_text_file(file("data/shorter.txt"), "some text");
    ASSERT_TRUE(QFile::remove(file("data/folder-now")));
    ASSERT_TRUE(QDir().mkpath(file("data/folder-now")));
    write_text_file(file("data/longer.txt"), "abcd");

    std::vector<std::pair<qint64, qint64>> reports;
    const std::vector<std::size_t> changed = find_changed_members(
        game_.path(), index_, nullptr, [&reports](qint64 done, qint64 total) { reports.emplace_back(done, total); });
    EXPECT_EQ(changed, (std::vector<std::size_t>{1, 2, 3, 5, 7}));

    // Only files of the right size were read: the two large ones and the two small intact ones.
    const qint64 hashed = 2 * large.size() + QByteArray("crème\n").size();
    ASSERT_FALSE(reports.empty());
    // Two files of 1048579 bytes and one of 7 give 2097165, reached by both numbers. The empty
    // file adds nothing, and the missing, resized and replaced ones are not counted.
    EXPECT_EQ(reports.back(), std::make_pair(hashed, hashed));
    for (const auto& [done, total] : reports)
        EXPECT_LE(done, total);
}

TEST_F(InstallCheckTest, AnIntactInstallationHasNothingChanged)
{
    // Sizes run from 1 to 39001 bytes over four folders, so small and larger files are mixed.
    for (int i = 0; i < 40; ++i)
        add(QStringLiteral("data/part%1/file%2.dat").arg(i % 4).arg(i), pattern(1000 * i + 1, static_cast<char>(i)));
    EXPECT_TRUE(find_changed_members(game_.path(), index_).empty());
    EXPECT_TRUE(find_changed_members(game_.path(), UpdateIndex{}).empty());
}

TEST_F(InstallCheckTest, LooksWhereTheExtractionPutsRenamedNames)
{
    // Windows gives a device name a "_" in front and drops trailing dots; elsewhere the name stays.
    add("data/CON.txt", "console\n", platform::is_windows ? "data/_CON.txt" : "data/CON.txt");
    add("data/notes.", "dots\n", platform::is_windows ? "data/notes" : "data/notes.");
    // The index still lists the original names, so the check has to apply the same renaming as the
    // extraction or it would report both files as missing.
    EXPECT_TRUE(find_changed_members(game_.path(), index_).empty());
}

TEST_F(InstallCheckTest, ALinkWhereAFileBelongsCountsAsChanged)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "no file-system links here";
    add("data/real.txt", "content\n");
    // Same content as the link's target, so following the link would find the right size and
    // digest. Only looking at the link itself can tell that it is not the file.
    add("data/linked.txt", "content\n");
    ASSERT_TRUE(QFile::remove(file("data/linked.txt")));
    ASSERT_TRUE(QFile::link(file("data/real.txt"), file("data/linked.txt")));
    EXPECT_EQ(find_changed_members(game_.path(), index_), (std::vector<std::size_t>{1}));
}

TEST_F(InstallCheckTest, AnUnreadableFileCountsAsChanged)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "permissions do not lock files here";
    add("data/locked.pak", pattern(3000, 'x'));
    // The size can still be seen and is right, so it is the failing read that must lead to
    // "changed" rather than to an error.
    ASSERT_TRUE(QFile::setPermissions(file("data/locked.pak"), QFile::WriteOwner));
    EXPECT_EQ(find_changed_members(game_.path(), index_), (std::vector<std::size_t>{0}));
}

TEST_F(InstallCheckTest, ACancelEndsTheHashing)
{
    for (int i = 0; i < 8; ++i)
        add(QStringLiteral("data/file%1.dat").arg(i), pattern(1 << 20, static_cast<char>(i)));
    const std::atomic<bool> cancelled{true};
    // Starts at -1, so the 0 expected below also proves that progress was reported at least once.
    qint64 hashed = -1;
    find_changed_members(game_.path(), index_, &cancelled, [&hashed](qint64 done, qint64) { hashed = done; });
    EXPECT_EQ(hashed, 0) << "not a single block read after the cancel";
}

// Puts a file's modification time where it was, as a copy tool or a careless editor may.
void set_modified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    // Setting the time needs an open file, and this mode leaves the content in place where opening
    // for writing alone would empty it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST_F(InstallCheckTest, FilesTheRecordVouchesForAreNotRead)
{
    add("data/kept.pak", pattern(70000, 'k'));         // 0 as recorded
    add("data/restored.pak", pattern(50000, 'r'));     // 1 damaged, size and time put back
    add("data/edited.pak", pattern(30000, 'e'));       // 2 damaged, time moved on
    add("data/touched.pak", pattern(20000, 't'));      // 3 same content, time moved on
    add("data/other.pak", pattern(10000, 'o'));        // 4 recorded with another release's content
    add("data/unrecorded.pak", pattern(9000, 'u'));    // 5 not in the record

    // The first check reads everything and stamps what it found intact.
    qint64 first_total = -1;
    // With no stamps passed in, nothing can be vouched for, so all six files are read: 189000
    // bytes in total.
    InstallationCheck first = check_installation(
        game_.path(), index_, {}, nullptr, [&first_total](qint64, qint64 total) { first_total = total; });
    EXPECT_TRUE(first.changed.empty());
    EXPECT_EQ(first.vouched, 0);
    EXPECT_EQ(first_total, 70000 + 50000 + 30000 + 20000 + 10000 + 9000);
    ASSERT_EQ(first.intact.size(), 6);
    FileStamps known = first.intact;
    known.remove("data/unrecorded.pak");
    // The file itself is untouched and its size and time still match; only the recorded digest
    // differs from the one in the index.
    known["data/other.pak"].sha256 = QString(64, 'a');

    // Must be read before the file is rewritten, since writing moves the time on.
    const QDateTime restored_time = QFileInfo(file("data/restored.pak")).lastModified();
    QByteArray damaged = pattern(50000, 'r');
    damaged[100] = static_cast<char>(damaged[100] ^ 1);
    write_text_file(file("data/restored.pak"), damaged);
    set_modified(file("data/restored.pak"), restored_time);
    QByteArray edited = pattern(30000, 'e');
    edited[100] = static_cast<char>(edited[100] ^ 1);
    write_text_file(file("data/edited.pak"), edited);
    // Five seconds ahead, so the time differs from the recorded one even on a file system that
    // stores times coarsely.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(5);
    set_modified(file("data/edited.pak"), later);
    set_modified(file("data/touched.pak"), later);

    std::vector<std::pair<qint64, qint64>> reports;
    const InstallationCheck quick = check_installation(
        game_.path(), index_, known, nullptr, [&reports](qint64 done, qint64 total) { reports.emplace_back(done, total); });
    // Only the files whose time moved and the unrecorded one were read.
    ASSERT_FALSE(reports.empty());
    // 59000 bytes: edited, touched and unrecorded. The file recorded with another digest is
    // missing from the sum, so it is judged by its stamp alone.
    EXPECT_EQ(reports.back(), std::make_pair(qint64{30000 + 20000 + 9000}, qint64{30000 + 20000 + 9000}));
    // The damage behind a restored time goes unseen, as it would by rsync or git; the other is found.
    EXPECT_EQ(quick.changed, (std::vector<std::size_t>{2, 4}));
    // The kept file and the restored one, whose size, time and digest in the record all agree with
    // what is expected.
    EXPECT_EQ(quick.vouched, 2);
    // Kept, restored, touched and unrecorded; a file reported as changed gets no stamp.
    ASSERT_EQ(quick.intact.size(), 4);
    // The touched file was read and found intact, so its stamp carries the new time and the next
    // check can pass over it.
    EXPECT_EQ(quick.intact.value("data/touched.pak").modified_ms, later.toMSecsSinceEpoch());
    EXPECT_FALSE(quick.intact.contains("data/edited.pak"));
    EXPECT_FALSE(quick.intact.contains("data/other.pak"));

    // Without the record (as Verify Files checks) the restored file is read and found.
    EXPECT_EQ(find_changed_members(game_.path(), index_), (std::vector<std::size_t>{1, 2}));
}

TEST_F(InstallCheckTest, StampsAfterExtractionLeaveOutFilesOfAnotherSize)
{
    add("data/a.pak", pattern(1000, 'a'));
    add("data/b.pak", pattern(2000, 'b'));
    add("data/c.pak", pattern(3000, 'c'));
    write_text_file(file("data/b.pak"), "short");
    ASSERT_TRUE(QFile::remove(file("data/c.pak")));
    const FileStamps stamps = stamp_members(game_.path(), index_);
    // b.pak has 5 bytes instead of 2000 and c.pak is gone, so neither may be stamped. This check
    // ends the test on failure, as looking up a missing key would just give an empty stamp.
    ASSERT_EQ(stamps.keys(), QStringList{"data/a.pak"});
    EXPECT_EQ(stamps.value("data/a.pak").sha256, index_.members[0].sha256);
    EXPECT_EQ(stamps.value("data/a.pak").size, 1000);
}

TEST(FileRecordTest, WrittenRecordReadsBack)
{
    QTemporaryDir game;
    FileStamps stamps;
    // A name beyond ASCII and a time that needs more than 32 bits, with milliseconds that must not
    // be rounded away.
    stamps.insert(QStringLiteral("Ümlaut/café.txt"), {6, 1700000000123, QString(64, 'b')});
    // Size zero and a time before 1970 are valid values, not signs of a damaged record.
    stamps.insert("data/empty.cfg", {0, -5000, QString(64, 'c')});
    write_file_record(game.path(), stamps);
    const FileStamps read = read_file_record(game.path());
    // The loop below only visits the stamps that were written, so an extra entry could be noticed
    // only here.
    ASSERT_EQ(read.size(), 2);
    for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it) {
        EXPECT_EQ(read.value(it.key()).size, it->size);
        EXPECT_EQ(read.value(it.key()).modified_ms, it->modified_ms);
        EXPECT_EQ(read.value(it.key()).sha256, it->sha256);
    }
    forget_file_record(game.path());
    EXPECT_TRUE(read_file_record(game.path()).isEmpty());
}

TEST(FileRecordTest, AnythingButARecordOfThisFormVouchesForNothing)
{
    // A digest of valid form, so an entry that carries it is refused for the fault its label names
    // and not for the digest.
    const QByteArray sha = QByteArray(64, 'd');
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", ""},
        {"not JSON", "version.files \x00\xff"},
        {"cut short", "{\"file_record_version\": 1, \"files\": [[\"a\", 1, 2, \"" + sha + "\"]"},
        {"a list", "[]"},
        {"no version", "{\"files\": []}"},
        {"another version", "{\"file_record_version\": 2, \"files\": []}"},
        {"an update index", "{\"index_version\": 1, \"archive_size\": 22, \"members\": []}"},
        {"files not a list", "{\"file_record_version\": 1, \"files\": {}}"},
        {"entry of three", "{\"file_record_version\": 1, \"files\": [[\"a\", 1, 2]]}"},
        {"negative size", "{\"file_record_version\": 1, \"files\": [[\"a\", -1, 2, \"" + sha + "\"]]}"},
        {"time as text", "{\"file_record_version\": 1, \"files\": [[\"a\", 1, \"2\", \"" + sha + "\"]]}"},
        {"empty path", "{\"file_record_version\": 1, \"files\": [[\"\", 1, 2, \"" + sha + "\"]]}"},
        {"bad SHA-256", "{\"file_record_version\": 1, \"files\": [[\"a\", 1, 2, \"xyz\"]]}"},
        {"too deep", "{\"file_record_version\": 1, \"files\": [[[\"a\", 1, 2, \"" + sha + "\"]]]}"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // The two functions answer differently: parsing throws, while reading from the folder
        // turns the same content into an empty record. A damaged record thus costs a full check
        // instead of stopping the launcher.
        EXPECT_THROW(parse_file_record(body), std::runtime_error);
        QTemporaryDir game;
        write_text_file(file_record_path(game.path()), body);
        EXPECT_TRUE(read_file_record(game.path()).isEmpty());
    }
    QTemporaryDir game;
    EXPECT_TRUE(read_file_record(game.path()).isEmpty()) << "missing";
    // A folder cannot be opened as a file; this too must end in an empty record and not in an
    // exception.
    ASSERT_TRUE(QDir().mkpath(file_record_path(game.path())));
    EXPECT_TRUE(read_file_record(game.path()).isEmpty()) << "a folder in its place";
}

}  // namespace
