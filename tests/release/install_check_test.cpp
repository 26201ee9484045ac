// Checking an installation against its update index: missing, damaged and resized files found, intact ones left alone.
#include "net/digest.h"
#include "platform/platform.h"
#include "release/install_check.h"

#include "support/test_env.h"
#include "support/test_os.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using release::IndexMember;
using release::UpdateIndex;

class InstallCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(game_.isValid()); }

    // A member as the index lists it, and its file where the extraction lands it (`landing`).
    void add(const QString& path, const QByteArray& content, const QString& landing = QString())
    {
        IndexMember member;
        member.path = path;
        member.size = content.size();
        member.sha256 = net::Digest::of(net::Digest::Algorithm::Sha256, content);
        member.method = 8;
        member.offset = offset_;
        member.length = 100 + content.size();
        offset_ += member.length;
        index_.members.push_back(member);
        index_.archive_size = offset_ + 22;
        write_text_file(game_.filePath(landing.isEmpty() ? path : landing), content);
    }
    QString file(const QString& path) const { return game_.filePath(path); }

    QTemporaryDir game_;
    UpdateIndex index_;
    qint64 offset_ = 0;
};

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
    damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 1);
    write_text_file(file("data/damaged.pak"), damaged);
    write_text_file(file("data/shorter.txt"), "some text");
    ASSERT_TRUE(QFile::remove(file("data/folder-now")));
    ASSERT_TRUE(QDir().mkpath(file("data/folder-now")));
    write_text_file(file("data/longer.txt"), "abcd");

    std::vector<std::pair<qint64, qint64>> reports;
    const std::vector<std::size_t> changed = release::find_changed_members(
        game_.path(), index_, nullptr, [&reports](qint64 done, qint64 total) { reports.emplace_back(done, total); });
    EXPECT_EQ(changed, (std::vector<std::size_t>{1, 2, 3, 5, 7}));

    // Only files of the right size were read: the two large ones and the two small intact ones.
    const qint64 hashed = 2 * large.size() + QByteArray("crème\n").size();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(hashed, hashed));
    for (const auto& [done, total] : reports)
        EXPECT_LE(done, total);
}

TEST_F(InstallCheckTest, AnIntactInstallationHasNothingChanged)
{
    for (int i = 0; i < 40; ++i)
        add(QStringLiteral("data/part%1/file%2.dat").arg(i % 4).arg(i), pattern(1000 * i + 1, static_cast<char>(i)));
    EXPECT_TRUE(release::find_changed_members(game_.path(), index_).empty());
    EXPECT_TRUE(release::find_changed_members(game_.path(), UpdateIndex{}).empty());
}

TEST_F(InstallCheckTest, LooksWhereTheExtractionPutsRenamedNames)
{
    // Windows gives a device name a "_" in front and drops trailing dots; elsewhere the name stays.
    add("data/CON.txt", "console\n", platform::is_windows ? "data/_CON.txt" : "data/CON.txt");
    add("data/notes.", "dots\n", platform::is_windows ? "data/notes" : "data/notes.");
    EXPECT_TRUE(release::find_changed_members(game_.path(), index_).empty());
}

TEST_F(InstallCheckTest, ALinkWhereAFileBelongsCountsAsChanged)
{
    if (!file_system_links_supported())
        GTEST_SKIP() << "no file-system links here";
    add("data/real.txt", "content\n");
    add("data/linked.txt", "content\n");
    ASSERT_TRUE(QFile::remove(file("data/linked.txt")));
    ASSERT_TRUE(QFile::link(file("data/real.txt"), file("data/linked.txt")));
    EXPECT_EQ(release::find_changed_members(game_.path(), index_), (std::vector<std::size_t>{1}));
}

TEST_F(InstallCheckTest, AnUnreadableFileCountsAsChanged)
{
    if (permission_locks_ignored())
        GTEST_SKIP() << "permissions do not lock files here";
    add("data/locked.pak", pattern(3000, 'x'));
    ASSERT_TRUE(QFile::setPermissions(file("data/locked.pak"), QFile::WriteOwner));
    EXPECT_EQ(release::find_changed_members(game_.path(), index_), (std::vector<std::size_t>{0}));
}

TEST_F(InstallCheckTest, ACancelEndsTheHashing)
{
    for (int i = 0; i < 8; ++i)
        add(QStringLiteral("data/file%1.dat").arg(i), pattern(1 << 20, static_cast<char>(i)));
    const std::atomic<bool> cancelled{true};
    qint64 hashed = -1;
    release::find_changed_members(game_.path(), index_, &cancelled, [&hashed](qint64 done, qint64) { hashed = done; });
    EXPECT_EQ(hashed, 0) << "not a single block read after the cancel";
}

}  // namespace
