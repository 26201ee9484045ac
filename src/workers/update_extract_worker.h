// The task that unpacks the downloaded update archive into the game directory.
#pragma once

#include "workers/worker_signals.h"

#include <QRunnable>
#include <QString>
#include <QStringList>

#include <atomic>

// Where a member named `member_name` (already decoded to text) lands below the extraction folder:
// the relative path components, or an empty list for the folder itself. The name ends at its first
// NUL; slash and backslash both separate; a leading drive letter or UNC prefix, empty components,
// "." and ".." are dropped; with `windows_rules`, the characters Windows reserves become "_" and
// trailing dots go. Nothing this returns can climb out of the folder.
QStringList extract_member_components(const QString& member_name, bool windows_rules);

// Reports through `signals`: result("extract_start"), progress per member, then result("extract_complete")
// or one error, and finished last. The archive file is removed at the end whatever the outcome.
//
// Ownership: like UpdateDownloadWorker, the task does not delete itself (autoDelete is off); the
// window holds it in a std::shared_ptr as its current update task, so cancel() stays valid after the
// pool has run it. `signals` belongs to the constructing (UI) thread and is released there, through
// deleteLater, after the run's last emission.
class UpdateExtractWorker : public CancellableTask {
public:
    UpdateExtractWorker(const QString& zip_path, const QString& extract_dir);
    ~UpdateExtractWorker() override;

    void run() override;
    // Called on the UI thread; the run notices it before its next member.
    void cancel() override;
    void cleanup_zip_file();

    WorkerSignals* signals;
    const QString zip_path;
    const QString extract_dir;
    std::atomic<bool> _is_cancelled{false};

private:
    std::atomic<bool> ran_{false};
};
