// The manifest check task: fetches the manifest over https and reports what it says.
#pragma once

#include "workers/worker_task.h"

#include <QString>

// Reports through `signals`: server_data, the image URLs and update_info, or one error pair;
// finished last. The pool deletes the task once it has run (autoDelete is on).
class CheckForUpdatesWorker : public WorkerTask {
public:
    // Construct on the UI thread: the signal object belongs to the constructing thread.
    explicit CheckForUpdatesWorker(const QString& server_url, int timeout_seconds = 15);

    const QString server_url;
    const int timeout_seconds;

protected:
    void work() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;
};

using release::update_record_from;
