// Building a large member from pieces: cutting a file on the disk, planning what to fetch, and writing the member in piece order.
#include "tasks/piece_build.h"

#include "core/digest.h"
#include "core/handoff.h"
#include "core/write_fully.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Room for two of the longest pieces: a cut needs PIECE_MAX_BYTES ahead of it, and reads stay large.
constexpr qint64 kCutBufferBytes = 2 * static_cast<qint64>(release::PIECE_MAX_BYTES);

// Checked pieces waiting to be written: enough to keep both threads busy, few enough that memory
// stays a few MiB whatever the file's size.
constexpr std::size_t kPiecesAheadOfWriting = 4;

QByteArray sha256_raw(const char* data, std::size_t size)
{
    Digest digest(Digest::Algorithm::Sha256);
    digest.add(data, size);
    return QByteArray::fromHex(digest.hex().toLatin1());
}

// Reads exactly out.size() bytes from where `file` stands; false when it ends or fails first.
bool read_exactly(QFile& file, QByteArray& out)
{
    qint64 done = 0;
    while (done < out.size()) {
        const qint64 got = file.read(out.data() + done, out.size() - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

[[noreturn]] void give_up(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

}  // namespace

QString cut_into_pieces(QIODevice& file, int source, LocalPieces& into, const std::atomic<bool>* cancelled)
{
    std::vector<char> buffer(static_cast<std::size_t>(kCutBufferBytes));
    std::size_t held = 0;
    qint64 position = 0;  // where buffer[0] lies in the file
    bool ended = false;
    for (;;) {
        while (!ended && held < buffer.size()) {
            const qint64 got = file.read(buffer.data() + held, static_cast<qint64>(buffer.size() - held));
            if (got < 0)
                return file.errorString();
            ended = got == 0;
            held += static_cast<std::size_t>(got);
        }
        std::size_t at = 0;
        // A cut needs the longest piece's length ahead of it, unless the file ends within it.
        while (at < held && (ended || held - at >= release::PIECE_MAX_BYTES)) {
            if (cancelled != nullptr && cancelled->load())
                return QStringLiteral("cancelled");
            const auto* data = reinterpret_cast<const unsigned char*>(buffer.data() + at);
            const std::size_t length = release::PieceCutter::cut(data, held - at);
            const QByteArray sha = sha256_raw(buffer.data() + at, length);
            if (!into.contains(sha))
                into.insert(sha, LocalPiece{source, position + static_cast<qint64>(at), static_cast<qint64>(length)});
            at += length;
        }
        if (ended && at == held)
            return {};
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
        position += static_cast<qint64>(at);
    }
}

void add_listed_pieces(const release::PieceList& list, int source, LocalPieces& into)
{
    for (const release::Piece& piece : list.pieces) {
        if (!into.contains(piece.sha256))
            into.insert(piece.sha256, LocalPiece{source, piece.offset, piece.size});
    }
}

PiecePlan plan_pieces(release::PieceList list, const LocalPieces& local, int source_count, qint64 request_bytes)
{
    PiecePlan plan;
    plan.list = std::move(list);
    plan.copied.assign(static_cast<std::size_t>(source_count), 0);
    const std::vector<release::Piece>& pieces = plan.list.pieces;
    plan.local.resize(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const release::Piece& piece = pieces[i];
        const auto found = local.constFind(piece.sha256);
        if (found != local.constEnd() && found->size == piece.size && found->source < source_count) {
            plan.local[i] = *found;
            ++plan.copied[static_cast<std::size_t>(found->source)];
            continue;
        }
        plan.fetch_bytes += piece.archive_size;
        ++plan.fetch_count;
        PieceRequest* last = plan.requests.empty() ? nullptr : &plan.requests.back();
        if (last != nullptr && last->end == i && last->bytes + piece.archive_size <= request_bytes) {
            last->end = i + 1;
            last->bytes += piece.archive_size;
        } else {
            plan.requests.push_back({i, i + 1, piece.archive_offset, piece.archive_size});
        }
    }
    return plan;
}

PieceBuild build_from_pieces(const PiecePlan& plan, const QString& expected_sha256, const std::vector<QFile*>& sources,
                             QFile& out, const ArchiveRangeFetch& fetch, const std::atomic<bool>* cancelled)
{
    PieceBuild result;
    const std::vector<release::Piece>& pieces = plan.list.pieces;

    // The planned ranges, one ahead of the writing, on a thread of their own; a failed one is the last.
    std::size_t next_request = 0;
    bool fetch_failed = false;
    std::atomic<qint64> fetched_bytes{0};  // from both the fetching and the writing thread
    Handoff<FetchedRange> fetching(1, [&](const std::atomic<bool>& halt) -> std::optional<FetchedRange> {
        if (fetch_failed || next_request == plan.requests.size())
            return std::nullopt;
        const PieceRequest& request = plan.requests[next_request++];
        FetchedRange fetched = fetch(request.offset, request.bytes, true, halt);
        fetch_failed = !fetched.outcome.ok();
        if (!fetch_failed)
            fetched_bytes += request.bytes;
        return fetched;
    });

    // The piece `piece`, decoded from `range` (which starts at `range_offset` in the archive) into
    // `content`, and checked.
    release::PieceDecoder decoder;  // the checking thread's alone
    const auto decode = [&](const FetchedRange& range, qint64 range_offset, std::size_t index, QByteArray& content) {
        const release::Piece& piece = pieces[index];
        if (!range.outcome.ok())
            give_up(QStringLiteral("piece %1 could not be fetched: %2")
                        .arg(index + 1)
                        .arg(range.outcome.error.isEmpty() ? range.outcome.http.error : range.outcome.error));
        const qint64 at = piece.archive_offset - range_offset;
        if (at < 0 || at + piece.archive_size > range.bytes.size())
            give_up(QStringLiteral("the range holding piece %1 came short").arg(index + 1));
        if (!decoder.decode(range.bytes.constData() + at, static_cast<std::size_t>(piece.archive_size), content.data(),
                            static_cast<std::size_t>(piece.size)))
            give_up(QStringLiteral("piece %1 does not decode to its %2 bytes").arg(index + 1).arg(piece.size));
        if (sha256_raw(content.constData(), static_cast<std::size_t>(content.size())) != piece.sha256)
            give_up(QStringLiteral("piece %1 does not match its checksum").arg(index + 1));
    };

    // Reads or decodes the pieces in order, each checked, and hands each on to be written.
    std::size_t next_piece = 0;
    std::size_t request = 0;
    std::optional<FetchedRange> range;  // the planned range that holds the pieces being fetched
    qint64 written = 0;
    int refetched = 0;
    Handoff<QByteArray> checking(kPiecesAheadOfWriting, [&](const std::atomic<bool>& halt) -> std::optional<QByteArray> {
        if (next_piece == pieces.size())
            return std::nullopt;
        const std::size_t index = next_piece;
        const release::Piece& piece = pieces[index];
        QByteArray content(static_cast<int>(piece.size), Qt::Uninitialized);
        if (const std::optional<LocalPiece>& local = plan.local[index]) {
            QFile* file = sources[static_cast<std::size_t>(local->source)];
            const bool copied = file != nullptr && file->seek(local->offset) && read_exactly(*file, content)
                && sha256_raw(content.constData(), static_cast<std::size_t>(content.size())) == piece.sha256;
            if (!copied) {
                // The file no longer holds it there (changed since it was cut or recorded): fetch it alone.
                ++refetched;
                const FetchedRange alone = fetch(piece.archive_offset, piece.archive_size, false, halt);
                if (alone.outcome.ending == net::StreamEnding::Cancelled)
                    return std::nullopt;
                decode(alone, piece.archive_offset, index, content);
                fetched_bytes += piece.archive_size;
            }
        } else {
            if (!range || index >= plan.requests[request - 1].end) {
                range = fetching.next(&halt);
                ++request;
                if (!range)
                    return std::nullopt;  // halted: a cancel
            }
            if (range->outcome.ending == net::StreamEnding::Cancelled)
                return std::nullopt;
            decode(*range, plan.requests[request - 1].offset, index, content);
        }
        ++next_piece;
        return content;
    });

    // Each checked piece is written and goes into the whole file's hash here, while the next
    // pieces are read and checked: the two hashes of every byte run on two cores.
    Digest whole(Digest::Algorithm::Sha256);
    std::size_t hashed = 0;
    try {
        while (const std::optional<QByteArray> piece = checking.next(cancelled)) {
            const QString failure = write_fully(out, piece->constData(), piece->size());
            if (!failure.isEmpty())
                give_up(QStringLiteral("cannot write: %1").arg(failure));
            written += piece->size();
            whole.add(piece->constData(), static_cast<std::size_t>(piece->size()));
            ++hashed;
        }
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    checking.stop();
    fetching.stop();
    result.written = written;
    result.refetched = refetched;
    result.fetched_bytes = fetched_bytes.load();
    if (!result.error.isEmpty())
        return result;
    if (hashed < pieces.size()) {
        if (cancelled != nullptr && cancelled->load()) {
            result.ending = PieceBuild::Ending::Cancelled;
        } else {
            result.error = QStringLiteral("the build ended after %1 of %2 pieces").arg(hashed).arg(pieces.size());
        }
        return result;
    }
    if (whole.hex() != expected_sha256.toLower()) {
        result.error = QStringLiteral("the built file does not match the index");
        return result;
    }
    result.ending = PieceBuild::Ending::Built;
    return result;
}
