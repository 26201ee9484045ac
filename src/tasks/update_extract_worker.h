// The task that unpacks the downloaded update archive into the game directory.
#pragma once

#include "tasks/worker_task.h"

#include <QString>

// Reports through `signals`: result("extract_start"), progress per member, then result("extract_complete")
// or one error, and finished last. The archive file is removed at the end whatever the outcome.
//
// Ownership: like UpdateDownloadWorker, the task does not delete itself (autoDelete is off); the
// window holds it in a std::shared_ptr as its current update task, so cancel() stays valid after the
// pool has run it. The signal object follows WorkerTask's rule.
class UpdateExtractWorker : public WorkerTask {
public:
    UpdateExtractWorker(const QString& zip_path, const QString& extract_dir);

    void cleanup_zip_file();

protected:
    void work() override;
    void clean_up() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;

private:
    const QString zip_path;
    const QString extract_dir;
};
