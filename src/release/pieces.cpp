// Content-defined cuts, piece lists and the decoding of one piece, shared by vorlan-publish and the launcher.
#include "release/pieces.h"

#include "core/digest.h"
#include "release/update_index.h"

#include <libdeflate.h>
#include <zlib.h>

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace release {

namespace {

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed seed). Every build of
// publisher and launcher must cut alike, so the table is part of the format.
std::array<std::uint64_t, 256> make_gear()
{
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x566f726c616e5043ULL;
    for (std::uint64_t& word : gear) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        word = z ^ (z >> 31);
    }
    return gear;
}

const std::array<std::uint64_t, 256>& gear_table()
{
    static const std::array<std::uint64_t, 256> table = make_gear();
    return table;
}

// A cut falls after a byte where the hash (whose high bits depend on the last 64 bytes) is below
// this bound: one byte in PIECE_AVG_BYTES - PIECE_MIN_BYTES, so a piece averages PIECE_AVG_BYTES.
// One bound for every length, not a stricter one before the average: an old cut is then found
// again wherever a new piece reaches it, so an edit costs about one piece beyond itself (with two
// bounds, 1 MiB inserted into random data cost 2.0 MiB of pieces on average, against 1.3 MiB).
constexpr std::uint64_t kCutBelow = UINT64_MAX / (PIECE_AVG_BYTES - PIECE_MIN_BYTES);

constexpr char kMagic[8] = {'V', 'O', 'R', 'L', 'A', 'N', 'P', 'L'};
constexpr int kHeaderBytes = 8 + 4 + 4 + 8;
constexpr int kEntryBytes = 4 + 4 + 32;

[[noreturn]] void refuse(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::size_t PieceCutter::cut(const unsigned char* data, std::size_t size)
{
    if (size <= PIECE_MIN_BYTES)
        return size;
    const std::size_t limit = std::min(size, PIECE_MAX_BYTES);
    const std::array<std::uint64_t, 256>& gear = gear_table();
    std::uint64_t hash = 0;
    for (std::size_t i = PIECE_MIN_BYTES; i < limit; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if (hash < kCutBelow)
            return i + 1;
    }
    // No cut within reach: the longest piece, or what is left when the data ends here.
    return limit;
}

QByteArray serialize_piece_list(const PieceList& list)
{
    QByteArray body;
    body.reserve(kHeaderBytes + kEntryBytes * static_cast<int>(list.pieces.size()));
    body.append(kMagic, sizeof kMagic);
    char word[8];
    qToLittleEndian<quint32>(PIECE_LIST_VERSION, word);
    body.append(word, 4);
    qToLittleEndian<quint32>(static_cast<quint32>(list.pieces.size()), word);
    body.append(word, 4);
    qToLittleEndian<quint64>(static_cast<quint64>(list.data_offset), word);
    body.append(word, 8);
    for (const Piece& piece : list.pieces) {
        qToLittleEndian<quint32>(static_cast<quint32>(piece.size), word);
        body.append(word, 4);
        qToLittleEndian<quint32>(static_cast<quint32>(piece.archive_size), word);
        body.append(word, 4);
        body.append(piece.sha256);
    }
    return body;
}

qint64 max_piece_list_bytes(qint64 member_size)
{
    // Every piece but the last is at least PIECE_MIN_BYTES long.
    const qint64 pieces = member_size / static_cast<qint64>(PIECE_MIN_BYTES) + 1;
    return kHeaderBytes + kEntryBytes * pieces;
}

PieceList parse_piece_list(const QByteArray& body, const QString& expected_sha256, const IndexMember& member,
                           qint64 archive_size)
{
    const QString where = QStringLiteral("The piece list of \"%1\"").arg(member.path);
    if (body.size() > max_piece_list_bytes(member.size))
        refuse(QStringLiteral("%1 is longer than a list for %2 bytes can be").arg(where).arg(member.size));
    const QString actual = Digest::of(Digest::Algorithm::Sha256, body);
    if (actual != expected_sha256.toLower())
        refuse(QStringLiteral("%1 does not match its checksum").arg(where));
    if (body.size() < kHeaderBytes || !body.startsWith(QByteArray(kMagic, sizeof kMagic)))
        refuse(QStringLiteral("%1 is not a piece list").arg(where));
    const char* raw = body.constData();
    const quint32 version = qFromLittleEndian<quint32>(raw + 8);
    if (version != PIECE_LIST_VERSION)
        refuse(QStringLiteral("%1 has format version %2; this launcher reads version %3")
                   .arg(where)
                   .arg(version)
                   .arg(PIECE_LIST_VERSION));
    const quint32 count = qFromLittleEndian<quint32>(raw + 12);
    const qint64 data_offset = static_cast<qint64>(qFromLittleEndian<quint64>(raw + 16));
    if (count == 0 || static_cast<qint64>(body.size()) != kHeaderBytes + static_cast<qint64>(kEntryBytes) * count)
        refuse(QStringLiteral("%1 names %2 pieces in %3 bytes").arg(where).arg(count).arg(body.size()));
    if (member.method != 8)
        refuse(QStringLiteral("%1 belongs to a member that is not deflated").arg(where));
    // The data begins after the local header's fixed part and the name, and ends within the member's range.
    const qint64 member_end = member.offset + member.length;
    if (data_offset < member.offset + 30 + member.path.toUtf8().size() || data_offset > member_end
        || member_end > archive_size)
        refuse(QStringLiteral("%1 places the member's data outside its range in the archive").arg(where));

    PieceList list;
    list.data_offset = data_offset;
    list.pieces.reserve(count);
    qint64 offset = 0;
    qint64 archive_offset = data_offset;
    for (quint32 i = 0; i < count; ++i) {
        const char* entry = raw + kHeaderBytes + static_cast<qint64>(kEntryBytes) * i;
        Piece piece;
        piece.offset = offset;
        piece.size = qFromLittleEndian<quint32>(entry);
        piece.archive_offset = archive_offset;
        piece.archive_size = qFromLittleEndian<quint32>(entry + 4);
        piece.sha256 = QByteArray(entry + 8, 32);
        if (piece.size < 1 || piece.size > static_cast<qint64>(PIECE_MAX_BYTES))
            refuse(QStringLiteral("%1: piece %2 claims %3 bytes of content").arg(where).arg(i + 1).arg(piece.size));
        if (piece.archive_size < 1 || piece.archive_size > static_cast<qint64>(PIECE_MAX_COMPRESSED_BYTES))
            refuse(QStringLiteral("%1: piece %2 claims %3 compressed bytes").arg(where).arg(i + 1).arg(piece.archive_size));
        offset += piece.size;
        archive_offset += piece.archive_size;
        if (offset > member.size)
            refuse(QStringLiteral("%1: piece %2 runs past the member's %3 bytes").arg(where).arg(i + 1).arg(member.size));
        if (archive_offset > member_end)
            refuse(QStringLiteral("%1: piece %2 runs past the member's range in the archive").arg(where).arg(i + 1));
        list.pieces.push_back(std::move(piece));
    }
    if (offset != member.size)
        refuse(QStringLiteral("%1 covers %2 of the member's %3 bytes").arg(where).arg(offset).arg(member.size));
    return list;
}

QString piece_list_file_name(const QString& sha256_hex)
{
    return sha256_hex.toLower() + QStringLiteral(".pieces");
}

QString piece_list_url(const QString& index_url, const QString& sha256_hex)
{
    // Beside the index: its URL up to the last "/" of the path, query and fragment dropped.
    QString base = index_url;
    const int cut = base.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        base.truncate(cut);
    base.truncate(base.lastIndexOf(QLatin1Char('/')) + 1);
    return base + piece_list_file_name(sha256_hex);
}

struct PieceEncoder::Stream {
    z_stream z{};
    bool ready = false;
};

PieceEncoder::PieceEncoder() : stream_(std::make_unique<Stream>())
{
    // Raw deflate (negative window bits): a ZIP member holds no zlib header.
    stream_->ready = deflateInit2(&stream_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

PieceEncoder::~PieceEncoder()
{
    if (stream_->ready)
        deflateEnd(&stream_->z);
}

bool PieceEncoder::encode(const char* data, std::size_t size, bool last, QByteArray& out)
{
    if (!stream_->ready)
        return false;
    z_stream& z = stream_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        const int start = out.size();
        const uLong room = deflateBound(&z, z.avail_in) + 64;
        out.resize(start + static_cast<int>(room));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
        z.avail_out = static_cast<uInt>(room);
        const int result = deflate(&z, flush);
        out.resize(start + static_cast<int>(room - z.avail_out));
        if (result == Z_STREAM_ERROR)
            return false;
        // Done when the flush completed with room to spare (zlib's rule) or the stream ended.
        if (result == Z_STREAM_END || (!last && z.avail_in == 0 && z.avail_out > 0))
            return true;
    }
}

struct PieceDecoder::Decompressor {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> handle{libdeflate_alloc_decompressor()};
};

// The input buffer is made whole here, so that decoding allocates nothing on the decoding thread.
PieceDecoder::PieceDecoder() : decompressor_(std::make_unique<Decompressor>())
{
    input_.reserve(PIECE_MAX_COMPRESSED_BYTES + 2);
}

PieceDecoder::~PieceDecoder() = default;

bool decode_piece(const char* compressed, std::size_t compressed_size, char* out, std::size_t size)
{
    PieceDecoder decoder;
    return decoder.decode(compressed, compressed_size, out, size);
}

bool PieceDecoder::decode(const char* compressed, std::size_t compressed_size, char* out, std::size_t size)
{
    libdeflate_decompressor* const decompressor = decompressor_->handle.get();
    std::vector<char>& input = input_;
    if (!decompressor)
        return false;
    // A piece that is not a member's last ends on a full flush, with no final block; libdeflate
    // wants one, so an empty final block (fixed Huffman, end of block: 03 00) is added behind it.
    // After a member's final block the two bytes are never read.
    input.resize(compressed_size + 2);
    std::memcpy(input.data(), compressed, compressed_size);
    input[compressed_size] = 0x03;
    input[compressed_size + 1] = 0x00;
    std::size_t consumed = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress_ex(decompressor, input.data(), input.size(), out, size, &consumed, nullptr);
    // Every compressed byte belongs to the piece: a stream that ends early carries bytes that are not its.
    return result == LIBDEFLATE_SUCCESS && consumed >= compressed_size;
}

}  // namespace release
