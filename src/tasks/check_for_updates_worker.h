// The manifest check task: fetches the manifest over https and reports what it says.
#pragma once

#include "release/fetch_bounds.h"
#include "tasks/worker_task.h"

#include <QString>

#include <cstddef>

// Reports through `signals`: server_data, the image URLs and update_info, or one error pair;
// finished last. Ownership: WorkerTask's rule (the window holds it in a std::shared_ptr).
class CheckForUpdatesWorker : public WorkerTask {
public:
    // Construct on the UI thread: the signal object belongs to the constructing thread.
    // timeout_seconds bounds each wait for data; total_timeout_seconds the whole request.
    // The defaults are the launcher's manifest bounds, which the publisher's check fetches within too.
    explicit CheckForUpdatesWorker(const QString& server_url,
                                   int timeout_seconds = release::MANIFEST_FETCH.timeout_seconds,
                                   int total_timeout_seconds = release::MANIFEST_FETCH.total_timeout_seconds);

protected:
    void work() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;

private:
    const QString server_url;
    const int timeout_seconds;
    const int total_timeout_seconds;
};

// How much of a manifest's dump reaches the log.
constexpr std::size_t MAX_MANIFEST_DUMP_BYTES = 1024 * 1024;
using release::MAX_MANIFEST_BYTES;
using release::MAX_MANIFEST_DEPTH;
using release::update_record_from;
