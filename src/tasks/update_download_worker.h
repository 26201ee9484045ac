// The task that streams the update archive to disk, hashing it on the way and reporting smoothed progress.
#pragma once

#include "install/kept_download.h"
#include "net/sink.h"
#include "release/fetch_bounds.h"
#include "tasks/progress_meter.h"
#include "tasks/worker_task.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class DownloadSignals : public TransferSignals {
    Q_OBJECT
public:
    using TransferSignals::TransferSignals;

Q_SIGNALS:
    // First, before any request.
    void started();
    // The archive is whole, verified, and under its own name.
    void completed();
};

// Reports through `signals`: started, detailed_progress at most every 0.5 s, then completed or one
// error, and finished last. With an expected size above 0, a body that runs past it is refused at
// its first byte beyond (FailureKind::Download).
//
// Ownership: the task does not delete itself (autoDelete is off). The window holds it in a
// std::shared_ptr as its current update task and keeps it while it may still call cancel(); the pool
// only runs it. The signal object follows WorkerTask's rule.
//
// The body never streams under download_path: it takes that name only once whole and verified by
// its SHA-256. A body the checksum refuses is removed (with what would continue it), so a refused
// archive never lies in the game folder under its own name.
//
// Resumable (the window's downloads): the body goes to a hidden part in the same folder and is
// renamed to download_path once verified. A cut or cancelled transfer keeps the part, with a record
// of the archive and the server's validators (install/kept_download.h); the next run for the same
// archive hashes the kept bytes and asks for the rest with If-Range. Whatever the server then
// answers that is not exactly the rest starts the download again from byte 0; the SHA-256 of the
// whole file decides as before.
//
// Before any byte of the body is fetched, the bytes still to come plus the unpacked size (when
// known) plus a margin must fit on the volume, else (FailureKind::DiskSpace, "Not enough disk space: ...").
//
// An archive fetched over plain http (directly or by a redirect) is refused unless the update
// record carries a checksum to verify it: without one, nothing would vouch for the code it holds.
//
// Mirrors: when the request to one URL fails or stalls (no byte for 15 s while another URL
// follows), the download moves on to the next, main URL first, continuing from the kept bytes by the
// same resume rules; each move is logged and reported (TransferSignals::mirror_tried). At most
// release::MAX_ARCHIVE_MIRRORS mirrors are tried (see archive_urls). When every URL fails, the last
// failure is reported. A body that arrived whole is never fetched again elsewhere: its SHA-256 decides.
class UpdateDownloadWorker : public WorkerTaskWith<DownloadSignals> {
public:
    UpdateDownloadWorker(const QString& update_url, const QString& download_path,
                         const std::optional<QString>& expected_checksum = std::nullopt,
                         const std::optional<qint64>& expected_size = std::nullopt,
                         int timeout_seconds = release::ARCHIVE_STALL_SECONDS);

    // Removes the file at download_path (never a folder), logging what happened.
    void cleanup_partial_download();

    // Set before the task starts.
    void set_resumable(bool resumable) { resumable_ = resumable; }
    void set_unpacked_size(const std::optional<qint64>& bytes) { unpacked_size_ = bytes; }
    // Further URLs of the same archive, tried in order after update_url.
    void set_mirrors(const QStringList& mirrors) { mirrors_ = mirrors; }

protected:
    void work() override;
    void clean_up() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;

private:
    bool has_checksum() const { return expected_checksum.has_value() && !expected_checksum->isEmpty(); }
    // The archive's URLs in the order they are tried, without those it must not be fetched from.
    QStringList usable_urls() const;
    // The body from `urls` in turn, continuing from the `kept` bytes `kept_record` describes.
    net::StreamResult fetch_from(const QStringList& urls, qint64 kept, KeptDownload kept_record);
    // One request to `url`: from `kept` bytes of the part on (0: from the start), waiting at most
    // `wait` seconds for data. Returns its outcome.
    net::StreamResult fetch(const QString& url, qint64 kept, const QByteArray& validator, int wait);
    // The verified body takes the archive's name, a refused one goes; then `completed` or the error.
    void finish(const net::StreamResult& outcome);
    // False (with the error emitted) when the volume cannot take what is still to come.
    bool room_for(qint64 still_to_fetch);
    // Removes the file at `path` (never a folder), logging what happened.
    void remove_partial(const QString& path);
    // Renames the finished body to download_path. An error text, or empty.
    QString take_archive_name();
    // Logs that the checksum refused the body; resuming, the part goes with the record that would
    // continue it (a temporary body goes in clean_up()).
    void remove_refused_body();

    const QString update_url;
    const QString download_path;
    const std::optional<QString> expected_checksum;
    const std::optional<qint64> expected_size;
    const int timeout_seconds;

    bool verified_ = false;  // the whole body passed its checksum and took the archive's name
    QString body_path_;      // where the body streams: the kept part, or a temporary name beside the archive
    bool resumable_ = false;
    std::optional<qint64> unpacked_size_;
    QStringList mirrors_;
};
