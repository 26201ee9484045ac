// Pieces of a large archive member: where content-defined cuts fall, the list that names them, and decoding one alone.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace release {

struct IndexMember;

// Cut bounds. A piece is at least PIECE_MIN_BYTES (except a member's last), about PIECE_AVG_BYTES on
// average and never more than PIECE_MAX_BYTES. 256 KiB on average: an edit costs about one piece
// beyond itself, and a 2 GiB member's list stays near 8,000 entries (320 KiB).
constexpr std::size_t PIECE_MIN_BYTES = 64 << 10;
constexpr std::size_t PIECE_AVG_BYTES = 256 << 10;
constexpr std::size_t PIECE_MAX_BYTES = 1 << 20;
// The longest compressed form a piece may claim: deflate's stored blocks cost 5 bytes per 64 KiB,
// the flush that ends a piece 5 more; the rest is slack for the encoder's choices.
constexpr std::size_t PIECE_MAX_COMPRESSED_BYTES = PIECE_MAX_BYTES + 4096;
// Members at least this large are written as pieces by default.
constexpr qint64 DEFAULT_PIECE_THRESHOLD_BYTES = 4 << 20;

// Content-defined cut points: a gear rolling hash (FastCDC's), a cut where it falls below one bound.
// A cut depends only on the bytes just before it, so an insertion moves the cuts near it and none further on; the publisher and the
// launcher cut with this same rule, so a file cut twice gives the same pieces.
class PieceCutter {
public:
    // The length of the piece that starts at data[0], at most `size`. `size` must be at least
    // PIECE_MAX_BYTES unless the data ends within it. Zero only for size 0.
    static std::size_t cut(const unsigned char* data, std::size_t size);
};

// One piece of a member: its place in the content and its compressed bytes in the archive.
struct Piece {
    qint64 offset = 0;           // first content byte, from the member's start
    qint64 size = 0;             // content bytes, 1..PIECE_MAX_BYTES
    qint64 archive_offset = 0;   // first compressed byte in the archive
    qint64 archive_size = 0;     // compressed bytes, 1..PIECE_MAX_COMPRESSED_BYTES
    QByteArray sha256;           // 32 raw bytes of the content's SHA-256
};

// A member's pieces, in order. They tile the content from 0 to the member's size and their
// compressed bytes tile the member's data from `data_offset` on: each piece is raw deflate that
// ends on a full flush (the last one on the member's final block), so it decodes with nothing before it.
struct PieceList {
    qint64 data_offset = 0;  // first byte of the member's compressed data in the archive
    std::vector<Piece> pieces;
};

// A piece list as a file: "VORLANPL", format version (u32), piece count (u32), data offset (u64),
// then per piece its content size (u32), its compressed size (u32) and its SHA-256 (32 bytes); all
// little-endian. The offsets follow from the sizes, so a list cannot name pieces that overlap or
// leave gaps; 40 bytes a piece.
constexpr int PIECE_LIST_VERSION = 1;
QByteArray serialize_piece_list(const PieceList& list);

// Parses a list for `member` of an archive of `archive_size` bytes. Throws std::runtime_error with a
// readable what() when the body's SHA-256 is not `expected_sha256` (hex), the body is malformed or
// of another size than its count implies, the count exceeds what the member's size allows, a
// piece is empty or over the bounds, the sizes do not add up to the member's, or the compressed
// bytes leave the member's range in the archive.
PieceList parse_piece_list(const QByteArray& body, const QString& expected_sha256, const IndexMember& member,
                           qint64 archive_size);

// The most bytes a list for a member of `member_size` bytes can take; a claim beyond it is refused
// before anything is fetched.
qint64 max_piece_list_bytes(qint64 member_size);

// Where the list with SHA-256 `sha256_hex` lies: beside the index, named "<sha256>.pieces".
QString piece_list_url(const QString& index_url, const QString& sha256_hex);
QString piece_list_file_name(const QString& sha256_hex);

// Compresses a member's content piece by piece: raw deflate with a full flush after each piece
// (the dictionary starts afresh and the stream is byte-aligned, so each piece decodes alone), the
// final block after the last.
class PieceEncoder {
public:
    PieceEncoder();
    ~PieceEncoder();
    PieceEncoder(const PieceEncoder&) = delete;
    PieceEncoder& operator=(const PieceEncoder&) = delete;

    // Appends the compressed form of the next piece to `out`; `last` ends the member. False when
    // zlib fails (it does not on good input; out of memory).
    bool encode(const char* data, std::size_t size, bool last, QByteArray& out);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

// Decodes pieces, one at a time: each thread that decodes keeps one, since making its decompressor
// costs more than decoding a small piece. (Not a thread_local inside decode_piece: under mingw-w64's
// threads, a thread-local object with a destructor corrupts the heap when its thread ends, and the
// extraction's piece decoders are threads that end after each member.)
class PieceDecoder {
public:
    PieceDecoder();
    ~PieceDecoder();
    PieceDecoder(const PieceDecoder&) = delete;
    PieceDecoder& operator=(const PieceDecoder&) = delete;

    // Decodes one piece's compressed bytes into `out` (exactly `size` bytes). False when they are
    // not a deflate stream that yields exactly `size` bytes.
    bool decode(const char* compressed, std::size_t compressed_size, char* out, std::size_t size);

private:
    struct Decompressor;
    std::unique_ptr<Decompressor> decompressor_;
    std::vector<char> input_;
};

// One piece, with a decoder of its own (for a piece or two; a loop keeps a PieceDecoder).
bool decode_piece(const char* compressed, std::size_t compressed_size, char* out, std::size_t size);

}  // namespace release
