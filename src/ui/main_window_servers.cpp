// GameLauncher's server row: play cards from the manifest, the play-card rule, starting and watching the game.
#include "ui/main_window.h"

#include "core/logging.h"
#include "core/paths.h"
#include "install/install_record.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "release/executable.h"
#include "release/messages.h"
#include "release/release.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "ui/utils.h"
#include "ui/widgets.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

QPixmap placeholder_card_image(const QString& name)
{
    QPixmap pixmap(150, 200);
    pixmap.fill(QColor(QStringLiteral("#555")));
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter | Qt::TextWordWrap, name);
    return pixmap;
}

}  // namespace

// Without an accepted manifest the result is an empty array, so a caller can walk it without a
// separate check.
Manifest GameLauncher::accepted_servers() const
{
    return accepted_release ? accepted_release->server_list : Manifest::array();
}

void GameLauncher::populate_server_buttons()
{
    // add_server_cards only inserts, so the old row has to go first or a refresh would show both
    // sets.
    clear_server_buttons();
    add_server_cards(accepted_release ? accepted_release->servers : std::vector<release::Server>(), false);
}

void GameLauncher::show_recorded_servers(const QString& installed)
{
    const std::optional<Manifest> servers = InstallRecord(app_state.GAME_DIR.value_or(QString())).servers(installed);
    // Returning before clear_server_buttons leaves the present row untouched when the record has
    // nothing to show.
    if (!servers || servers->empty())
        return;
    LOG_INFO(QString("No manifest was accepted; showing the servers recorded for the installed version %1.").arg(installed));
    clear_server_buttons();
    add_server_cards(release::servers_from(*servers), true);
}

void GameLauncher::add_server_cards(const std::vector<release::Server>& servers, bool cached_images_only)
{
    if (servers.empty()) {
        LOG_WARNING("No servers available from data.");
        // The notice takes the place of cards in the same layout, so code that walks the row has
        // to expect a widget that is not a card.
        server_buttons_layout->insertWidget(0, new QLabel(release::message_text(release::Message::NoServers)));
        return;
    }

    // The layout's last item is not a card and has to stay last. The index is not advanced in the
    // loop, so each card goes in front of the one before it: A, B, C stand in the layout as C, B,
    // A.
    const int insert_index = server_buttons_layout->count() - 1;
    const QStringList executables = config_list(QStringLiteral("game_executables"));
    const QString game_dir = app_state.GAME_DIR.value_or(QString());
    // Checking files needs both an installed version and a recorded index. The answer is the same
    // for every card, so it is worked out once.
    const bool verifiable = get_current_version() && InstallRecord(game_dir).has_index();

    for (const release::Server& server : servers) {
        const QString& name = server.name;
        const QString exe_path = release::executable_path(game_dir, release::server_executable(server, executables));

        // Offline, only what the cache holds: a fetch from an unreachable host would hold the window.
        const std::optional<QString>& image_url = server.image_url;
        const std::optional<QString> local =
            cached_images_only ? cached_server_image(image_url, name) : download_server_image(image_url, name);
        // Stays null both when there is no local file and when the file does not load, so one test
        // below covers both cases.
        QPixmap image;
        if (local)
            image = QPixmap::fromImage(load_bounded_image(*local));
        if (image.isNull())
            image = placeholder_card_image(name);

        auto* card = new GameCardWidget(image, exe_path, name, this, scale_factor);
        connect(card, &GameCardWidget::play_requested, this, &GameLauncher::start_game);
        connect(card, &GameCardWidget::open_folder_requested, this, &GameLauncher::handle_open_folder);
        connect(card, &GameCardWidget::uninstall_requested, this, &GameLauncher::handle_uninstall_client);
        connect(card, &GameCardWidget::verify_requested, this, &GameLauncher::handle_verify_files);
        card->set_verify_available(verifiable);
        server_buttons_layout->insertWidget(insert_index, card);
    }
    update_tab_order();
    // Called without an argument, so the new cards take their state from the launcher's current
    // condition.
    update_play_button_states();
}

// Settles one state for the whole row, in order of precedence: an explicit argument, then an
// outdated launcher, then the action button's state. An explicit true therefore enables the cards
// even when the launcher is outdated, while a call without an argument does not.
void GameLauncher::update_play_button_states(std::optional<bool> enabled)
{
    bool value = false;
    QString reason;
    if (enabled) {
        value = *enabled;
        reason = QString("Play cards explicitly set to %1 by calling function.")
                     .arg(value ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    } else if (launcher_is_outdated) {
        reason = QStringLiteral("Play cards disabled because launcher is outdated.");
    } else {
        const QString text = action_text(action_view_);
        value = cards_playable(action_view_.state);
        // Every other state has the launcher at work, waiting for a decision, or without a usable install.
        reason = value ? QString("Play cards enabled. Action button state: '%1'.").arg(text)
                       : QString("Play cards disabled because launcher is busy or in an error state. "
                                 "Action button state: '%1'.")
                             .arg(text);
    }
    LOG_INFO(QString("Updating play card states: %1. Reason: %2")
                 .arg(value ? QStringLiteral("Enabling") : QStringLiteral("Disabling"), reason));

    // The trailing item counts too, so a count of 1 means an empty row. With a count of 4, the
    // loop below visits items 0 to 2.
    if (server_buttons_layout->count() <= 1) {
        if (accepted_release)
            LOG_INFO("No server-specific play cards found to update state for.");
        return;
    }
    for (int i = 0; i < server_buttons_layout->count() - 1; ++i) {
        // The cast gives null for the notice shown when there are no servers, which is skipped
        // that way.
        if (auto* card = qobject_cast<GameCardWidget*>(server_buttons_layout->itemAt(i)->widget()))
            card->set_enabled(value);
    }
    if (!value)
        LOG_WARNING(QString("Play cards were disabled. Reason: %1").arg(reason));
}

// True means that a game is running and the user has already been told, so the caller only has to
// stop. The refusal text comes first, followed by the running programs to close.
bool GameLauncher::refuse_while_game_runs(const QString& refusal)
{
    const QStringList running = is_game_running();
    if (running.isEmpty())
        return false;
    _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Game Running"),
                                 QString("%1\nPlease close: %2").arg(refusal, running.join(QStringLiteral(", "))));
    return true;
}

void GameLauncher::start_game(const QString& executable_path, const QString& server_name)
{
    if (is_updating) {
        _show_responsive_message_box(QMessageBox::Warning, QStringLiteral("Busy"),
                                     QStringLiteral("Cannot start while an update is in progress."));
        return;
    }
    const QString game_dir = app_state.GAME_DIR.value_or(QString());
    const QString cache_dir = path_join(game_dir, config_text(QStringLiteral("game_cache_folder_name")));
    if (!game_dir.isEmpty() && QFileInfo(cache_dir).isDir()) {
        LOG_INFO(QString("Deleting cache folder: %1").arg(cache_dir));
        // Failures are ignored: whatever cannot be removed stays. No link on the way is followed,
        // and a link in the cache's place is removed itself.
        const QStringList below = QDir::fromNativeSeparators(config_text(QStringLiteral("game_cache_folder_name")))
                                      .split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const platform::RemoveResult removal = platform::remove_tree_beneath(game_dir, below);
        if (!removal.error.isEmpty())
            LOG_WARNING(QString("Cache folder not removed: %1").arg(removal.error));
    }
    if (!QFileInfo::exists(executable_path)) {
        _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Error"),
                                     QStringLiteral("%1:\n%2").arg(release::message_text(release::Message::ExecutableNotFound),
                                                                   executable_path));
        return;
    }
    LOG_INFO(QString("Starting game: %1").arg(executable_path));
    status_label->setText(QString("Launching %1...").arg(server_name));

    QString error;
    // The manifest names the executable; only a program inside the game directory is ever started,
    // judged with links resolved, so neither a linked folder nor a link as the executable leads out.
    if (!release::executable_within(executable_path, game_dir)) {
        error = QString("The executable lies outside the game directory: %1").arg(executable_path);
    } else {
        platform::StartResult started =
            platform::start_detached(executable_path, QFileInfo(executable_path).absolutePath());
        if (started.process) {
            // The game gets the line and the disk; the pre-load goes on at the launcher's next start.
            stop_preload(false);
            game_process = std::move(started.process);
            LOG_INFO(QString("Game process started with PID: %1. Hiding launcher and starting monitor.")
                         .arg(game_process->pid()));
            hide();
            process_monitor_timer->start(2000);
            return;
        }
        error = started.error;
    }
    _show_responsive_message_box(QMessageBox::Critical, QStringLiteral("Error"),
                                 QString("Failed to start game:\n%1").arg(error));
    status_label->setText(QString("Error starting %1.").arg(server_name));
    game_process.reset();
    if (isHidden())
        show();
}

// Timer slot that waits for the game to end without blocking the window's event loop. A tick with
// a live process does nothing; the first tick after its exit closes the launcher, so the window
// does not come back once the game is over.
void GameLauncher::_check_game_process()
{
    if (!game_process) {
        process_monitor_timer->stop();
        return;
    }
    if (!game_process->poll_exited())
        return;
    // The exit code is read here because the handle is released a few lines below.
    LOG_INFO(QString("Detected game process has terminated with exit code %1. Closing launcher.")
                 .arg(game_process->exit_code()));
    // Stopped before the handle is released and the window closes, so no further tick arrives
    // during shutdown.
    process_monitor_timer->stop();
    game_process.reset();
    close();
}
