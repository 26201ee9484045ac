// Pieces: where cuts fall and why an insertion moves only the cuts near it, piece lists read back and refused, one piece decoded alone.
#include "core/digest.h"
#include "release/pieces.h"
#include "release/update_index.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using release::Piece;
using release::PieceList;

QByteArray random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 generator(seed);
    QByteArray bytes(static_cast<int>(size), '\0');
    for (int i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// The pieces' lengths, cut the way the publisher and the launcher cut a file.
std::vector<std::size_t> cuts_of(const QByteArray& data)
{
    std::vector<std::size_t> lengths;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    std::size_t at = 0;
    const std::size_t size = static_cast<std::size_t>(data.size());
    while (at < size) {
        const std::size_t length = release::PieceCutter::cut(bytes + at, size - at);
        EXPECT_GT(length, 0u);
        lengths.push_back(length);
        at += length;
    }
    return lengths;
}

std::set<QByteArray> piece_hashes(const QByteArray& data)
{
    std::set<QByteArray> hashes;
    int at = 0;
    for (const std::size_t length : cuts_of(data)) {
        hashes.insert(QCryptographicHash::hash(data.mid(at, static_cast<int>(length)), QCryptographicHash::Sha256));
        at += static_cast<int>(length);
    }
    return hashes;
}

TEST(PieceCutter, PiecesKeepTheirBoundsAndAverage)
{
    const QByteArray data = random_bytes(48 << 20, 1);
    const std::vector<std::size_t> lengths = cuts_of(data);
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
        EXPECT_GE(lengths[i], release::PIECE_MIN_BYTES) << i;
        EXPECT_LE(lengths[i], release::PIECE_MAX_BYTES) << i;
    }
    const double average = static_cast<double>(data.size()) / static_cast<double>(lengths.size());
    EXPECT_GT(average, 180.0 * 1024);
    EXPECT_LT(average, 360.0 * 1024);
    // Data without any cut (all zeros) is cut at the longest piece.
    EXPECT_EQ(cuts_of(QByteArray(3 << 20, '\0')), (std::vector<std::size_t>{1 << 20, 1 << 20, 1 << 20}));
    EXPECT_EQ(cuts_of(QByteArray(1000, 'x')), std::vector<std::size_t>{1000});
}

TEST(PieceCutter, AnEditMovesOnlyTheCutsNearIt)
{
    const QByteArray old_data = random_bytes(16 << 20, 2);
    const std::set<QByteArray> old_pieces = piece_hashes(old_data);
    struct Case {
        const char* name;
        QByteArray new_data;
    };
    QByteArray overwritten = old_data;
    overwritten.replace(8 << 20, 1 << 20, random_bytes(1 << 20, 3));
    QByteArray one_byte = old_data;
    one_byte[5 << 20] = static_cast<char>(one_byte[5 << 20] ^ 1);
    const Case cases[] = {
        {"1 MiB inserted at the start", random_bytes(1 << 20, 4) + old_data},
        {"1 MiB overwritten in the middle", overwritten},
        {"one byte changed", one_byte},
    };
    for (const Case& c : cases) {
        const QByteArray& data = c.new_data;
        qint64 new_bytes = 0;
        int at = 0;
        for (const std::size_t length : cuts_of(data)) {
            const QByteArray hash =
                QCryptographicHash::hash(data.mid(at, static_cast<int>(length)), QCryptographicHash::Sha256);
            if (old_pieces.count(hash) == 0)
                new_bytes += static_cast<qint64>(length);
            at += static_cast<int>(length);
        }
        // The edit itself plus about a piece on either side, never the rest of the file.
        EXPECT_LE(new_bytes, (1 << 20) + 2 * static_cast<qint64>(release::PIECE_MAX_BYTES)) << c.name;
    }
}

// Compresses `data` as pieces cut by the rule; the list describes a member whose data starts at `data_offset`.
PieceList encode(const QByteArray& data, qint64 data_offset, QByteArray& compressed)
{
    release::PieceEncoder encoder;
    PieceList list;
    list.data_offset = data_offset;
    const std::vector<std::size_t> lengths = cuts_of(data);
    qint64 at = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const int before = compressed.size();
        EXPECT_TRUE(encoder.encode(data.constData() + at, lengths[i], i + 1 == lengths.size(), compressed));
        Piece piece;
        piece.offset = at;
        piece.size = static_cast<qint64>(lengths[i]);
        piece.archive_offset = data_offset + before;
        piece.archive_size = compressed.size() - before;
        piece.sha256 = QCryptographicHash::hash(data.mid(static_cast<int>(at), static_cast<int>(lengths[i])),
                                                QCryptographicHash::Sha256);
        list.pieces.push_back(piece);
        at += piece.size;
    }
    return list;
}

// A member as the index names it, holding `content_size` bytes compressed into `compressed_size` at `data_offset`.
release::IndexMember member_for(qint64 content_size, qint64 data_offset, qint64 compressed_size)
{
    release::IndexMember member;
    member.path = QStringLiteral("data/pack.bin");
    member.size = content_size;
    member.method = 8;
    member.offset = data_offset - 30 - member.path.size();
    member.length = data_offset + compressed_size - member.offset;
    return member;
}

TEST(Pieces, EachDecodesAloneAndTheWholeIsOrdinaryDeflate)
{
    // Half random (stored blocks), half text-like (compressed): both kinds of block end on a flush.
    QByteArray data = random_bytes(3 << 20, 5);
    for (int i = 0; i < (3 << 20) / 16; ++i)
        data += QByteArray::number(i).rightJustified(16, '.');
    QByteArray compressed;
    const PieceList list = encode(data, 100, compressed);
    ASSERT_GT(list.pieces.size(), 4u);
    for (const Piece& piece : list.pieces) {
        QByteArray out(static_cast<int>(piece.size), '\0');
        ASSERT_TRUE(release::decode_piece(compressed.constData() + (piece.archive_offset - 100),
                                          static_cast<std::size_t>(piece.archive_size), out.data(),
                                          static_cast<std::size_t>(piece.size)));
        EXPECT_EQ(out, data.mid(static_cast<int>(piece.offset), static_cast<int>(piece.size)));
    }
    // An ordinary inflater reads the member as one stream.
    QByteArray whole(data.size(), '\0');
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(whole.data());
    z.avail_out = static_cast<uInt>(whole.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    EXPECT_EQ(whole, data);

    // Refused: a wrong size, bytes cut short, bytes beyond the member's end, garbage.
    const Piece& first = list.pieces.front();
    const Piece& last = list.pieces.back();
    QByteArray out(static_cast<int>(release::PIECE_MAX_BYTES) + 10, '\0');
    const char* first_bytes = compressed.constData();
    EXPECT_FALSE(release::decode_piece(first_bytes, first.archive_size, out.data(), first.size + 1));
    EXPECT_FALSE(release::decode_piece(first_bytes, first.archive_size, out.data(), first.size - 1));
    EXPECT_FALSE(release::decode_piece(first_bytes, first.archive_size - 10, out.data(), first.size));
    const QByteArray tail = compressed.mid(static_cast<int>(last.archive_offset - 100)) + "junk";
    EXPECT_FALSE(release::decode_piece(tail.constData(), tail.size(), out.data(), last.size));
    const QByteArray garbage = random_bytes(4096, 6);
    EXPECT_FALSE(release::decode_piece(garbage.constData(), garbage.size(), out.data(), 4096));
}

// The extraction decodes each large member on threads that end with it: hundreds of threads that
// each keep a decoder for a while and then end, as over an archive of many large files. (A
// thread-local decoder corrupted the heap at thread end under mingw-w64's threads.)
TEST(Pieces, DecodersOnThreadsThatEndOneAfterAnother)
{
    const QByteArray data = random_bytes(1 << 20, 7);
    QByteArray compressed;
    const PieceList list = encode(data, 0, compressed);
    ASSERT_GT(list.pieces.size(), 1u);
    std::atomic<int> decoded{0};
    for (int round = 0; round < 50; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                release::PieceDecoder decoder;
                for (const Piece& piece : list.pieces) {
                    QByteArray out(static_cast<int>(piece.size), '\0');
                    if (decoder.decode(compressed.constData() + piece.archive_offset, static_cast<std::size_t>(piece.archive_size),
                                       out.data(), static_cast<std::size_t>(piece.size))
                        && out == data.mid(static_cast<int>(piece.offset), static_cast<int>(piece.size)))
                        ++decoded;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(decoded.load(), static_cast<int>(50 * 4 * list.pieces.size()));
}

TEST(PieceList, WrittenAndReadBack)
{
    const QByteArray data = random_bytes(5 << 20, 7);
    QByteArray compressed;
    const PieceList list = encode(data, 5000, compressed);
    const QByteArray body = release::serialize_piece_list(list);
    EXPECT_EQ(body.size(), 24 + 40 * static_cast<int>(list.pieces.size()));
    const release::IndexMember member = member_for(data.size(), 5000, compressed.size());
    const PieceList back = release::parse_piece_list(body, Digest::of(Digest::Algorithm::Sha256, body), member, 1 << 30);
    EXPECT_EQ(back.data_offset, 5000);
    ASSERT_EQ(back.pieces.size(), list.pieces.size());
    for (std::size_t i = 0; i < list.pieces.size(); ++i) {
        EXPECT_EQ(back.pieces[i].offset, list.pieces[i].offset);
        EXPECT_EQ(back.pieces[i].size, list.pieces[i].size);
        EXPECT_EQ(back.pieces[i].archive_offset, list.pieces[i].archive_offset);
        EXPECT_EQ(back.pieces[i].archive_size, list.pieces[i].archive_size);
        EXPECT_EQ(back.pieces[i].sha256, list.pieces[i].sha256);
    }
    EXPECT_LE(body.size(), release::max_piece_list_bytes(member.size));
}

TEST(PieceList, HostileListsAreRefused)
{
    const QByteArray data = random_bytes(3 << 20, 8);
    QByteArray compressed;
    const PieceList good = encode(data, 5000, compressed);
    const release::IndexMember member = member_for(data.size(), 5000, compressed.size());
    struct Case {
        const char* name;
        std::function<void(PieceList&, release::IndexMember&)> edit;
        const char* reason;
    };
    const Case cases[] = {
        {"a piece of no content", [](PieceList& l, release::IndexMember&) { l.pieces[1].size = 0; }, "claims 0 bytes of content"},
        {"a piece over the longest", [](PieceList& l, release::IndexMember&) { l.pieces[0].size = 2 << 20; }, "bytes of content"},
        {"no compressed bytes", [](PieceList& l, release::IndexMember&) { l.pieces[0].archive_size = 0; }, "claims 0 compressed"},
        {"gigabytes of compressed bytes", [](PieceList& l, release::IndexMember&) { l.pieces[0].archive_size = 3'000'000'000LL; },
         "compressed bytes"},
        {"a gap at the end", [](PieceList& l, release::IndexMember&) { l.pieces.pop_back(); }, "covers"},
        {"past the member's content", [](PieceList& l, release::IndexMember&) { l.pieces[0].size += 1; }, "runs past the member's"},
        {"past the member's range", [](PieceList&, release::IndexMember& m) { m.length -= 1; }, "range in the archive"},
        {"data before the member's header",
         [](PieceList& l, release::IndexMember&) { l.data_offset = 10; }, "outside its range"},
        {"past the archive", [](PieceList&, release::IndexMember& m) { m.length += 1 << 30; }, "outside its range"},
        {"a stored member", [](PieceList&, release::IndexMember& m) { m.method = 0; }, "not deflated"},
        {"more pieces than the size allows",
         [](PieceList& l, release::IndexMember&) {
             Piece tiny = l.pieces.back();
             l.pieces.assign(200, tiny);
         },
         "longer than a list"},
    };
    for (const Case& c : cases) {
        PieceList list = good;
        release::IndexMember edited = member;
        c.edit(list, edited);
        const QByteArray body = release::serialize_piece_list(list);
        try {
            release::parse_piece_list(body, Digest::of(Digest::Algorithm::Sha256, body), edited, 1 << 30);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_TRUE(QString::fromUtf8(failure.what()).contains(QLatin1String(c.reason))) << c.name << ": " << failure.what();
        }
    }

    // Bodies that are not the list they claim to be.
    const QByteArray body = release::serialize_piece_list(good);
    QByteArray ten_million = body;
    const quint32 count = 10'000'000;
    std::memcpy(ten_million.data() + 12, &count, 4);
    QByteArray other_version = body;
    other_version[8] = 9;
    struct Raw {
        const char* name;
        QByteArray bytes;
        QString checksum;
        const char* reason;
    };
    const Raw raw[] = {
        {"a lying checksum", body, QString(64, QLatin1Char('0')), "does not match its checksum"},
        {"ten million pieces in a short body", ten_million, {}, "names 10000000 pieces"},
        {"another format", other_version, {}, "format version 9"},
        {"not a list", QByteArray("{\"pieces\": []}").leftJustified(64, ' '), {}, "is not a piece list"},
        {"empty", QByteArray(), {}, "is not a piece list"},
    };
    for (const Raw& r : raw) {
        const QString checksum = r.checksum.isEmpty() ? Digest::of(Digest::Algorithm::Sha256, r.bytes) : r.checksum;
        try {
            release::parse_piece_list(r.bytes, checksum, member, 1 << 30);
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_TRUE(QString::fromUtf8(failure.what()).contains(QLatin1String(r.reason))) << r.name << ": " << failure.what();
        }
    }
}

TEST(PieceList, LiesBesideTheIndex)
{
    const QString sha = QString(64, QLatin1Char('A'));
    const QString name = QString(64, QLatin1Char('a')) + QStringLiteral(".pieces");
    EXPECT_EQ(release::piece_list_url(QStringLiteral("https://cdn.example/r/1.1/vorlan-1.1.zip.index.json"), sha),
              QStringLiteral("https://cdn.example/r/1.1/") + name);
    EXPECT_EQ(release::piece_list_url(QStringLiteral("https://cdn.example/index.json?sig=a/b#x"), sha),
              QStringLiteral("https://cdn.example/") + name);
}

}  // namespace
