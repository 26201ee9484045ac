// The task that streams the update archive to disk, hashing it on the way and reporting smoothed progress.
#pragma once

#include "workers/worker_signals.h"

#include <QRunnable>
#include <QString>

#include <atomic>
#include <optional>

// The archive's file name in the game directory: the text after the last "/" or "\" of the whole
// URL (a query or fragment stays part of it); "update.zip" when that text is empty, "." or ".."
// (which would name the game directory itself or its parent).
QString update_download_file_name(const QString& update_url);

// The progress record for `done` of `total` bytes (total 0: unknown) at a smoothed speed in bits
// per second. Percent is (done / total) * 100 in double precision, truncated, not clamped.
ProgressRecord make_progress_record(qint64 done, qint64 total, double smoothed_bits_per_second);
// One tenth new, nine tenths old; the first sample (nothing smoothed yet) is taken as it is.
double smooth_speed(double smoothed_bits_per_second, double instant_bits_per_second);

// Reports through `signals`: result("download_start"), detailed_progress at most every 0.5 s, then
// result("download_complete") or one error, and finished last.
//
// Ownership: the task does not delete itself (autoDelete is off). The window holds it in a
// std::shared_ptr as its current update task and keeps it while it may still call cancel(); the pool
// only runs it. `signals` is created on the constructing (UI) thread and released there through
// deleteLater after the run's last emission, so every queued emission is delivered first.
//
// An archive fetched over plain http (directly or by a redirect) is refused unless the update
// record carries a checksum to verify it: without one, nothing would vouch for the code it holds.
class UpdateDownloadWorker : public CancellableTask {
public:
    UpdateDownloadWorker(const QString& update_url, const QString& download_path,
                         const std::optional<QString>& expected_checksum = std::nullopt,
                         const std::optional<qint64>& expected_size = std::nullopt, int timeout_seconds = 30);
    ~UpdateDownloadWorker() override;

    void run() override;
    // Called on the UI thread; the run notices it before writing its next chunk and at its end.
    void cancel() override;
    // Removes the file at download_path (never a folder), logging what happened.
    void cleanup_partial_download();

    WorkerSignals* signals;
    const QString update_url;
    const QString download_path;
    const std::optional<QString> expected_checksum;
    const std::optional<qint64> expected_size;
    const int timeout_seconds;
    std::atomic<bool> _is_cancelled{false};

private:
    std::atomic<bool> ran_{false};
};
