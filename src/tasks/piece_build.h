// Building a large member from pieces: the pieces a file on the disk already holds, which to fetch, and the build itself.
#pragma once

#include "net/sink.h"
#include "release/pieces.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// Where a piece's content lies in a file already on the disk: which of the build's sources, and where.
struct LocalPiece {
    int source = 0;
    qint64 offset = 0;
    qint64 size = 0;
};
// By the piece's SHA-256 (32 raw bytes). The first place found is kept.
using LocalPieces = QHash<QByteArray, LocalPiece>;

// Cuts `file` from its start as the publisher cuts a member (release::PieceCutter) and adds each
// piece with its SHA-256 to `into` as lying in `source`. One read through a buffer of a few MiB.
// An empty text when the file was read to its end, else why not ("cancelled" when `cancelled` was set).
QString cut_into_pieces(QIODevice& file, int source, LocalPieces& into, const std::atomic<bool>* cancelled);
// The pieces a list names, taken to lie in `source` where the list places them (unread: every
// piece is hashed again as it is copied).
void add_listed_pieces(const release::PieceList& list, int source, LocalPieces& into);

// Missing pieces next to each other in the member lie next to each other in the archive, so they
// are fetched as one range, up to this many bytes (a piece longer than that alone).
constexpr qint64 PIECE_REQUEST_BYTES = 4 << 20;

// Pieces [first, end) of a list, fetched as one range of the archive.
struct PieceRequest {
    std::size_t first = 0;
    std::size_t end = 0;
    qint64 offset = 0;  // in the archive
    qint64 bytes = 0;
};

// How a member is built: each piece copied from a source or fetched.
struct PiecePlan {
    release::PieceList list;
    std::vector<std::optional<LocalPiece>> local;  // per piece; none: fetched
    std::vector<PieceRequest> requests;
    qint64 fetch_bytes = 0;  // compressed bytes of the fetched pieces
    int fetch_count = 0;
    // Pieces copied, by source.
    std::vector<int> copied;
};
PiecePlan plan_pieces(release::PieceList list, const LocalPieces& local, int source_count,
                      qint64 request_bytes = PIECE_REQUEST_BYTES);

// One range of the archive, in memory: `outcome` says how the request ended (ok(): all of it came).
struct FetchedRange {
    net::StreamResult outcome;
    QByteArray bytes;
};
// Fetches `bytes` bytes of the archive from `offset`, watching `halt`. The build calls it from a
// thread of its own for the planned requests (in order, on `fetch_connection`) and, for a piece
// whose copy no longer matches, from the building thread with no connection (one of its own).
using ArchiveRangeFetch = std::function<FetchedRange(qint64 offset, qint64 bytes, bool ahead, const std::atomic<bool>& halt)>;

struct PieceBuild {
    enum class Ending { Built, Cancelled, Failed };
    Ending ending = Ending::Failed;
    QString error;            // for Failed
    qint64 written = 0;       // content bytes in `out`, every piece of them checked
    int refetched = 0;        // pieces whose copy did not match and were fetched instead
    qint64 fetched_bytes = 0;
};

// Writes the member into `out` in piece order: copied pieces read from `sources` and hashed, the
// others fetched ahead (one request ahead, on a thread of its own), each decoded alone and hashed,
// on a second thread; the calling thread writes each checked piece and hashes the whole file as it
// goes, which must match `expected_sha256`. A piece that cannot be had ends the build as Failed; a cancel as Cancelled.
// Either way `out` holds only checked pieces, from the start.
PieceBuild build_from_pieces(const PiecePlan& plan, const QString& expected_sha256, const std::vector<QFile*>& sources,
                             QFile& out, const ArchiveRangeFetch& fetch, const std::atomic<bool>* cancelled);
