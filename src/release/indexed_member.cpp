// Reading deflated members at their indexed byte ranges: the local header checked, whole members and pieces decoded with libdeflate.
#include "release/indexed_member.h"

#include "core/digest.h"
#include "core/logging.h"
#include "platform/safe_files.h"
#include "platform/thread_locale.h"
#include "release/archive_reader.h"
#include "release/member_validator.h"

#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace release {

// What the decoding of a member's pieces works with, kept across the archive's members: the
// decoder threads end with each member, and memory such a thread allocated stays in its allocator
// arena after it ends; buffers made afresh for each member cost their page faults again. So the
// decoders allocate nothing: slots and decoders come from here and go back, and the workspace
// holds at most what was in use at once.
class PieceWorkspace {
public:
    // One decoder thread's tools.
    struct Decoding {
        PieceDecoder decoder;
        std::unique_ptr<char[]> compressed{new char[PIECE_MAX_COMPRESSED_BYTES]};  // only read into, never cleared
    };

    std::unique_ptr<char[]> take_slot()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!slots_.empty()) {
                std::unique_ptr<char[]> slot = std::move(slots_.back());
                slots_.pop_back();
                return slot;
            }
        }
        return std::unique_ptr<char[]>(new char[PIECE_MAX_BYTES]);
    }
    void give_slot(std::unique_ptr<char[]> slot)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot)
            slots_.push_back(std::move(slot));
    }
    std::unique_ptr<Decoding> take_decoding()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!decodings_.empty()) {
                std::unique_ptr<Decoding> decoding = std::move(decodings_.back());
                decodings_.pop_back();
                return decoding;
            }
        }
        return std::make_unique<Decoding>();
    }
    void give_decoding(std::unique_ptr<Decoding> decoding)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (decoding)
            decodings_.push_back(std::move(decoding));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> slots_;
    std::vector<std::unique_ptr<Decoding>> decodings_;
};

namespace {

constexpr int kLocalHeaderBytes = 30;
constexpr quint32 kSizeInZip64 = 0xFFFFFFFFu;

quint16 le16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 le32(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Exactly `size` bytes at `offset`, or false.
bool read_at(QFile& file, qint64 offset, char* out, qint64 size)
{
    if (!file.seek(offset))
        return false;
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(out + done, size - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

QString sha256_hex(const char* data, qint64 size)
{
    Digest digest(Digest::Algorithm::Sha256);
    digest.add(data, static_cast<std::size_t>(size));
    return digest.hex();
}

// A member decoded whole: one block, its content already judged against the index.
class WholeMemberData : public IndexedMemberData {
public:
    WholeMemberData(std::unique_ptr<char[]> content, qint64 size, QString error)
        : content_(std::move(content)), size_(size)
    {
        error_ = std::move(error);
    }

    bool next(const char*& data, qint64& size, qint64& offset) override
    {
        if (handed_ || failed())
            return false;
        handed_ = true;
        data = content_.get();
        size = size_;
        offset = 0;
        return size_ > 0;
    }

private:
    std::unique_ptr<char[]> content_;
    qint64 size_ = 0;
    bool handed_ = false;
};

// A member decoded piece by piece: decoder threads take the next piece, read and decode it alone
// and check its SHA-256, at most a few pieces ahead of the writer; next() hands them on in order and
// feeds the member's own check. A failed piece fails the member with its reason.
class PieceMemberData : public IndexedMemberData {
public:
    PieceMemberData(std::unique_ptr<QFile> file, const IndexMember& member, const PieceList& list,
                    const std::atomic<bool>* cancelled, int decoders, std::shared_ptr<PieceWorkspace> workspace)
        : file_(std::move(file)), member_(member), list_(list), cancelled_(cancelled), validator_(member),
          workspace_(std::move(workspace)), slots_(static_cast<std::size_t>(2 * decoders))
    {
        // Everything the decoder threads use comes from the workspace (see there), taken here.
        for (Slot& slot : slots_)
            slot.content = workspace_->take_slot();
        for (int i = 0; i < decoders; ++i)
            tools_.push_back(workspace_->take_decoding());
        for (int i = 0; i < decoders; ++i) {
            try {
                decoders_.emplace_back([this, tools = tools_[static_cast<std::size_t>(i)].get()] { decode_pieces(*tools); });
            } catch (const std::system_error&) {
                break;  // the decoders started share the pieces
            }
        }
    }

    ~PieceMemberData() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& decoder : decoders_)
            decoder.join();
        for (Slot& slot : slots_)
            workspace_->give_slot(std::move(slot.content));
        for (std::unique_ptr<PieceWorkspace::Decoding>& tools : tools_)
            workspace_->give_decoding(std::move(tools));
    }

    bool started() const { return !decoders_.empty(); }

    bool next(const char*& data, qint64& size, qint64& offset) override
    {
        if (failed())
            return false;
        std::unique_lock<std::mutex> lock(mutex_);
        if (out_) {
            // The writer is done with the piece handed last: its slot may take a piece further on.
            out_ = false;
            ++released_;
            changed_.notify_all();
        }
        if (handed_ == list_.pieces.size()) {
            lock.unlock();
            const QString judged = validator_.judge();
            if (!judged.isEmpty())
                error_ = QStringLiteral("Member '%1' does not match the update index: %2").arg(member_.path, judged);
            return false;
        }
        Slot& slot = slots_[handed_ % slots_.size()];
        while (!slot.ready) {
            if (cancelled_ != nullptr && cancelled_->load()) {
                error_ = QStringLiteral("Extraction cancelled by user.");
                stop_ = true;
                changed_.notify_all();
                return false;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (!slot.error.isEmpty()) {
            error_ = slot.error;
            stop_ = true;
            changed_.notify_all();
            return false;
        }
        slot.ready = false;
        const Piece& piece = list_.pieces[handed_];
        ++handed_;
        out_ = true;
        lock.unlock();
        data = slot.content.get();
        size = piece.size;
        offset = piece.offset;
        validator_.add(data, static_cast<std::size_t>(size));
        return true;
    }

private:
    struct Slot {
        std::unique_ptr<char[]> content;  // PIECE_MAX_BYTES
        bool ready = false;
        QString error;
    };

    void decode_pieces(PieceWorkspace::Decoding& tools)
    {
        const std::size_t count = list_.pieces.size();
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_claim_ >= count || next_claim_ < released_ + slots_.size(); });
                if (stop_ || next_claim_ >= count)
                    return;
                index = next_claim_++;
            }
            // The slot is this decoder's alone until it is marked ready.
            Slot& slot = slots_[index % slots_.size()];
            const QString error = decode_piece_into(index, slot, tools);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.error = error;
                slot.ready = true;
            }
            changed_.notify_all();
            if (!error.isEmpty())
                return;
        }
    }

    QString decode_piece_into(std::size_t index, Slot& slot, PieceWorkspace::Decoding& tools)
    {
        const Piece& piece = list_.pieces[index];
        const QString which = QStringLiteral("Piece %1 of member '%2'").arg(index + 1).arg(member_.path);
        // A verified list holds no piece larger than these bounds.
        if (piece.archive_size > static_cast<qint64>(PIECE_MAX_COMPRESSED_BYTES) || piece.size > static_cast<qint64>(PIECE_MAX_BYTES))
            return QStringLiteral("%1 is larger than a piece may be").arg(which);
        char* const compressed = tools.compressed.get();
        {
            std::lock_guard<std::mutex> lock(file_mutex_);
            if (!read_at(*file_, piece.archive_offset, compressed, piece.archive_size))
                return QStringLiteral("%1 cannot be read: %2").arg(which, file_->errorString());
        }
        if (!tools.decoder.decode(compressed, static_cast<std::size_t>(piece.archive_size), slot.content.get(),
                                  static_cast<std::size_t>(piece.size)))
            return QStringLiteral("%1 does not decode").arg(which);
        if (sha256_hex(slot.content.get(), piece.size) != QString::fromLatin1(piece.sha256.toHex()))
            return QStringLiteral("%1 does not match its checksum").arg(which);
        return {};
    }

    std::unique_ptr<QFile> file_;
    std::mutex file_mutex_;
    const IndexMember& member_;
    const PieceList& list_;
    const std::atomic<bool>* cancelled_;
    MemberValidator validator_;  // the writer's thread only
    const std::shared_ptr<PieceWorkspace> workspace_;

    std::vector<Slot> slots_;  // piece i decodes into slots_[i % size]
    std::vector<std::unique_ptr<PieceWorkspace::Decoding>> tools_;  // one per decoder thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_claim_ = 0;  // the next piece a decoder takes
    std::size_t handed_ = 0;      // pieces handed to the writer
    std::size_t released_ = 0;    // pieces the writer is done with
    bool out_ = false;            // the piece handed last is still the writer's
    bool stop_ = false;
    std::vector<std::thread> decoders_;
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The longest compressed form a whole member may take in the archive, with its data descriptor:
// deflate's stored blocks add 5 bytes per 64 KiB; the rest is slack for the encoder's choices.
qint64 whole_member_max_range(qint64 size)
{
    return size + size / 64 + 4096 + 24;
}

// Decodes a member that is small enough whole. Null when its range does not add up (the walk then
// reads it through libarchive); a member that fails to decode or to match the index fails.
std::unique_ptr<IndexedMemberData> decode_whole(QFile& file, const IndexMember& member, const LocalHeader& header)
{
    const qint64 available = member.offset + member.length - header.data_offset;
    if (available > whole_member_max_range(member.size))
        return nullptr;
    std::unique_ptr<char[]> compressed(new char[static_cast<std::size_t>(std::max<qint64>(available, 1))]);
    std::unique_ptr<char[]> content(new char[static_cast<std::size_t>(std::max<qint64>(member.size, 1))]);
    if (!read_at(file, header.data_offset, compressed.get(), available))
        return nullptr;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return nullptr;
    std::size_t consumed = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress_ex(decompressor.get(), compressed.get(), static_cast<std::size_t>(available),
                                         content.get(), static_cast<std::size_t>(member.size), &consumed, nullptr);
    compressed.reset();
    if (result != LIBDEFLATE_SUCCESS)
        return std::make_unique<WholeMemberData>(
            nullptr, 0, QStringLiteral("Member '%1' does not decode to its %2 bytes").arg(member.path).arg(member.size));
    QString why;
    if (!range_ends_with_data(file, member, header, static_cast<qint64>(consumed), why)) {
        LOG_WARNING(QStringLiteral("Member '%1' is read through the archive reader: %2").arg(member.path, why));
        return nullptr;
    }
    MemberValidator validator(member);
    validator.add(content.get(), static_cast<std::size_t>(member.size));
    const QString judged = validator.judge();
    if (!judged.isEmpty())
        return std::make_unique<WholeMemberData>(
            nullptr, 0, QStringLiteral("Member '%1' does not match the update index: %2").arg(member.path, judged));
    return std::make_unique<WholeMemberData>(std::move(content), member.size, QString());
}

// Decoders for one member's pieces: one per core, within bounds (the writer needs little).
int piece_decoders()
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
}

}  // namespace

std::optional<LocalHeader> read_local_header(QFile& archive, const IndexMember& member, QString& why)
{
    QByteArray fixed(kLocalHeaderBytes, '\0');
    if (!read_at(archive, member.offset, fixed.data(), kLocalHeaderBytes) || !fixed.startsWith(QByteArray("PK\x03\x04", 4))) {
        why = QStringLiteral("no local header at the update index's offset %1").arg(member.offset);
        return std::nullopt;
    }
    const quint16 flags = le16(fixed, 6);
    const quint16 method = le16(fixed, 8);
    const int name_bytes = le16(fixed, 26);
    const int extra_bytes = le16(fixed, 28);
    if ((flags & 0x0001) != 0) {
        why = QStringLiteral("the member is encrypted");
        return std::nullopt;
    }
    if (method != member.method) {
        why = QStringLiteral("the archive gives method %1, the update index %2").arg(method).arg(member.method);
        return std::nullopt;
    }
    QByteArray name(name_bytes, '\0');
    if (!read_at(archive, member.offset + kLocalHeaderBytes, name.data(), name_bytes) || name != member.path.toUtf8()) {
        why = QStringLiteral("the local header at the update index's offset names another member");
        return std::nullopt;
    }
    LocalHeader header;
    header.data_offset = member.offset + kLocalHeaderBytes + name_bytes + extra_bytes;
    header.sizes_follow = (flags & 0x0008) != 0;
    header.compressed_size = le32(fixed, 18);
    if (header.data_offset > member.offset + member.length) {
        why = QStringLiteral("its data starts past the update index's range");
        return std::nullopt;
    }
    return header;
}

bool range_ends_with_data(QFile& archive, const IndexMember& member, const LocalHeader& header, qint64 compressed,
                          QString& why)
{
    const qint64 data_end = header.data_offset + compressed;
    const qint64 trailing = member.offset + member.length - data_end;
    if (!header.sizes_follow) {
        if (trailing != 0 || (header.compressed_size != kSizeInZip64 && header.compressed_size != compressed)) {
            why = QStringLiteral("its %1 compressed bytes do not fill the update index's range").arg(compressed);
            return false;
        }
        return true;
    }
    // A descriptor: an optional signature, the CRC, then both sizes in 4 bytes each (8 with Zip64).
    QByteArray descriptor(static_cast<int>(std::clamp<qint64>(trailing, 0, 24)), '\0');
    if (trailing < 12 || trailing > 24 || !read_at(archive, data_end, descriptor.data(), trailing)) {
        why = QStringLiteral("the update index's range does not end with the member's data descriptor");
        return false;
    }
    const int at = descriptor.startsWith(QByteArray("PK\x07\x08", 4)) ? 4 : 0;
    const int fields = descriptor.size() - at;
    qint64 recorded_compressed = -1;
    qint64 recorded_size = -1;
    if (fields == 12) {
        recorded_compressed = le32(descriptor, at + 4);
        recorded_size = le32(descriptor, at + 8);
    } else if (fields == 20) {
        recorded_compressed = static_cast<qint64>(qFromLittleEndian<quint64>(descriptor.constData() + at + 4));
        recorded_size = static_cast<qint64>(qFromLittleEndian<quint64>(descriptor.constData() + at + 12));
    }
    if (recorded_compressed != compressed || recorded_size != member.size) {
        why = QStringLiteral("the data descriptor at the end of the update index's range records other sizes");
        return false;
    }
    return true;
}

IndexedArchive::IndexedArchive(QString zip_path, const UpdateIndex& index, const QMap<QString, QByteArray>& lists,
                               const std::vector<QString>& names)
    : zip_path_(std::move(zip_path)), workspace_(std::make_shared<PieceWorkspace>())
{
    std::map<QString, int> seen;
    for (const QString& name : names)
        ++seen[name];
    for (const IndexMember& member : index.members) {
        if (member.method != 8 || seen[member.path] != 1)
            continue;
        members_.emplace(member.path, member);
        if (!member.has_pieces())
            continue;
        const auto body = lists.constFind(member.pieces_sha256);
        if (body == lists.constEnd())
            continue;
        try {
            pieces_.emplace(member.path, parse_piece_list(*body, member.pieces_sha256, member, index.archive_size));
        } catch (const std::runtime_error& refused) {
            LOG_WARNING(QStringLiteral("The piece list of '%1' is not used: %2").arg(member.path, QString::fromUtf8(refused.what())));
        }
    }
}

std::unique_ptr<IndexedMemberData> IndexedArchive::open(const Member& member, const std::atomic<bool>* cancelled) const
{
    if (member.is_folder || member.is_link)
        return nullptr;
    const auto indexed = members_.find(member.name);
    if (indexed == members_.end())
        return nullptr;
    const IndexMember& expected = indexed->second;
    const auto pieces = pieces_.find(member.name);
    if (pieces == pieces_.end() && expected.size > WHOLE_MEMBER_MAX_BYTES)
        return nullptr;

    auto file = std::make_unique<QFile>();
    if (!platform::open_regular_file(zip_path_, *file).isEmpty())
        return nullptr;
    QString why;
    const std::optional<LocalHeader> header = read_local_header(*file, expected, why);
    if (!header) {
        LOG_WARNING(QStringLiteral("Member '%1' is read through the archive reader: %2").arg(member.name, why));
        return nullptr;
    }
    if (pieces == pieces_.end())
        return decode_whole(*file, expected, *header);

    const PieceList& list = pieces->second;
    const Piece& last = list.pieces.back();
    if (header->data_offset != list.data_offset
        || !range_ends_with_data(*file, expected, *header, last.archive_offset + last.archive_size - list.data_offset, why)) {
        LOG_WARNING(QStringLiteral("Member '%1' is read through the archive reader: %2")
                        .arg(member.name, why.isEmpty() ? QStringLiteral("its piece list places its data elsewhere") : why));
        return nullptr;
    }
    auto data = std::make_unique<PieceMemberData>(std::move(file), expected, list, cancelled, piece_decoders(), workspace_);
    if (!data->started())
        return nullptr;
    return data;
}

std::optional<std::vector<QString>> member_names_of(const QString& zip_path)
{
    FileSource source;
    if (!platform::open_regular_file(zip_path, source.file).isEmpty())
        return std::nullopt;
    const platform::ScopedUtf8Ctype utf8_names;
    QString error;
    ArchivePtr a = open_reader(source, error);
    if (!a)
        return std::nullopt;
    std::vector<QString> names;
    struct archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN)
        names.push_back(decoded_name(entry));
    if (r != ARCHIVE_EOF)
        return std::nullopt;
    return names;
}

}  // namespace release
