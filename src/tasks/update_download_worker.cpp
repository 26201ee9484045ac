// The download task: the archive streamed into a file sink, its SHA-256 validated in the same pass.
#include "tasks/update_download_worker.h"

#include "core/logging.h"
#include "net/sink.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

constexpr std::size_t kMaxChunkSize = 65536;
constexpr double kSampleInterval = 0.5;  // seconds

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_plain_http(const QString& url)
{
    return url.trimmed().startsWith(QLatin1String("http:"), Qt::CaseInsensitive);
}

}  // namespace

ProgressRecord make_progress_record(qint64 done, qint64 total, double smoothed_bits_per_second)
{
    ProgressRecord record;
    // A body that outgrows its announced total (a Content-Length that counts the compressed bytes,
    // say) shows as complete, never beyond 100% with a time remaining below zero.
    record.percent = total > 0 ? static_cast<int>(std::min((static_cast<double>(done) / static_cast<double>(total)) * 100.0, 100.0))
                               : -1;
    record.speed = smoothed_bits_per_second / 1048576.0;
    record.eta = (smoothed_bits_per_second > 0 && total > 0)
        ? (static_cast<double>(std::max<qint64>(total - done, 0)) * 8.0) / smoothed_bits_per_second
        : std::numeric_limits<double>::infinity();
    return record;
}

double smooth_speed(double smoothed_bits_per_second, double instant_bits_per_second)
{
    if (!(smoothed_bits_per_second > 0))
        return instant_bits_per_second;
    return 0.1 * instant_bits_per_second + 0.9 * smoothed_bits_per_second;
}

void ProgressMeter::start(qint64 total)
{
    total_ = total;
    last_time_ = now_seconds();
}

std::optional<ProgressRecord> ProgressMeter::sample(qint64 done)
{
    const double now = now_seconds();
    if (!(now - last_time_ > kSampleInterval))
        return std::nullopt;
    const double instant = static_cast<double>(done - last_bytes_) * 8.0 / (now - last_time_);
    smoothed_ = smooth_speed(smoothed_, instant);
    last_time_ = now;
    last_bytes_ = done;
    return make_progress_record(done, total_, smoothed_);
}

UpdateDownloadWorker::UpdateDownloadWorker(const QString& update_url, const QString& download_path,
                                           const std::optional<QString>& expected_checksum,
                                           const std::optional<qint64>& expected_size, int timeout_seconds)
    : update_url(update_url),
      download_path(download_path),
      expected_checksum(expected_checksum),
      expected_size(expected_size),
      timeout_seconds(timeout_seconds)
{
}

void UpdateDownloadWorker::log_cancel_request()
{
    LOG_WARNING(QStringLiteral("Update download/extraction cancel requested."));
}

void UpdateDownloadWorker::report_unexpected(const QString& text)
{
    LOG_CRITICAL(QStringLiteral("Unexpected error during download: %1").arg(text));
    fail(QStringLiteral("Unexpected Error"), text);
}

void UpdateDownloadWorker::clean_up()
{
    if (is_cancelled() || !verified_)
        cleanup_partial_download();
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

void UpdateDownloadWorker::work()
{
    LOG_INFO(QStringLiteral("Starting download from: %1 -> %2").arg(update_url, download_path));
    Q_EMIT signals->result(QVariant(QStringLiteral("download_start")));

    // Without a checksum the client refuses plain http itself, for redirects too; a plain http
    // URL is turned away here already, with the reason spelled out.
    const bool has_checksum = expected_checksum.has_value() && !expected_checksum->isEmpty();
    if (!has_checksum && is_plain_http(update_url)) {
        fail(QStringLiteral("Download Error"),
             QStringLiteral("Refusing to download the update over unencrypted http without a checksum to verify it: %1")
                 .arg(update_url));
        return;
    }

    net::FileSink sink(download_path, net::FileSink::Policy::InPlace, net::FileSink::Writer::Background);
    net::DigestValidator digest(net::Digest::Algorithm::Sha256, expected_checksum);
    sink.add_validator(&digest);

    net::HttpOptions options = request_options(timeout_seconds);
    options.max_chunk_size = kMaxChunkSize;
    options.https_only = !has_checksum;

    ProgressMeter meter;
    net::StreamCallbacks callbacks;
    // The manifest's size is the archive's: not a byte more is taken.
    if (expected_size && *expected_size > 0)
        callbacks.max_bytes = *expected_size;
    callbacks.on_headers = [&](const net::HttpResult& headers) {
        meter.start(expected_size.has_value() ? *expected_size : headers.content_length.value_or(0));
    };
    callbacks.on_progress = [&](qint64 done) {
        if (const std::optional<ProgressRecord> record = meter.sample(done))
            Q_EMIT signals->detailed_progress(*record);
    };

    const net::StreamResult outcome = net::stream(update_url, options, sink, callbacks);
    verified_ = outcome.complete;
    if (outcome.cancelled)
        fail(QStringLiteral("Cancelled"), QStringLiteral("Download cancelled by user."));
    else if (!outcome.sink_error.isEmpty())
        fail(QStringLiteral("File Error"), QStringLiteral("Cannot write to disk: %1").arg(outcome.sink_error));
    else if (!outcome.http.ok)
        fail(QStringLiteral("Download Error"), outcome.http.error);
    else if (!outcome.invalid.isEmpty())
        fail(QStringLiteral("Checksum Error"), QStringLiteral("File verification failed."));
    else
        Q_EMIT signals->result(QVariant(QStringLiteral("download_complete")));
}
