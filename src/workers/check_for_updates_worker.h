// The manifest check task: fetches the manifest over https and reports what it says.
#pragma once

#include "workers/worker_signals.h"

#include <QRunnable>
#include <QString>

class CheckForUpdatesWorker : public QRunnable {
public:
    // Construct on the UI thread: the signal object belongs to the constructing thread.
    // timeout_seconds bounds each wait for data; total_timeout_seconds the whole request.
    explicit CheckForUpdatesWorker(const QString& server_url, int timeout_seconds = 15, int total_timeout_seconds = 60);
    // Releases the signal object through its own thread's event loop, after every emission queued
    // before it has been delivered.
    ~CheckForUpdatesWorker() override;

    void run() override;

    WorkerSignals* signals;
    QString server_url;
    int timeout_seconds;
    int total_timeout_seconds;
};

// Bounds on what a manifest may be, whoever serves it: its decoded body, how deep its values nest,
// and how much of its dump reaches the log.
constexpr qint64 MAX_MANIFEST_BYTES = 4 * 1024 * 1024;
constexpr int MAX_MANIFEST_DEPTH = 64;
constexpr std::size_t MAX_MANIFEST_DUMP_BYTES = 1024 * 1024;

// The update record from a manifest object; exposed for tests.
UpdateRecord update_record_from(const Manifest& manifest);
