// GameLauncher's player actions outside updates: open a server's folder, uninstall the client, community links.
#include "ui/main_window.h"

#include "core/containment.h"
#include "core/logging.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "ui/styles.h"
#include "ui/utils.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>


namespace {

// Both the lexical and the link-resolved forms of a folder, so neither a "..", nor a link, hides it.
QStringList comparable_forms(const QString& path)
{
    QStringList forms{QDir::cleanPath(QFileInfo(path).absoluteFilePath())};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && !forms.contains(canonical))
        forms << canonical;
    return forms;
}

}  // namespace

QString uninstall_refusal_reason(const QString& game_dir)
{
    const QStringList targets = comparable_forms(game_dir);
    const auto holds_any = [&targets](const QStringList& inner_forms) {
        for (const QString& target : targets)
            for (const QString& inner : inner_forms)
                if (path_holds(target, inner, true))
                    return true;
        return false;
    };
    for (const QString& target : targets) {
        if (QDir(target).isRoot())
            return QString("Refusing to delete the root of a file system: %1").arg(game_dir);
    }
    // By text and by file identity: a bind mount of the home folder has a path of its own.
    if (holds_any(comparable_forms(QDir::homePath())) || is_same_or_holds(game_dir, QDir::homePath()))
        return QString("Refusing to delete the home directory or a folder that contains it: %1").arg(game_dir);
    if (holds_any(comparable_forms(USER_SETTINGS_DIR)) || is_same_or_holds(game_dir, USER_SETTINGS_DIR))
        return QString("Refusing to delete a folder that holds the launcher's settings: %1").arg(game_dir);
    return {};
}

void GameLauncher::handle_open_folder(const QString& path)
{
    LOG_INFO(QString("User requested to open folder: %1").arg(path));
    const QFileInfo info(path);
    if (!info.isDir()) {
        LOG_ERROR(QString("Cannot open folder. Path does not exist or is not a directory: %1").arg(path));
        _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Error"),
                                     QString("Folder not found:\n%1").arg(path));
        return;
    }
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) {
        const QString error = QStringLiteral("The folder's canonical path could not be resolved");
        LOG_ERROR(QString("Failed to open folder '%1'. Error: %2").arg(path, error));
        _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Error"),
                                     QString("Could not open folder:\n%1").arg(error));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(canonical));
}

void GameLauncher::handle_uninstall_client()
{
    LOG_WARNING("User initiated uninstall process.");
    const QString game_dir = app_state.GAME_DIR.value_or(QString());

    QMessageBox confirm(this);
    confirm.setWindowTitle(QStringLiteral("Confirm Uninstall"));
    confirm.setTextFormat(Qt::PlainText);
    confirm.setText(QString("Are you sure you want to completely remove the game client?\n\nThis will delete all "
                            "files in:\n%1\n\nThis action cannot be undone.")
                        .arg(game_dir));
    confirm.setIcon(QMessageBox::NoIcon);
    confirm.setStyleSheet(_get_responsive_msg_box_stylesheet());
    hold_minimum_width(confirm, _scale(480));
    QPushButton* yes = confirm.addButton(QMessageBox::Yes);
    QPushButton* no = confirm.addButton(QMessageBox::No);
    confirm.setDefaultButton(QMessageBox::No);
    yes->setStyleSheet(UNINSTALL_YES_BUTTON_STYLESHEET);
    no->setStyleSheet(UNINSTALL_NO_BUTTON_STYLESHEET);
    confirm.exec();
    if (confirm.clickedButton() != yes) {
        LOG_INFO("Uninstall cancelled by user.");
        return;
    }

    if (refuse_while_game_runs(QStringLiteral("Cannot uninstall while the game is running.")))
        return;
    LOG_INFO(QString("Proceeding with deletion of directory: %1").arg(game_dir));

    status_label->setText(QStringLiteral("Uninstalling client..."));
    action_button->setEnabled(false);
    change_dir_button->setEnabled(false);
    update_play_button_states(false);
    QApplication::processEvents();

    // A folder whose removal would take the player's home or the launcher's settings with it is never
    // deleted; the box says why and, unlike a failed removal, does not suggest deleting it by hand.
    const QString refusal = game_dir.isEmpty() ? QString() : uninstall_refusal_reason(game_dir);
    if (!refusal.isEmpty()) {
        LOG_CRITICAL(QString("Refused to delete game directory '%1': %2").arg(game_dir, refusal));
        _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Uninstall Error"),
                                     QString("The game directory was not removed.\n\n%1").arg(refusal));
        reset_and_recheck();
        return;
    }

    // Nothing may write into the folder while it goes, the pre-load's staging with it.
    stop_preload(true);
    _shutdown_logging();
    // A held lock file is open on Windows and would keep the folder; the reset takes it again.
    game_dir_lock.release();
    QString error;
    const QFileInfo target(game_dir);
    if (!game_dir.isEmpty() && (target.isSymLink() || target.isJunction())) {
        // Deleting the link alone would leave every game file in place while reporting success.
        error = QString("The game directory is a link, not a folder: %1").arg(game_dir);
    } else if (!game_dir.isEmpty() && target.isDir()) {
        const platform::RemoveResult removal = platform::remove_tree(game_dir);
        error = removal.error;
        // Another file system mounted inside is never entered: it stays, and the folders holding it.
        if (error.isEmpty() && !removal.mounts_left.isEmpty())
            error = QString("Another file system is mounted inside the game directory and was left alone: %1")
                        .arg(QDir::toNativeSeparators(removal.mounts_left.join(QStringLiteral(", "))));
        if (error.isEmpty())
            write_stdout_line(QString("Successfully removed directory: %1").arg(game_dir));
    } else {
        LOG_WARNING(QString("Uninstall requested, but directory already gone: %1").arg(game_dir));
    }
    if (!error.isEmpty()) {
        LOG_CRITICAL(QString("Failed to delete game directory '%1'. Error: %2").arg(game_dir, error));
        _show_responsive_message_box(
            QMessageBox::Critical, QStringLiteral("Uninstall Error"),
            QString("Failed to remove game directory.\nYou may need to remove it manually.\n\nError: %1").arg(error));
        reset_and_recheck();
        return;
    }
    status_label->setText(QStringLiteral("Uninstall complete. Please select a directory."));
    QTimer::singleShot(1500, this, &GameLauncher::reset_and_recheck);
}

void GameLauncher::open_discord()
{
    QDesktopServices::openUrl(QUrl(config_text(QStringLiteral("discord_url"))));
}

void GameLauncher::open_whatsapp()
{
    QDesktopServices::openUrl(QUrl(config_text(QStringLiteral("whatsapp_url"))));
}
