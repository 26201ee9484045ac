// GameLauncher's game directory: validation at start and reset, the Change button, remembering.
#include "ui/main_window.h"

#include "core/logging.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "rules/domain_rules.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "ui/utils.h"
#include "ui/widgets.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

// Settles which folder the game lives in, both at validation and when the player picks another. A
// folder becomes current only after it has proved writable and claim_game_dir has succeeded, so a
// refused one leaves the present directory in place. A picked folder is saved and then goes
// through reset_and_recheck, which validates again from the saved setting. The save therefore has
// to succeed before the reset, which would otherwise go back to the folder saved before.
bool GameLauncher::validate_game_directory()
{
    // The default is used only when nothing is saved. A saved folder that fails a later test is
    // not replaced by it; the method returns false instead.
    std::optional<QString> candidate = get_saved_game_dir();
    if (!candidate) {
        const QString fallback = config_text(QStringLiteral("default_game_dir"));
        if (!fallback.isEmpty())
            candidate = fallback;
    }
    if (!candidate) {
        LOG_ERROR("No game directory could be determined (neither saved nor default).");
        return false;
    }
    const QString directory = *candidate;

    bool accepted = false;
    if (QFileInfo(directory).isDir()) {
        if (platform::is_writable(directory)) {
            accepted = true;
        } else {
            _show_responsive_message_box(QMessageBox::Warning, QStringLiteral("Permission Error"),
                                         QString("Directory exists but is not writable:\n%1").arg(directory));
        }
    } else {
        const QString error = rules::create_directory(directory);
        if (!error.isEmpty()) {
            _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Directory Error"),
                                         QString("Could not create directory:\n%1\nError: %2").arg(directory, error));
        } else if (platform::is_writable(directory)) {
            LOG_INFO(QString("Successfully created directory: %1").arg(directory));
            accepted = true;
        }
    }
    // The claim is attempted only for an accepted folder, because || stops at the first true
    // operand.
    if (!accepted || !claim_game_dir(directory))
        return false;

    set_game_dir(directory);
    const QString image_cache = get_image_cache_dir();
    // A missing image cache costs only a warning; the game directory still counts as valid.
    const QString cache_error = rules::create_directory(image_cache);
    if (cache_error.isEmpty()) {
        LOG_INFO(QString("Ensured image cache directory exists: %1").arg(image_cache));
    } else {
        _show_responsive_message_box(
            QMessageBox::Warning, QStringLiteral("Cache Error"),
            QString("Could not create image cache directory:\n%1\nError: %2").arg(image_cache, cache_error));
    }
    // The label gets a shortened path, so the tool tip carries the whole one.
    game_dir_label->setText(truncate_path(directory, 55));
    game_dir_label->setToolTip(plain_tool_tip(directory));

    // Saved only when the normalized paths differ, as when the configured default was taken. A
    // failed save shows its own box but does not fail the validation.
    const std::optional<QString> remembered = get_saved_game_dir();
    if (normalize_path(directory) != normalize_path(remembered.value_or(QString())))
        save_game_directory_config(directory);
    return true;
}

void GameLauncher::select_game_directory()
{
    QString start_dir;
    if (app_state.GAME_DIR && !app_state.GAME_DIR->isEmpty()) {
        // The parent folder as text; a drive or file-system root keeps its separator ("/", "C:/").
        const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(*app_state.GAME_DIR));
        // "/games/client" has its last slash at 6 and gives "/games". "/client" has it at 0 and
        // gives "/", and "C:/Game" has it at 2 after a colon and gives "C:/". Without any slash
        // start_dir stays empty and the configured default is used.
        const int slash = cleaned.lastIndexOf('/');
        const bool root_parent = slash == 0 || (slash == 2 && cleaned.at(1) == ':');
        if (slash >= 0)
            start_dir = QDir::toNativeSeparators(cleaned.left(root_parent ? slash + 1 : slash));
    }
    if (start_dir.isEmpty())
        start_dir = config_text(QStringLiteral("default_game_dir"));

    const QString chosen = choose_directory(this, QStringLiteral("Select Game Installation Directory"), start_dir);
    if (chosen.isEmpty())
        return;
    // Picking the current folder again, even spelled differently, ends here without a new claim or
    // check.
    if (app_state.GAME_DIR && normalize_path(chosen) == normalize_path(*app_state.GAME_DIR))
        return;
    if (!platform::is_writable(chosen)) {
        _show_responsive_message_box(QMessageBox::Warning, QStringLiteral("Permission Error"),
                                     QString("You do not have write permissions for:\n%1").arg(chosen));
        return;
    }
    if (!claim_game_dir(chosen))
        return;
    LOG_INFO(QString("User selected new game directory: %1").arg(chosen));
    set_game_dir(chosen);
    game_dir_label->setText(truncate_path(chosen, 55));
    game_dir_label->setToolTip(plain_tool_tip(chosen));
    if (save_game_directory_config(chosen))
        reset_and_recheck();
}

bool GameLauncher::save_game_directory_config(const QString& directory)
{
    if (!save_game_dir(directory)) {
        _show_responsive_message_box(QMessageBox::Warning, QStringLiteral("Config Error"),
                                     QStringLiteral("Could not save the selected game directory."));
        return false;
    }
    return true;
}
