// The archive walk: readers that share the members of a ZIP, their outcomes put in place in archive order.
#include "release/archive_walk.h"

#include "platform/thread_locale.h"
#include "release/archive_reader.h"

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

namespace {

// A file member's blocks. A reader whose member the walk no longer wants (a failure or a cancel
// came first in archive order) stops at the next block: the member is abandoned, never kept.
class ReaderData : public ArchiveData {
public:
    ReaderData(struct archive* a, const std::atomic<qint64>& stop_at, qint64 index)
        : ArchiveData(a), stop_at_(stop_at), index_(index)
    {
    }
    bool next(const char*& data, qint64& size, qint64& offset) override
    {
        if (stop_at_.load(std::memory_order_relaxed) <= index_) {
            abandoned_ = true;
            return false;
        }
        return ArchiveData::next(data, size, offset);
    }
    bool abandoned() const { return abandoned_; }

private:
    const std::atomic<qint64>& stop_at_;
    qint64 index_;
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
            const QString shown = member.name.isEmpty() ? undecodable_name(reader.source, index) : member.name;
            return {WalkEnding{WalkOutcome::BadArchive, QStringLiteral("Member '%1' has no usable file name").arg(shown)},
                    nullptr};
        }
        // An LZMA decoder holds the member's whole dictionary (up to hundreds of MiB with the
        // strongest settings): one at a time, as with a single reader.
        std::unique_lock<std::mutex> one_lzma(lzma_, std::defer_lock);
        if (method_name(a) == QLatin1String("lzma"))
            one_lzma.lock();
        MemberOutcome outcome;
        ReaderData data(a, stop_at_, index);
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

}  // namespace release
