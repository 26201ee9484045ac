// The download task: net::get_streamed into a file, SHA-256 through OpenSSL EVP in the same pass.
#include "workers/update_download_worker.h"

#include "logging.h"
#include "net/http_client.h"
#include "write_fully.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMaxChunkSize = 65536;
constexpr double kSampleInterval = 0.5;  // seconds

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

QString hex_digest(EVP_MD_CTX* ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1)
        throw std::runtime_error("SHA-256 digest could not be finished");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

// Writes and hashes the body on a thread of its own, so that the receiving thread goes back to the
// socket at once: with hashing inline, each chunk's SHA-256 delays the next read, and the transfer
// runs measurably slower than curl alone. Chunks are gathered into batches of kBatchSize bytes
// before they change threads (a hand-over per 16 KiB TLS record cost more than it saved), and at
// most kQueueSlots batches wait, so memory stays flat. Order is kept: file and digest see exactly
// the bytes received, in one pass.
class HashingWriter {
public:
    HashingWriter(QFile& file, EVP_MD_CTX* digest) : file_(file), digest_(digest), thread_([this] { loop(); })
    {
        batch_.reserve(kBatchSize);
    }
    ~HashingWriter() { stop(); }
    HashingWriter(const HashingWriter&) = delete;
    HashingWriter& operator=(const HashingWriter&) = delete;

    // Takes a copy of the chunk. False once a write has failed (finish() then gives the text).
    bool push(const char* data, std::size_t size)
    {
        batch_.insert(batch_.end(), data, data + size);
        return batch_.size() < kBatchSize || hand_over();
    }

    // Waits until everything pushed is written and hashed; returns the write failure's text, if any.
    QString finish()
    {
        if (!batch_.empty())
            hand_over();
        stop();
        return error_;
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
            const QString write_error = write_fully(file_, buffer.data(), static_cast<qint64>(buffer.size()));
            const bool written = write_error.isEmpty();
            if (written)
                EVP_DigestUpdate(digest_, buffer.data(), buffer.size());
            std::lock_guard<std::mutex> lock(mutex_);
            if (!written) {
                error_ = write_error;
                failed_ = true;
                queue_.clear();
            }
            spare_.push_back(std::move(buffer));
            not_full_.notify_one();
            if (failed_)
                return;
        }
    }

    QFile& file_;
    EVP_MD_CTX* digest_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<std::vector<char>> queue_;
    std::vector<std::vector<char>> spare_;
    std::vector<char> batch_;  // filled by the receiving thread only
    bool closing_ = false;
    bool failed_ = false;
    QString error_;
    std::thread thread_;  // last: starts once everything above is initialised
};

bool is_plain_http(const QString& url)
{
    return url.trimmed().startsWith(QLatin1String("http:"), Qt::CaseInsensitive);
}

}  // namespace

QString update_download_file_name(const QString& update_url)
{
    const int cut = std::max(update_url.lastIndexOf(QLatin1Char('/')), update_url.lastIndexOf(QLatin1Char('\\')));
    const QString name = update_url.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("update.zip");
    return name;
}

ProgressRecord make_progress_record(qint64 done, qint64 total, double smoothed_bits_per_second)
{
    ProgressRecord record;
    // Not clamped at 100, only to what an int holds (a size far below the real one can exceed it).
    record.percent = total > 0 ? static_cast<int>(std::min((static_cast<double>(done) / static_cast<double>(total)) * 100.0,
                                                           static_cast<double>(std::numeric_limits<int>::max())))
                               : -1;
    record.speed = smoothed_bits_per_second / 1048576.0;
    record.eta = (smoothed_bits_per_second > 0 && total > 0)
        ? (static_cast<double>(total - done) * 8.0) / smoothed_bits_per_second
        : std::numeric_limits<double>::infinity();
    return record;
}

double smooth_speed(double smoothed_bits_per_second, double instant_bits_per_second)
{
    if (!(smoothed_bits_per_second > 0))
        return instant_bits_per_second;
    return 0.1 * instant_bits_per_second + 0.9 * smoothed_bits_per_second;
}

UpdateDownloadWorker::UpdateDownloadWorker(const QString& update_url, const QString& download_path,
                                           const std::optional<QString>& expected_checksum,
                                           const std::optional<qint64>& expected_size, int timeout_seconds)
    : signals(new WorkerSignals),
      update_url(update_url),
      download_path(download_path),
      expected_checksum(expected_checksum),
      expected_size(expected_size),
      timeout_seconds(timeout_seconds)
{
    setAutoDelete(false);
}

UpdateDownloadWorker::~UpdateDownloadWorker()
{
    // A task that never ran still owns its signal object; a run has already handed it to deleteLater.
    if (!ran_.load())
        signals->deleteLater();
}

void UpdateDownloadWorker::cancel()
{
    _is_cancelled.store(true);
    LOG_WARNING(QStringLiteral("Update download/extraction cancel requested."));
}

void UpdateDownloadWorker::cleanup_partial_download()
{
    const QFileInfo info(download_path);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(download_path);
    // QFile::remove never removes a folder: a folder here is reported, not deleted.
    if (file.remove())
        LOG_INFO(QStringLiteral("Removed partial download file: %1").arg(download_path));
    else
        LOG_ERROR(QStringLiteral("Could not remove partial download file '%1': %2").arg(download_path, file.errorString()));
}

void UpdateDownloadWorker::run()
{
    ran_.store(true);
    bool digest_taken = false;
    LOG_INFO(QStringLiteral("Starting download from: %1 -> %2").arg(update_url, download_path));
    Q_EMIT signals->result(QVariant(QStringLiteral("download_start")));

    const auto report = [this](const QString& type, const QString& message) { Q_EMIT signals->error(type, message); };
    try {
        const bool has_checksum = expected_checksum.has_value() && !expected_checksum->isEmpty();
        net::HttpOptions options;
        options.timeout_seconds = timeout_seconds;
        options.max_chunk_size = kMaxChunkSize;
        options.https_only = !has_checksum;
        options.stop_flag = &_is_cancelled;  // a cancel also ends a stalled transfer

        QFile file(download_path);
        std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 digest could not be started");

        qint64 total = 0;
        qint64 done = 0;
        double last_time = 0;
        qint64 last_bytes = 0;
        double smoothed = 0;
        bool prepared = false;
        std::unique_ptr<HashingWriter> writer;  // declared after file and digest: stopped before them
        QString file_error;       // set when the folder or the file could not be made or written
        bool cancel_noticed = false;

        // Steps taken once the answer is known to carry the body: total, sampling state, folder, file.
        const auto prepare = [&](const net::HttpResult& headers) {
            prepared = true;
            total = expected_size.has_value() ? *expected_size : headers.content_length.value_or(0);
            done = 0;
            last_time = now_seconds();
            last_bytes = 0;
            smoothed = 0;
            const QString folder = QFileInfo(download_path).absolutePath();
            if (!QDir().mkpath(folder)) {
                file_error = QStringLiteral("Cannot create folder '%1'").arg(folder);
                return;
            }
            // A link already under the archive's name would carry the download outside the game
            // directory: the link itself goes, and a file of our own takes its place.
            if (QFileInfo(download_path).isSymLink())
                QFile::remove(download_path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                file_error = file.errorString();
                return;
            }
            writer = std::make_unique<HashingWriter>(file, digest.get());
        };

        const auto on_chunk = [&](const char* data, std::size_t size) -> bool {
            if (_is_cancelled.load()) {
                cancel_noticed = true;
                return false;
            }
            if (!file_error.isEmpty())
                return false;
            if (!writer->push(data, size)) {
                file_error = writer->finish();
                return false;
            }
            done += static_cast<qint64>(size);

            const double now = now_seconds();
            if (now - last_time > kSampleInterval) {
                const double instant = static_cast<double>(done - last_bytes) * 8.0 / (now - last_time);
                smoothed = smooth_speed(smoothed, instant);
                Q_EMIT signals->detailed_progress(make_progress_record(done, total, smoothed));
                last_time = now;
                last_bytes = done;
            }
            return true;
        };

        // Without a checksum the client refuses plain http itself, for redirects too; a plain http
        // URL is turned away here already, with the reason spelled out.
        net::HttpResult result;
        if (!has_checksum && is_plain_http(update_url)) {
            result.error = QStringLiteral("Refusing to download the update over unencrypted http without a checksum "
                                          "to verify it: %1").arg(update_url);
        } else {
            result = net::get_streamed(update_url, options, prepare, on_chunk);
        }

        if (cancel_noticed || (result.stopped && _is_cancelled.load())) {
            report(QStringLiteral("Cancelled"), QStringLiteral("Download cancelled by user."));
        } else if (!file_error.isEmpty()) {
            report(QStringLiteral("File Error"), QStringLiteral("Cannot write to disk: %1").arg(file_error));
        } else if (!result.ok) {
            report(QStringLiteral("Download Error"), result.error);
        } else {
            if (!prepared)
                prepare(result);
            if (file_error.isEmpty())
                file_error = writer->finish();
            if (!file_error.isEmpty()) {
                report(QStringLiteral("File Error"), QStringLiteral("Cannot write to disk: %1").arg(file_error));
            } else {
                file.close();
                if (file.error() != QFileDevice::NoError) {
                    report(QStringLiteral("File Error"), QStringLiteral("Cannot write to disk: %1").arg(file.errorString()));
                } else {
                    const QString actual = hex_digest(digest.get());
                    digest_taken = true;
                    if (has_checksum && expected_checksum->toLower() != actual)
                        report(QStringLiteral("Checksum Error"), QStringLiteral("File verification failed."));
                    else
                        Q_EMIT signals->result(QVariant(QStringLiteral("download_complete")));
                }
            }
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromLocal8Bit(e.what());
        LOG_CRITICAL(QStringLiteral("Unexpected error during download: %1").arg(text));
        report(QStringLiteral("Unexpected Error"), text);
    }

    if (_is_cancelled.load() || !digest_taken)
        cleanup_partial_download();
    Q_EMIT signals->finished();
    // Released on its own (UI) thread once the emissions queued before have been delivered.
    signals->deleteLater();
}
