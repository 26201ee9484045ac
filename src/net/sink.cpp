// Sinks, validators and the stream loop; the background writer keeps the receiving thread on the socket.
#include "net/sink.h"

#include "core/paths.h"
#include "core/write_fully.h"
#include "platform/safe_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace net {

DigestValidator::DigestValidator(Digest::Algorithm algorithm, const std::optional<QString>& expected)
    : algorithm_(algorithm), expected_(expected)
{
    digest_.emplace(algorithm_);
}

void DigestValidator::add(const char* data, std::size_t size)
{
    digest_->add(data, size);
}

QString DigestValidator::judge()
{
    hex_ = digest_->hex();
    if (expected_ && !expected_->isEmpty() && expected_->toLower() != hex_)
        return QStringLiteral("digest %1 differs from the expected %2").arg(hex_, *expected_);
    return {};
}

void DigestValidator::restart()
{
    digest_.emplace(algorithm_);
    hex_.clear();
}

void Sink::feed_validators(const char* data, std::size_t size)
{
    for (Validator* validator : validators_)
        validator->add(data, size);
}

// Hands chunks to a thread of its own in batches of kBatchSize bytes (a hand-over per 16 KiB TLS
// record cost more than it saved); at most kQueueSlots batches wait, so memory stays flat. Order is
// kept: `consume` sees exactly the bytes pushed, in one pass.
class FileSink::BatchWriter {
public:
    explicit BatchWriter(std::function<bool(const char*, std::size_t)> consume)
        : consume_(std::move(consume)), thread_([this] { loop(); })
    {
        batch_.reserve(kBatchSize);
    }
    ~BatchWriter() { stop(); }
    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    // Takes a copy of the chunk. False once consuming has failed.
    bool push(const char* data, std::size_t size)
    {
        batch_.insert(batch_.end(), data, data + size);
        return batch_.size() < kBatchSize || hand_over();
    }

    // Waits until everything pushed is consumed; false when consuming failed.
    bool finish()
    {
        if (!batch_.empty())
            hand_over();
        stop();
        return !failed_;
    }

private:
    static constexpr std::size_t kBatchSize = 256 << 10;
    static constexpr std::size_t kQueueSlots = 8;

    bool hand_over()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        not_full_.wait(lock, [this] { return queue_.size() < kQueueSlots || failed_; });
        if (failed_)
            return false;
        queue_.push_back(std::move(batch_));
        batch_ = std::vector<char>();
        if (!spare_.empty()) {
            batch_ = std::move(spare_.back());
            spare_.pop_back();
        }
        batch_.clear();
        batch_.reserve(kBatchSize);
        not_empty_.notify_one();
        return true;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            not_empty_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
    }

    void loop()
    {
        for (;;) {
            std::vector<char> buffer;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                not_empty_.wait(lock, [this] { return !queue_.empty() || closing_; });
                if (queue_.empty())
                    return;
                buffer = std::move(queue_.front());
                queue_.pop_front();
            }
            const bool consumed = consume_(buffer.data(), buffer.size());
            std::lock_guard<std::mutex> lock(mutex_);
            if (!consumed) {
                failed_ = true;
                queue_.clear();
            }
            spare_.push_back(std::move(buffer));
            not_full_.notify_one();
            if (failed_)
                return;
        }
    }

    std::function<bool(const char*, std::size_t)> consume_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<std::vector<char>> queue_;
    std::vector<std::vector<char>> spare_;
    std::vector<char> batch_;  // filled by the receiving thread only
    bool closing_ = false;
    bool failed_ = false;
    std::thread thread_;  // last: starts once everything above is initialised
};

FileSink::FileSink(const QString& path, Policy policy, Writer writer)
    : path_(path), policy_(policy), writer_kind_(writer)
{
}

FileSink::~FileSink()
{
    writer_.reset();
    abort();
}

QString FileSink::open()
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        return error_ = QStringLiteral("Cannot create folder '%1'").arg(folder);
    if (policy_ == Policy::TemporaryName) {
        // Never in place: a partial file under the final name would count as complete. A new file
        // of a fresh name, created without following any link, becomes the entry on commit().
        folder_ = std::make_unique<platform::FolderBeneath>();
        const QString opened = folder_->open(folder, {}, false);
        if (!opened.isEmpty())
            return error_ = opened;
        auto file = std::make_unique<QFile>();
        QString refused;
        for (int attempt = 0; attempt < 8; ++attempt) {
            bool name_taken = false;
            temporary_ = new_temporary_name();
            refused = folder_->create_file(temporary_, *file, name_taken);
            if (refused.isEmpty() || !name_taken)
                break;
        }
        if (!refused.isEmpty()) {
            temporary_.clear();
            return error_ = refused;
        }
        file_ = std::move(file);
    } else {
        // Through the link-proof writer. In place, whatever stands under the name that is not a
        // file of its own (a link, a FIFO, a file with a second hard link) goes as an entry, and a
        // new file takes its place; appending continues only a file of its own, so no byte lands
        // in a file elsewhere.
        platform::FolderBeneath beneath;
        const QString opened = beneath.open(folder, {}, false);
        if (!opened.isEmpty())
            return error_ = opened;
        auto file = std::make_unique<QFile>();
        const QString name = QFileInfo(path_).fileName();
        const QString refused = policy_ == Policy::Append ? beneath.open_for_appending(name, *file)
                                                          : beneath.open_for_writing(name, *file);
        if (!refused.isEmpty())
            return error_ = refused;
        file_ = std::move(file);
    }
    if (writer_kind_ == Writer::Background)
        writer_ = std::make_unique<BatchWriter>([this](const char* data, std::size_t size) { return consume(data, size); });
    return {};
}

// Writes the whole piece (the system's reason when it cannot), then shows it to the validators.
bool FileSink::consume(const char* data, std::size_t size)
{
    error_ = write_fully(*file_, data, static_cast<qint64>(size));
    if (!error_.isEmpty())
        return false;
    feed_validators(data, size);
    return true;
}

bool FileSink::write(const char* data, std::size_t size)
{
    if (!error_.isEmpty())
        return false;
    return writer_ ? writer_->push(data, size) : consume(data, size);
}

QString FileSink::finish()
{
    if (writer_) {
        writer_->finish();
        writer_.reset();
    }
    if (!error_.isEmpty())
        return error_;
    if (policy_ == Policy::TemporaryName && file_ && file_->isOpen()) {
        // On the disk before the rename, so a power cut cannot leave an empty file under the name.
        error_ = platform::flush_to_disk(*file_);
        if (!error_.isEmpty())
            return error_;
    }
    if (file_) {
        file_->close();
        if (file_->error() != QFileDevice::NoError)
            return error_ = file_->errorString();
    }
    return {};
}

QString FileSink::commit()
{
    if (policy_ == Policy::TemporaryName && folder_ && !temporary_.isEmpty()) {
        const QString failure = folder_->rename(temporary_, QFileInfo(path_).fileName());
        if (!failure.isEmpty()) {
            folder_->remove_file(temporary_);
            temporary_.clear();
            return error_ = failure;
        }
        temporary_.clear();
    }
    return {};
}

void FileSink::abort()
{
    if (writer_) {
        writer_->finish();
        writer_.reset();
    }
    if (file_ && file_->isOpen())
        file_->close();
    // A body that was not committed never stays behind under its temporary name.
    if (folder_ && !temporary_.isEmpty()) {
        folder_->remove_file(temporary_);
        temporary_.clear();
    }
}

QString MemorySink::open()
{
    body_.clear();
    return {};
}

bool MemorySink::write(const char* data, std::size_t size)
{
    body_.append(data, static_cast<int>(size));
    feed_validators(data, size);
    return true;
}

StreamResult stream(const QString& url, const HttpOptions& options, Sink& sink, const StreamCallbacks& callbacks)
{
    StreamResult outcome;
    bool opened = false;
    bool cancelled = false;
    bool too_large = false;
    QString sink_error;
    qint64 done = 0;
    const auto stop_requested = [&options] { return options.stop_flag != nullptr && options.stop_flag->load(); };
    const auto ended = [&outcome](StreamEnding ending, const QString& error = QString()) {
        outcome.ending = ending;
        outcome.error = error;
        return outcome;
    };
    if (stop_requested())
        return ended(StreamEnding::Cancelled);
    const auto open = [&](const HttpResult& headers) {
        opened = true;
        if (callbacks.on_headers)
            callbacks.on_headers(headers);
        sink_error = sink.open();
    };
    outcome.http = get_streamed(url, options, open, [&](const char* data, std::size_t size) {
        if (stop_requested()) {
            cancelled = true;
            return false;
        }
        if (!sink_error.isEmpty())
            return false;
        if (callbacks.max_bytes > 0 && done + static_cast<qint64>(size) > callbacks.max_bytes) {
            too_large = true;
            return false;
        }
        if (!sink.write(data, size)) {
            sink_error = sink.finish();
            return false;
        }
        done += static_cast<qint64>(size);
        if (callbacks.on_progress)
            callbacks.on_progress(done);
        return true;
    });
    if (outcome.http.stopped && stop_requested())
        cancelled = true;
    if (too_large) {
        outcome.http.ok = false;
        outcome.http.error = QStringLiteral("The server sent more than the %1 bytes expected").arg(callbacks.max_bytes);
    }

    if (!cancelled && !too_large && sink_error.isEmpty() && outcome.http.ok) {
        if (!opened)
            open(outcome.http);
        if (sink_error.isEmpty())
            sink_error = sink.finish();
        if (sink_error.isEmpty()) {
            QString invalid;
            for (Validator* validator : sink.validators()) {
                const QString verdict = validator->judge();
                if (invalid.isEmpty())
                    invalid = verdict;
            }
            if (!invalid.isEmpty()) {
                sink.abort();
                return ended(StreamEnding::Refused, invalid);
            }
            const QString not_committed = sink.commit();
            return not_committed.isEmpty() ? ended(StreamEnding::Committed)
                                           : ended(StreamEnding::NotCommitted, not_committed);
        }
    }
    sink.abort();
    if (cancelled)
        return ended(StreamEnding::Cancelled);
    if (too_large)
        return ended(StreamEnding::TooLarge);
    if (!sink_error.isEmpty())
        return ended(StreamEnding::SinkFailed, sink_error);
    return ended(StreamEnding::Failed);
}

MemoryBody fetch_into_memory(const QString& url, const HttpOptions& options, qint64 max_bytes)
{
    MemorySink sink;
    StreamCallbacks callbacks;
    callbacks.max_bytes = max_bytes;
    const StreamResult outcome = stream(url, options, sink, callbacks);
    MemoryBody fetched;
    fetched.http = outcome.http;
    switch (outcome.ending) {
    case StreamEnding::Committed:
        fetched.ending = MemoryBody::Ending::Complete;
        fetched.body = sink.body();
        break;
    case StreamEnding::TooLarge:
        fetched.ending = MemoryBody::Ending::TooLarge;
        break;
    case StreamEnding::Cancelled:
        fetched.ending = MemoryBody::Ending::Cancelled;
        break;
    case StreamEnding::Failed:
        fetched.ending = MemoryBody::Ending::Failed;
        break;
    // Memory takes every byte and no validator judges here; should either fail, the body is not had.
    case StreamEnding::SinkFailed:
    case StreamEnding::Refused:
    case StreamEnding::NotCommitted:
        fetched.ending = MemoryBody::Ending::Failed;
        fetched.http.ok = false;
        fetched.http.error = outcome.error;
        break;
    }
    return fetched;
}

}  // namespace net
