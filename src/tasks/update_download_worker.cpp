// The download task: the archive streamed into a file sink, its SHA-256 validated in the same pass.
#include "tasks/update_download_worker.h"

#include "core/digest.h"
#include "core/logging.h"
#include "core/paths.h"
#include "install/kept_download.h"
#include "net/sink.h"
#include "net/url_rule.h"
#include "platform/safe_files.h"
#include "release/messages.h"
#include "tasks/disk_room.h"
#include "tasks/mirrors.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t kMaxChunkSize = 65536;
// The answer's headers showed that the volume cannot take the body; nothing of it is fetched.
struct NoRoom {};

// Feeds the first `count` bytes of the kept part to the digest, so that the whole file's SHA-256
// comes out of one pass over the new bytes. False when they cannot be read or the run is cancelled.
bool hash_kept_bytes(const QString& path, qint64 count, net::DigestValidator& digest, const WorkerTask& task)
{
    // Checked as a file of its own just before; opened without following a link or waiting on a FIFO
    // all the same, in case something else took its name meanwhile.
    QFile file;
    if (!platform::open_regular_file(path, file).isEmpty())
        return false;
    std::vector<char> buffer(1 << 20);
    const FileHashing hashed = hash_file(
        file, buffer,
        [&digest](const char* data, std::size_t size) {
            digest.add(data, size);
            return true;
        },
        count, [&task] { return task.is_cancelled(); });
    return hashed.ending == FileHashing::Ending::End && hashed.bytes == count;
}

}  // namespace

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
    fail(FailureKind::Unexpected, text);
}

void UpdateDownloadWorker::clean_up()
{
    if (is_cancelled() || !verified_)
        cleanup_partial_download();
    // Without resuming, the body's temporary name has no use past this run.
    if (!resumable_ && !body_path_.isEmpty())
        remove_partial(body_path_);
}

void UpdateDownloadWorker::cleanup_partial_download()
{
    remove_partial(download_path);
}

void UpdateDownloadWorker::remove_partial(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(path);
    // QFile::remove never removes a folder: a folder here is reported, not deleted.
    if (file.remove())
        LOG_INFO(QStringLiteral("Removed partial download file: %1").arg(path));
    else
        LOG_ERROR(QStringLiteral("Could not remove partial download file '%1': %2").arg(path, file.errorString()));
}

QString UpdateDownloadWorker::take_archive_name()
{
    platform::FolderBeneath folder;
    QString error = folder.open(QFileInfo(download_path).absolutePath(), {}, false);
    // Replaces whatever stands under the archive's name as an entry: a link there is replaced, never followed.
    if (error.isEmpty())
        error = folder.rename(QFileInfo(body_path_).fileName(), QFileInfo(download_path).fileName());
    return error;
}

void UpdateDownloadWorker::remove_refused_body()
{
    LOG_WARNING(QStringLiteral("The downloaded archive failed verification; removing its bytes: %1").arg(body_path_));
    // A temporary body goes in clean_up() as after any run; a kept part goes here, with its record.
    if (resumable_)
        discard_kept_download(QFileInfo(download_path).absolutePath());
}

bool UpdateDownloadWorker::room_for(qint64 still_to_fetch)
{
    const QString shortfall = space_shortfall(QFileInfo(download_path).absolutePath(),
                                              std::max<qint64>(0, still_to_fetch) + unpacked_size_.value_or(0));
    if (shortfall.isEmpty())
        return true;
    fail(FailureKind::DiskSpace, shortfall);
    return false;
}

net::StreamResult UpdateDownloadWorker::fetch(const QString& url, qint64 kept, const QByteArray& validator, int wait)
{
    const QString folder = QFileInfo(download_path).absolutePath();
    net::FileSink sink(body_path_, kept > 0 ? net::FileSink::Policy::Append : net::FileSink::Policy::InPlace,
                       net::FileSink::Writer::Background);
    net::DigestValidator digest(Digest::Algorithm::Sha256, expected_checksum);
    sink.add_validator(&digest);
    if (kept > 0 && !hash_kept_bytes(body_path_, kept, digest, *this)) {
        if (is_cancelled()) {
            net::StreamResult cancelled;
            cancelled.ending = net::StreamEnding::Cancelled;
            return cancelled;
        }
        LOG_WARNING(QStringLiteral("Cannot read the kept part of the download; starting from the beginning"));
        discard_kept_download(folder);
        return fetch(url, 0, QByteArray(), wait);
    }

    net::HttpOptions options = request_options(wait);
    options.max_chunk_size = kMaxChunkSize;
    options.https_only = !net::plain_http_allowed(has_checksum());
    if (kept > 0)
        options.resume = net::HttpOptions::Resume{kept, validator, expected_size.value_or(0) > 0 ? *expected_size : -1};

    ProgressMeter meter;
    qint64 offset = 0;  // bytes of the file before this answer's first byte
    net::StreamCallbacks callbacks;
    callbacks.on_headers = [&](const net::HttpResult& headers) {
        const bool continuing = kept > 0 && headers.partial;
        if (kept > 0 && !continuing) {
            LOG_INFO(QStringLiteral("The server sent the whole archive again; downloading it from the beginning"));
            sink.set_policy(net::FileSink::Policy::InPlace);
            digest.restart();
        }
        offset = continuing ? kept : 0;
        // The manifest's size is the archive's: not a byte more is taken.
        if (expected_size.has_value() && *expected_size > 0)
            callbacks.max_bytes = *expected_size - offset;
        const qint64 total = expected_size.has_value() ? *expected_size
                                                       : (headers.content_length ? *headers.content_length + offset : 0);
        // With a size from the update record the room was judged before the request.
        if (!expected_size.has_value() && total > 0 && !room_for(total - offset))
            throw NoRoom{};
        if (resumable_ && !continuing)
            write_kept_download(folder, KeptDownload{update_url, expected_checksum.value_or(QString()), expected_size,
                                                     headers.etag, headers.last_modified});
        meter.start(total, offset);
    };
    callbacks.on_progress = [&](qint64 done) {
        if (const std::optional<ProgressRecord> record = meter.sample(offset + done))
            Q_EMIT signals->detailed_progress(*record);
    };
    // NoRoom from on_headers passes through: the download ends without another URL.
    return net::stream(url, options, sink, callbacks);
}

QStringList UpdateDownloadWorker::usable_urls() const
{
    // Without a checksum the client refuses plain http itself, for redirects too; a plain http
    // URL is turned away here already, with the reason spelled out.
    QStringList urls;
    for (const QString& url : archive_urls(update_url, mirrors_)) {
        const QString refused = refused_url(url, has_checksum());
        if (refused.isEmpty())
            urls << url;
        else if (url != update_url)
            LOG_WARNING(QStringLiteral("Skipping mirror: %1").arg(refused));
        else
            LOG_WARNING(QStringLiteral("Skipping the main URL: %1").arg(refused));
    }
    return urls;
}

net::StreamResult UpdateDownloadWorker::fetch_from(const QStringList& urls, qint64 kept, KeptDownload kept_record)
{
    const QString folder = QFileInfo(download_path).absolutePath();
    int current = 0;
    bool first = true;
    return fetch_in_turn(*signals, urls, current, timeout_seconds, [&](const QString& url, int wait) {
        // Another URL continues from what the one before left, by the same resume rules.
        if (!first) {
            kept_record = KeptDownload();
            kept = resumable_ ? usable_kept_bytes(folder, update_url, expected_checksum, expected_size, &kept_record) : 0;
        }
        first = false;
        if (kept > 0)
            LOG_INFO(QStringLiteral("Resuming the download at byte %1 of %2").arg(kept).arg(expected_size.value_or(0)));
        net::StreamResult outcome = fetch(url, kept, kept_record.validator(), wait);
        if (kept > 0 && outcome.http.range_ignored && !is_cancelled()) {
            LOG_INFO(QStringLiteral("The server did not continue the kept download (%1); downloading it from the beginning")
                         .arg(outcome.http.error));
            discard_kept_download(folder);
            outcome = fetch(url, 0, QByteArray(), wait);
        }
        return outcome;
    });
}

void UpdateDownloadWorker::work()
{
    LOG_INFO(QStringLiteral("Starting download from: %1 -> %2").arg(update_url, download_path));
    Q_EMIT signals->started();
    const QStringList urls = usable_urls();
    if (urls.isEmpty()) {
        fail(FailureKind::Download, refused_url(update_url, has_checksum()));
        return;
    }

    const QString folder = QFileInfo(download_path).absolutePath();
    // The body never streams under the archive's name: only a verified one takes it at the end.
    body_path_ = resumable_ ? kept_part_path(folder) : path_join(folder, new_temporary_name());
    KeptDownload kept_record;
    const qint64 kept = resumable_ ? usable_kept_bytes(folder, update_url, expected_checksum, expected_size, &kept_record) : 0;
    if (expected_size.has_value() && *expected_size > 0 && !room_for(*expected_size - kept))
        return;
    net::StreamResult outcome;
    try {
        outcome = fetch_from(urls, kept, kept_record);
    } catch (const NoRoom&) {
        // room_for has reported it.
        return;
    }
    finish(outcome);
}

void UpdateDownloadWorker::finish(const net::StreamResult& outcome)
{
    if (outcome.ok()) {
        // The body is whole and verified: it takes the archive's name, and nothing is kept for a later run.
        if (resumable_)
            QFile::remove(kept_record_path(QFileInfo(download_path).absolutePath()));
        const QString error = take_archive_name();
        if (!error.isEmpty()) {
            QFile::remove(body_path_);
            fail(FailureKind::File, QStringLiteral("Cannot write to disk: %1").arg(error));
            return;
        }
    } else if (outcome.ending == net::StreamEnding::Refused) {
        // Refused bytes never take the archive's name, and are not kept to continue from.
        remove_refused_body();
    }
    verified_ = outcome.ok();
    switch (outcome.ending) {
    case net::StreamEnding::Committed:
        Q_EMIT signals->completed();
        break;
    case net::StreamEnding::Cancelled:
        fail(FailureKind::Cancelled, QStringLiteral("Download cancelled by user."));
        break;
    case net::StreamEnding::SinkFailed:
    case net::StreamEnding::NotCommitted:
        fail(FailureKind::File, QStringLiteral("Cannot write to disk: %1").arg(outcome.error));
        break;
    case net::StreamEnding::Failed:
    case net::StreamEnding::TooLarge:
        fail(FailureKind::Download, outcome.http.error);
        break;
    case net::StreamEnding::Refused:
        fail(FailureKind::Checksum, release::message_text(release::Message::VerificationFailed));
        break;
    }
}
