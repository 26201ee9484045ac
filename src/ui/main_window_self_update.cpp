// GameLauncher's self-update: the installer a verified manifest names is downloaded, checked and started.
#include "ui/main_window.h"

#include "core/logging.h"
#include "platform/self_update.h"
#include "release/launcher_installer.h"
#include "settings/app_config.h"
#include "tasks/launcher_installer_worker.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

// Runs the launcher's own update from the update banner. start_launcher_self_update picks an
// installer and gives it to a worker, whose signals return as a percentage for the banner, a
// finished file to start, or an error. self_update_running_ marks the run from before the worker
// starts until the error handler clears it. A failed download and a failed start both end in that
// handler, while a successful start closes the window.
void GameLauncher::set_banner_text(const QString& text)
{
    if (auto* label = launcher_update_widget->findChild<QLabel*>(QStringLiteral("updateTextLabel")))
        label->setText(text);
}

bool GameLauncher::start_launcher_self_update()
{
    // A second call during a run reports true without queuing another worker; false means that
    // nothing was started.
    if (self_update_running_)
        return true;
    if (!accepted_release)
        return false;
    QString reason;
    const std::optional<release::LauncherInstaller> installer = release::self_update_installer(
        accepted_release->installers, manifest_verified_, config_text(QStringLiteral("launcher_installer_platform")), reason);
    if (!installer) {
        LOG_INFO(QString("The launcher does not update itself here: %1.").arg(reason));
        return false;
    }

    self_update_running_ = true;
    auto* button = launcher_update_widget->findChild<QPushButton*>(QStringLiteral("launcherDownloadButton"));
    if (button)
        button->setEnabled(false);
    set_banner_text(QStringLiteral("Downloading the launcher update... 0%"));
    // Into the settings folder: the game directory holds only the game.
    auto worker = std::make_shared<LauncherInstallerWorker>(*installer, launcher_update_dir(),
                                                            platform::launcher_installer_file_name());
    LauncherInstallerSignals* signals = worker->signals;
    // Connected before start_task, so that no signal from a quick worker is missed.
    connect(signals, &LauncherInstallerSignals::progress, this, [this](int percent) {
        set_banner_text(QString("Downloading the launcher update... %1%").arg(percent));
    });
    connect(signals, &LauncherInstallerSignals::installer_ready, this, &GameLauncher::handle_launcher_installer_ready);
    connect(signals, &LauncherInstallerSignals::error, this, &GameLauncher::handle_launcher_self_update_error);
    start_task(worker);
    return true;
}

void GameLauncher::handle_launcher_installer_ready(const QString& path)
{
    // A download that finishes while the window is closing must not start an installer.
    if (closing_)
        return;
    const QString failure = platform::start_launcher_installer(path, QCoreApplication::applicationPid());
    // An empty string means the installer started. Any text goes through the shared error handler,
    // which also resets the flag and the button.
    if (!failure.isEmpty()) {
        LOG_ERROR(QString("Failed to start the launcher installer %1: %2").arg(path, failure));
        handle_launcher_self_update_error(FailureKind::LauncherUpdate,
                                          QString("The installer could not be started: %1").arg(failure));
        return;
    }
    LOG_INFO(QString("Started the launcher installer %1; closing so that it can replace the launcher.").arg(path));
    close();
}

void GameLauncher::handle_launcher_self_update_error(FailureKind kind, const QString& message)
{
    // Without this reset, a retry would return true at the top of start_launcher_self_update and
    // start nothing.
    self_update_running_ = false;
    LOG_ERROR(QString("Launcher update failed - Type: %1, Message: %2").arg(failure_type_name(kind), message));
    set_banner_text(QString("Launcher update failed: %1").arg(message));
    if (auto* button = launcher_update_widget->findChild<QPushButton*>(QStringLiteral("launcherDownloadButton")))
        button->setEnabled(true);
}
