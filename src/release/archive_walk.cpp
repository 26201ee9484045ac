// The archive walk: libarchive reads the ZIP through a QFile, one member after another, into a sink.
#include "release/archive_walk.h"

#include "core/digest.h"
#include "platform/platform.h"
#include "platform/thread_locale.h"
#include "release/names.h"

#include <QFile>
#include <QMap>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace release {

bool next_archive_block(struct archive* a, const char*& data, qint64& size, qint64& offset, bool& failed)
{
    const void* block = nullptr;
    size_t got = 0;
    la_int64_t at = 0;
    const int r = archive_read_data_block(a, &block, &got, &at);
    if (r == ARCHIVE_EOF)
        return false;
    if (r != ARCHIVE_OK) {
        failed = true;
        return false;
    }
    data = static_cast<const char*>(block);
    size = static_cast<qint64>(got);
    offset = static_cast<qint64>(at);
    return true;
}

namespace {

// Reads large enough to make the per-call overhead negligible, small enough to stay in the CPU's
// cache between the read and the write that follows (measured: 1 MiB blocks were slower).
constexpr qint64 kReadBlockSize = 256 << 10;

// The first read after a seek: enough for a local header. A reader that shares the members with
// others seeks over every member it leaves to them, and reads only that header of the next one.
constexpr qint64 kHeaderReadSize = 4 << 10;

// libarchive reads the archive through a QFile, so path handling stays Qt's on every platform.
struct FileSource {
    QFile file;
    std::vector<char> buffer = std::vector<char>(kReadBlockSize);
    qint64 next_read = kReadBlockSize;
    qint64 size = 0;  // taken when a reader opens: asking the file costs a system call per skip
};

la_ssize_t source_read(struct archive* a, void* client, const void** block)
{
    auto* source = static_cast<FileSource*>(client);
    const qint64 got = source->file.read(source->buffer.data(), source->next_read);
    source->next_read = kReadBlockSize;
    if (got < 0) {
        archive_set_error(a, EIO, "%s", source->file.errorString().toUtf8().constData());
        return -1;
    }
    *block = source->buffer.data();
    return got;
}

la_int64_t source_seek(struct archive*, void* client, la_int64_t offset, int whence)
{
    auto* source = static_cast<FileSource*>(client);
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += source->file.pos();
    else if (whence == SEEK_END)
        target += source->size;
    if (target < 0 || !source->file.seek(target))
        return ARCHIVE_FATAL;
    source->next_read = kHeaderReadSize;
    return target;
}

la_int64_t source_skip(struct archive*, void* client, la_int64_t request)
{
    auto* source = static_cast<FileSource*>(client);
    const qint64 left = source->size - source->file.pos();
    const qint64 step = std::min<qint64>(request, std::max<qint64>(left, 0));
    if (!source->file.seek(source->file.pos() + step))
        return 0;
    source->next_read = kHeaderReadSize;
    return step;
}

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// Opens a reader over `source` (rewound). On failure returns null and sets `error`.
ArchivePtr open_reader(FileSource& source, QString& error, bool streamable = false)
{
    if (!source.file.seek(0)) {
        error = source.file.errorString();
        return nullptr;
    }
    source.size = source.file.size();
    ArchivePtr a(archive_read_new());
    if (!a) {
        error = QStringLiteral("Cannot allocate the archive reader");
        return nullptr;
    }
    // The seekable reader takes sizes and Zip64 data from the central directory, but hands members
    // out in the order of their local headers, with their local names, which for every normal writer is
    // the central directory's order as well; an archive whose two orders differ is still read.
    // It cannot find an end record at offset 0, though, so an archive without members (nothing but
    // its end record, "PK\5\6") goes to the streaming reader, which reads exactly that.
    const bool only_end_record = source.file.peek(4) == QByteArray("PK\x05\x06", 4);
    if (only_end_record || streamable)
        archive_read_support_format_zip_streamable(a.get());
    else
        archive_read_support_format_zip_seekable(a.get());
    // Names without the UTF-8 flag are code page 437 as the ZIP format defines; flagged names stay UTF-8.
    archive_read_set_options(a.get(), "zip:hdrcharset=CP437");
    archive_read_set_callback_data(a.get(), &source);
    archive_read_set_read_callback(a.get(), source_read);
    archive_read_set_seek_callback(a.get(), source_seek);
    archive_read_set_skip_callback(a.get(), source_skip);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        error = QString::fromUtf8(archive_error_string(a.get()));
        return nullptr;
    }
    return a;
}

QString archive_error_text(struct archive* a)
{
    const char* text = archive_error_string(a);
    return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("Unknown archive error");
}

// A failed data read is either a damaged archive (CRC, truncated member) or a member we cannot
// decode (unsupported method, corrupt compressed stream, encryption).
WalkEnding classify_data_error(struct archive* a, const QString& member)
{
    const QString text = archive_error_text(a);
    const bool damaged_structure = text.contains(QLatin1String("CRC"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("Truncated"), Qt::CaseInsensitive);
    const QString described = QStringLiteral("%1 (member '%2')").arg(text, member);
    return {damaged_structure ? WalkOutcome::BadArchive : WalkOutcome::Unsupported, described};
}

// The launcher takes stored, deflate, bzip2 and LZMA members. libarchive names the current member's
// method at the end of its format name, e.g. "ZIP 2.0 (deflation)"; it decodes a few more methods
// (xz, PPMd), which are refused here like any other.
QString method_name(struct archive* a)
{
    const QString format = QString::fromUtf8(archive_format_name(a));
    const int open = format.lastIndexOf(QLatin1Char('('));
    if (open < 0 || !format.endsWith(QLatin1Char(')')))
        return {};
    return format.mid(open + 1, format.size() - open - 2);
}

// The ZIP method number of an accepted method's name, else -1.
int accepted_method_number(const QString& name)
{
    static const QMap<QString, int> accepted = {
        {"uncompressed", 0}, {"deflation", 8}, {"bzip", 12}, {"bzip2", 12}, {"lzma", 14}};
    return accepted.value(name, -1);
}

// An empty text means "acceptable".
QString refused_method(struct archive* a)
{
    const QString method = method_name(a);
    return method.isEmpty() || accepted_method_number(method) >= 0 ? QString() : method;
}

// The stored bytes of member `index`'s name, for a message about a name libarchive could not
// decode (it hands out an empty name for one flagged UTF-8 that is not). The streaming reader knows
// where each local header starts; the name follows its 30 fixed bytes, its length at offset 26.
QByteArray stored_member_name(FileSource& source, qint64 index)
{
    QString error;
    ArchivePtr a = open_reader(source, error, true);
    struct archive_entry* entry = nullptr;
    for (qint64 i = 0; a && i <= index; ++i) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return {};
    }
    if (!a || !source.file.seek(archive_read_header_position(a.get())))
        return {};
    const QByteArray header = source.file.read(30);
    if (header.size() != 30 || !header.startsWith(QByteArray("PK\x03\x04", 4)))
        return {};
    const int length = static_cast<unsigned char>(header[26]) | (static_cast<unsigned char>(header[27]) << 8);
    return source.file.read(length);
}

// Printable ASCII as it is, every other byte as \xNN, so any name can be shown and told apart.
QString escaped_name(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7f && value != '\\')
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("\\x") + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

QString decoded_name(struct archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* native = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(native);
    return {};
}

Member member_of(struct archive_entry* entry)
{
    Member member;
    member.name = decoded_name(entry);
    member.components = member_components(member.name, platform::is_windows);
    member.is_folder = member.name.endsWith(QLatin1Char('/')) || member.name.endsWith(QLatin1Char('\\'));
    member.is_link = archive_entry_filetype(entry) == AE_IFLNK;
    if (member.is_link) {
        const char* link = archive_entry_symlink_utf8(entry);
        if (link == nullptr)
            link = archive_entry_symlink(entry);
        member.link_text = link != nullptr ? QByteArray(link) : QByteArray();
    }
    // Members made on Windows carry no Unix mode; libarchive then reports 0664 (0444 when
    // read-only), never an execute bit.
    member.executable = (archive_entry_perm(entry) & 0111) != 0;
    member.mode = archive_entry_mode(entry);
    return member;
}

// A file member's blocks. A reader whose member the walk no longer wants (a failure or a cancel
// came first in archive order) stops at the next block: the member is abandoned, never kept.
class ReaderData : public MemberData {
public:
    explicit ReaderData(struct archive* a, const std::atomic<qint64>* stop_at = nullptr, qint64 index = 0)
        : a_(a), stop_at_(stop_at), index_(index)
    {
    }
    bool next(const char*& data, qint64& size, qint64& offset) override
    {
        if (stop_at_ != nullptr && stop_at_->load(std::memory_order_relaxed) <= index_) {
            abandoned_ = true;
            return false;
        }
        return next_archive_block(a_, data, size, offset, failed_);
    }
    bool failed() const override { return failed_; }
    bool abandoned() const { return abandoned_; }

private:
    struct archive* a_;
    const std::atomic<qint64>* stop_at_;
    qint64 index_;
    bool failed_ = false;
    bool abandoned_ = false;
};

// One reader of the archive: a file handle and a libarchive reader of its own, moving forward only.
struct Reader {
    FileSource source;
    ArchivePtr archive;
    qint64 position = -1;  // the member whose header was read last
};

// Members that may wait, written, for the ones before them: bounds the staged files (each holds
// its folder open) while a reader is busy with one large member.
constexpr qint64 kWindow = 64;

// What became of one member, kept until every member before it is in place.
struct MemberOutcome {
    std::optional<WalkEnding> ending;  // the walk ends here: a failure, a cancel, the archive's end
    std::unique_ptr<StagedFile> staged;
    bool abandoned = false;  // the walk ended before this member; nothing to keep
};

// The readers share the members: each claims the next one nobody has taken, reads the headers up
// to it and hands its outcome over. Outcomes are taken in archive order (committed, counted for
// progress, or ending the walk), so the result does not depend on which reader was faster.
class Walk {
public:
    Walk(MemberSink& sink, qint64 count, const std::atomic<bool>* cancelled,
         const std::function<void(int percent)>& progress)
        : sink_(sink), count_(count), cancelled_(cancelled), progress_(progress)
    {
    }

    // Claims and reads members until none is left for this reader.
    void run_reader(Reader& reader)
    {
        try {
            for (std::optional<qint64> claimed = claim(); claimed; claimed = claim()) {
                qint64 index = *claimed;
                MemberOutcome outcome = read_member(reader, index);
                const bool last = outcome.ending.has_value() || outcome.abandoned;
                if (!outcome.abandoned)
                    finish(index, std::move(outcome));
                if (last)
                    break;
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ending_)
                end(std::current_exception());
        }
        // What this reader's decoders still hold (a member given up midway) goes now, not when
        // the slowest reader is done.
        reader.archive.reset();
    }

    // Once every reader has returned. Rethrows what a reader threw, if that ended the walk.
    WalkEnding ending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (exception_)
            std::rethrow_exception(exception_);
        return ending_.value_or(WalkEnding{WalkOutcome::BadArchive, QStringLiteral("The archive ended early")});
    }

private:
    std::optional<qint64> claim()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return ending_ || next_claim_ < committed_ + kWindow; });
        if (ending_ || next_claim_ >= count_ || next_claim_ >= stop_at_.load())
            return std::nullopt;
        return next_claim_++;
    }

    // Reads the member `index` claimed. A failure on the way there (a header this reader only
    // passes over) moves `index` back to the member it belongs to.
    MemberOutcome read_member(Reader& reader, qint64& index)
    {
        if (cancelled_ != nullptr && cancelled_->load())
            return {WalkEnding{WalkOutcome::Cancelled, {}}, nullptr};
        struct archive* a = reader.archive.get();
        struct archive_entry* entry = nullptr;
        while (reader.position < index) {
            const int r = archive_read_next_header(a, &entry);
            ++reader.position;
            if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) {
                index = reader.position;
                if (r == ARCHIVE_EOF)
                    return {WalkEnding{WalkOutcome::Complete, {}}, nullptr};
                return {WalkEnding{WalkOutcome::BadArchive, archive_error_text(a)}, nullptr};
            }
        }

        const Member member = member_of(entry);
        if (member.is_folder) {
            const QString failure = sink_.add_folder(member);
            if (!failure.isEmpty())
                return {WalkEnding{WalkOutcome::BadArchive, failure}, nullptr};
            return {};
        }
        if (archive_entry_is_encrypted(entry))
            return {WalkEnding{WalkOutcome::Unsupported,
                               QStringLiteral("Member '%1' is encrypted, which is not supported").arg(member.name)},
                    nullptr};
        const QString method = refused_method(a);
        if (!method.isEmpty())
            return {WalkEnding{WalkOutcome::Unsupported,
                               QStringLiteral("Unsupported compression method '%1' (member '%2')").arg(method, member.name)},
                    nullptr};
        if (member.components.isEmpty()) {
            // Rereads the archive from its start through this reader's file: the reader ends here.
            const QString shown = member.name.isEmpty() ? escaped_name(stored_member_name(reader.source, index)) : member.name;
            return {WalkEnding{WalkOutcome::BadArchive, QStringLiteral("Member '%1' has no usable file name").arg(shown)},
                    nullptr};
        }
        // An LZMA decoder holds the member's whole dictionary (up to hundreds of MiB with the
        // strongest settings): one at a time, as with a single reader.
        std::unique_lock<std::mutex> one_lzma(lzma_, std::defer_lock);
        if (method_name(a) == QLatin1String("lzma"))
            one_lzma.lock();
        MemberOutcome outcome;
        ReaderData data(a, &stop_at_, index);
        const QString failure = sink_.stage_file(member, data, outcome.staged);
        if (data.abandoned()) {
            outcome.staged.reset();
            outcome.abandoned = true;
        } else if (data.failed()) {
            outcome.ending = classify_data_error(a, member.name);
        } else if (!failure.isEmpty()) {
            outcome.ending = WalkEnding{WalkOutcome::BadArchive, failure};
        }
        return outcome;
    }

    void finish(qint64 index, MemberOutcome outcome)
    {
        std::unique_ptr<StagedFile> dropped;  // removed outside the lock
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) {
            dropped = std::move(outcome.staged);
            return;
        }
        // Members after an ending are not wanted any more; readers busy with one stop.
        if (outcome.ending && index < stop_at_.load())
            stop_at_.store(index);
        waiting_.emplace(index, std::move(outcome));
        while (!ending_) {
            if (committed_ == count_) {
                end(WalkEnding{WalkOutcome::Complete, {}});
                break;
            }
            if (cancelled_ != nullptr && cancelled_->load()) {
                end(WalkEnding{WalkOutcome::Cancelled, {}});
                break;
            }
            const auto next = waiting_.find(committed_);
            if (next == waiting_.end())
                break;
            if (next->second.ending) {
                end(*next->second.ending);
                break;
            }
            if (next->second.staged) {
                const QString failure = next->second.staged->commit();
                if (!failure.isEmpty()) {
                    end(WalkEnding{WalkOutcome::BadArchive, failure});
                    break;
                }
            }
            waiting_.erase(next);
            ++committed_;
            if (progress_)
                progress_(static_cast<int>((static_cast<double>(committed_) / static_cast<double>(count_)) * 100.0));
        }
        room_.notify_all();
    }

    // With the lock held.
    void end(const WalkEnding& ending)
    {
        ending_ = ending;
        stop_at_.store(0);
        room_.notify_all();
    }
    void end(std::exception_ptr exception)
    {
        exception_ = std::move(exception);
        end(WalkEnding{WalkOutcome::Unsupported, {}});
    }

    MemberSink& sink_;
    const qint64 count_;
    const std::atomic<bool>* cancelled_;
    const std::function<void(int percent)>& progress_;

    std::mutex lzma_;
    std::mutex mutex_;
    std::condition_variable room_;  // a member went in place, or the walk ended
    qint64 next_claim_ = 0;
    qint64 committed_ = 0;
    std::atomic<qint64> stop_at_{std::numeric_limits<qint64>::max()};  // members from here on are not wanted
    std::map<qint64, MemberOutcome> waiting_;
    std::optional<WalkEnding> ending_;
    std::exception_ptr exception_;
};

// One reader per core, within bounds: at least two, so every machine runs the same code (on one
// core the second costs only its pass over the headers), and at most four, for memory.
int reader_count(const MemberSink& sink, qint64 members)
{
    if (!sink.takes_members_concurrently())
        return 1;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp<qint64>(members, 1, std::clamp(cores, 2, 4)));
}

}  // namespace

std::optional<qint64> unpacked_size_of(const QString& zip_path)
{
    FileSource source;
    source.file.setFileName(zip_path);
    if (!source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const platform::ScopedUtf8Ctype utf8_names;
    QString error;
    ArchivePtr a = open_reader(source, error);
    if (!a)
        return std::nullopt;
    qint64 total = 0;
    struct archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (archive_entry_size_is_set(entry))
            total += std::max<qint64>(0, archive_entry_size(entry));
    }
    if (r != ARCHIVE_EOF)
        return std::nullopt;
    return total;
}

WalkEnding walk_archive(const QString& zip_path, MemberSink& sink, const std::atomic<bool>* cancelled,
                        const std::function<void(int percent)>& progress)
{
    auto first = std::make_unique<Reader>();
    first->source.file.setFileName(zip_path);
    if (!first->source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {WalkOutcome::BadArchive, QStringLiteral("Cannot open '%1': %2").arg(zip_path, first->source.file.errorString())};

    // Member names reach us as UTF-8 only under a UTF-8 character-type locale; set it for this
    // thread alone (and for each reader's thread), for as long as libarchive converts names.
    const platform::ScopedUtf8Ctype utf8_names;
    QString error;

    // First pass: count the members (the reader seeks over their data).
    qint64 count = 0;
    {
        ArchivePtr a = open_reader(first->source, error);
        if (!a)
            return {WalkOutcome::BadArchive, error};
        struct archive_entry* entry = nullptr;
        int r = ARCHIVE_OK;
        while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN)
            ++count;
        if (r != ARCHIVE_EOF)
            return {WalkOutcome::BadArchive, archive_error_text(a.get())};
    }
    if (count == 0)
        return {WalkOutcome::Complete, {}};

    std::vector<std::unique_ptr<Reader>> all;
    all.push_back(std::move(first));
    while (static_cast<int>(all.size()) < reader_count(sink, count)) {
        all.push_back(std::make_unique<Reader>());
        all.back()->source.file.setFileName(zip_path);
        if (!all.back()->source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return {WalkOutcome::BadArchive, QStringLiteral("Cannot open '%1': %2").arg(zip_path, all.back()->source.file.errorString())};
    }
    for (const auto& reader : all) {
        reader->archive = open_reader(reader->source, error);
        if (!reader->archive)
            return {WalkOutcome::BadArchive, error};
    }

    Walk walk(sink, count, cancelled, progress);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < all.size(); ++i) {
        try {
            threads.emplace_back([&walk, reader = all[i].get()] {
                const platform::ScopedUtf8Ctype utf8_names;
                walk.run_reader(*reader);
            });
        } catch (const std::system_error&) {
            break;  // no thread to be had: the readers started share the members
        }
    }
    walk.run_reader(*all.front());
    for (std::thread& thread : threads)
        thread.join();
    return walk.ending();
}

StoredListing list_stored_members(const QString& zip_path)
{
    StoredListing listing;
    FileSource source;
    source.file.setFileName(zip_path);
    if (!source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        listing.error = QStringLiteral("Cannot open '%1': %2").arg(zip_path, source.file.errorString());
        return listing;
    }
    const platform::ScopedUtf8Ctype utf8_names;
    // The streaming reader goes record by record, so where each header starts is where the record
    // before it ended; at the end that is where the central directory starts.
    ArchivePtr a = open_reader(source, listing.error, true);
    if (!a)
        return listing;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        const qint64 position = archive_read_header_position(a.get());
        if (!listing.members.empty())
            listing.members.back().length = position - listing.members.back().offset;
        if (r == ARCHIVE_EOF)
            return listing;
        if (r < ARCHIVE_WARN) {
            listing.error = archive_error_text(a.get());
            return listing;
        }
        StoredMember stored;
        stored.member = member_of(entry);
        stored.method = accepted_method_number(method_name(a.get()));
        stored.offset = position;
        if (!stored.member.is_folder) {
            net::Digest digest(net::Digest::Algorithm::Sha256);
            if (stored.member.is_link) {
                stored.size = stored.member.link_text.size();
                digest.add(stored.member.link_text.constData(), static_cast<std::size_t>(stored.size));
            } else {
                ReaderData data(a.get());
                const char* block = nullptr;
                qint64 size = 0;
                qint64 offset = 0;
                while (data.next(block, size, offset)) {
                    digest.add(block, static_cast<std::size_t>(size));
                    stored.size += size;
                }
                if (data.failed()) {
                    listing.error = classify_data_error(a.get(), stored.member.name).text;
                    return listing;
                }
            }
            stored.sha256 = digest.hex();
        }
        listing.members.push_back(std::move(stored));
    }
}

}  // namespace release
