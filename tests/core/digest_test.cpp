// The one file hasher: blocks in order, a limit, a stop, a cancel and a failed read each end it as they should.
#include "core/digest.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// Seven bytes repeated: no two neighbouring blocks of these sizes are alike, so order shows in the digest.
QByteArray content_of(int repeats)
{
    return QByteArray("vorlan!").repeated(repeats);
}

TEST(HashFile, HandsOnEveryBlockUpToTheLimitOrTheEnd)
{
    const QByteArray content = content_of(1500);  // 10500 bytes
    const struct {
        const char* label;
        qint64 limit;
        std::size_t block;
        qint64 expected;
    } cases[] = {
        {"whole file, many blocks", -1, 1024, 10500},
        {"whole file, one block", -1, 1 << 16, 10500},
        {"limit inside a block", 1500, 1024, 1500},
        {"limit on a block's end", 2048, 1024, 2048},
        {"limit past the end", 20000, 4096, 10500},
        {"no bytes asked for", 0, 1024, 0},
    };
    for (const auto& c : cases) {
        QBuffer file;
        file.setData(content);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        std::vector<char> buffer(c.block);
        Digest digest(Digest::Algorithm::Sha256);
        const FileHashing hashed = hash_file(file, buffer, [&digest](const char* data, std::size_t size) {
            digest.add(data, size);
            return true;
        }, c.limit);
        EXPECT_EQ(hashed.ending, FileHashing::Ending::End) << c.label;
        EXPECT_EQ(hashed.bytes, c.expected) << c.label;
        EXPECT_EQ(digest.hex(), Digest::of(Digest::Algorithm::Sha256, content.left(static_cast<int>(c.expected))))
            << c.label;
    }
}

TEST(HashFile, StopsWhenAskedCancelledOrUnreadable)
{
    const QByteArray content = content_of(715);  // 5005 bytes
    std::vector<char> buffer(1000);
    const auto keep = [](const char*, std::size_t) { return true; };

    QBuffer file;
    file.setData(content);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qint64 seen = 0;
    const FileHashing stopped = hash_file(file, buffer, [&seen](const char*, std::size_t size) {
        seen += static_cast<qint64>(size);
        return seen < 2500;
    });
    EXPECT_EQ(stopped.ending, FileHashing::Ending::Stopped);
    EXPECT_EQ(stopped.bytes, 3000);  // the block that passed 2500 was handed on, none after it

    file.seek(0);
    int asked = 0;
    const FileHashing cancelled = hash_file(file, buffer, keep, -1, [&asked] { return ++asked == 3; });
    EXPECT_EQ(cancelled.ending, FileHashing::Ending::Cancelled);
    EXPECT_EQ(cancelled.bytes, 2000);  // asked before each block: two went through

    QBuffer closed;  // a read of a device that is not open fails
    const FileHashing failed = hash_file(closed, buffer, keep);
    EXPECT_EQ(failed.ending, FileHashing::Ending::Failed);
    EXPECT_EQ(failed.bytes, 0);
}

}  // namespace
