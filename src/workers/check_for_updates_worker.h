// The manifest check task: fetches the manifest over https and reports what it says.
#pragma once

#include "workers/worker_signals.h"

#include <QRunnable>
#include <QString>

class CheckForUpdatesWorker : public QRunnable {
public:
    // Construct on the UI thread: the signal object belongs to the constructing thread.
    explicit CheckForUpdatesWorker(const QString& server_url, int timeout_seconds = 15);
    // Releases the signal object through its own thread's event loop, after every emission queued
    // before it has been delivered.
    ~CheckForUpdatesWorker() override;

    void run() override;

    WorkerSignals* signals;
    QString server_url;
    int timeout_seconds;
};

// The update record from a manifest object; exposed for tests.
UpdateRecord update_record_from(const Manifest& manifest);
