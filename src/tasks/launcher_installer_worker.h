// The task that downloads the launcher's own installer and verifies its size and SHA-256.
#pragma once

#include "release/fetch_bounds.h"
#include "release/launcher_installer.h"
#include "tasks/worker_task.h"

#include <QObject>
#include <QString>

class LauncherInstallerSignals : public WorkerSignals {
    Q_OBJECT
public:
    using WorkerSignals::WorkerSignals;

Q_SIGNALS:
    // Whenever the whole percent of the bytes received changes.
    void progress(int percent);
    // The installer is in place under `path`, its size and SHA-256 those the manifest gives.
    void installer_ready(const QString& path);
};

// Reports through `signals`: progress (percent), then installer_ready with the verified installer's
// path, or one error; finished last. The file gets its final name only after size and digest both
// matched; before that it lies under a temporary name that is removed on any failure.
class LauncherInstallerWorker : public WorkerTaskWith<LauncherInstallerSignals> {
public:
    // Construct on the UI thread. `folder` is created when missing; `file_name` is the final name.
    LauncherInstallerWorker(release::LauncherInstaller installer, const QString& folder, const QString& file_name,
                            int timeout_seconds = release::ARCHIVE_STALL_SECONDS);

protected:
    void work() override;
    void log_cancel_request() override;
    void report_unexpected(const QString& text) override;

private:
    const release::LauncherInstaller installer;
    const QString folder;
    const QString file_name;
    const int timeout_seconds;
};
