// GameLauncher's update check: starting the manifest check, its handlers, the action states, the reset.
#include "ui/main_window.h"

#include "core/launcher_version.h"
#include "core/logging.h"
#include "install/install_record.h"
#include "install/kept_download.h"
#include "release/messages.h"
#include "rules/domain_rules.h"
#include "settings/app_config.h"
#include "settings/app_state.h"
#include "tasks/check_for_updates_worker.h"
#include "ui/styles.h"
#include "ui/utils.h"

#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QUrl>

// Runs the update check and turns its results into what the window shows. A check clears the flags
// of the last one, locks the controls and starts a worker whose signals feed the handlers below.
// The finish handler then chooses the action button's state by comparing the stored release
// version with the installed one, unless launcher_is_outdated has already put the window into the
// launcher notice. A click on the button acts on that stored state, and a reset validates the game
// directory before it comes back here.
void GameLauncher::check_for_updates_threaded()
{
    // A reset that runs while the window closes (a cancelled update) starts no check: it could only
    // hold the exit up until its request times out.
    if (is_updating || closing_)
        return;
    // These three flags describe a single check. A launcher_is_outdated left over from the last
    // one would make handle_update_check_finished return early and leave the action button
    // disabled.
    launcher_is_outdated = false;
    manifest_verified_ = false;
    manifest_accepted_ = false;
    launcher_update_widget->hide();
    progress->show();
    status_label->setText(QStringLiteral("Checking for updates..."));
    action_button->setEnabled(false);
    set_action_state(ActionState::Checking);
    // A running check does not set is_updating, so the disabled button is what keeps a directory
    // change from starting a second check beside this one.
    change_dir_button->setEnabled(false);
    update_play_button_states(false);

    auto worker = std::make_shared<CheckForUpdatesWorker>(
        config_text(QStringLiteral("server_url")),
        release::release_trust(config_text(QStringLiteral("release_keys")), accepted_releases_file()));
    CheckSignals* signals = worker->signals;
    connect(signals, &CheckSignals::manifest_verified, this, [this](bool verified) { manifest_verified_ = verified; });
    connect(signals, &CheckSignals::server_data, this, &GameLauncher::handle_server_data);
    connect(signals, &CheckSignals::update_info, this, &GameLauncher::handle_update_info);
    connect(signals, &CheckSignals::background_url_found, this, &GameLauncher::handle_background_url);
    connect(signals, &CheckSignals::icon_url_found, this, &GameLauncher::handle_icon_url);
    connect(signals, &CheckSignals::error, this, &GameLauncher::handle_update_check_error);
    connect(signals, &CheckSignals::finished, this, &GameLauncher::handle_update_check_finished);
    // Started after the connections are made, since a signal emitted before its connection exists
    // is lost to that handler.
    start_task(worker);
}

// Stores the release and decides whether this launcher may go on. Any difference between the
// version strings counts, not only a higher server version: a local 2.1 against a server 2.0 is
// also outdated. A missing or empty server version asks for nothing.
void GameLauncher::handle_server_data(const release::Release& accepted)
{
    // Stored before the version test, because open_launcher_download_page takes its link from here
    // while the launcher is outdated.
    accepted_release = accepted;
    manifest_accepted_ = true;
    const std::optional<QString>& server_version = accepted.launcher_version;
    if (server_version && !server_version->isEmpty() && *server_version != QLatin1String(LOCAL_LAUNCHER_VERSION)) {
        LOG_WARNING(QString("Launcher is outdated. Local: %1, Server: %2. Showing update notification.")
                        .arg(LOCAL_LAUNCHER_VERSION, *server_version));
        // The error and finish handlers test this flag, so later signals of the same check do not
        // overwrite the notice or unlock the controls.
        launcher_is_outdated = true;
        launcher_update_widget->show();
        status_label->setText(QStringLiteral("A launcher update is required to continue."));
        set_action_state(ActionState::LauncherOutdated);
        action_button->setEnabled(false);
        action_button->setStyleSheet(_get_scaled_stylesheet(ALREADY_UPDATED_BUTTON_STYLESHEET));
        change_dir_button->setEnabled(false);
        update_play_button_states(false);
        clear_server_buttons();
        progress->hide();
        return;
    }
    populate_server_buttons();
}

void GameLauncher::handle_background_url(const QString& url)
{
    const std::optional<QString> local = download_generic_image(url, get_image_cache_dir(), QStringLiteral("background"));
    // A failed download becomes a null image, so both failures end at the one log line below and
    // the present background stays.
    const QImage image = local ? load_bounded_image(*local) : QImage();
    if (!image.isNull()) {
        set_background_pixmap(QPixmap::fromImage(image));
        return;
    }
    LOG_ERROR(QString("Failed to download or load background image from: %1").arg(url));
}

void GameLauncher::handle_icon_url(const QString& url)
{
    const std::optional<QString> local = download_generic_image(url, get_image_cache_dir(), QStringLiteral("app_icon"));
    if (!local) {
        LOG_ERROR(QString("Failed to download or load app icon from: %1").arg(url));
        return;
    }
    LOG_INFO(QString("Setting new application icon from: %1").arg(*local));
    // Decoded here within the image bounds; QIcon reading the file itself would decode whatever
    // size the file claims, and wait on whatever stands under the name.
    const QIcon icon = load_bounded_icon(*local);
    if (icon.isNull()) {
        LOG_ERROR(QString("Failed to create a valid QIcon from downloaded file: %1").arg(*local));
        return;
    }
    setWindowIcon(icon);
    // The label is optional, so the window icon is set first and does not depend on it.
    if (title_bar_icon_label) {
        const int icon_size = _scale(24);
        const QPixmap pixmap = icon.pixmap(icon_size, icon_size);
        if (!pixmap.isNull())
            title_bar_icon_label->setPixmap(pixmap);
        else
            LOG_WARNING(QString("Could not extract a %1x%1 pixmap for title bar icon from %2").arg(icon_size).arg(*local));
    }
}

void GameLauncher::handle_update_info(const UpdateRecord& info)
{
    // Kept in a member because the finish handler, update_game and the verification read it long
    // after this signal.
    latest_update_info = info;
    // Bytes kept from a cut download of an archive the manifest no longer names are of no use.
    if (app_state.GAME_DIR && info.url && !info.url->isEmpty())
        usable_kept_bytes(*app_state.GAME_DIR, *info.url, info.checksum, info.size);
    // The installed release is current: its servers are kept for a time when no manifest is accepted.
    const std::optional<QString> installed = get_current_version();
    // Two empty optionals compare equal, so installed is tested on its own first; otherwise a
    // record without a version would match a folder without a game and *installed would be read
    // while empty.
    if (app_state.GAME_DIR && installed && info.version == installed)
        InstallRecord(*app_state.GAME_DIR).record_servers(*installed, accepted_servers());
}

// Reports the failure in the status line only. The buttons are left to
// handle_update_check_finished, which works out what can still be done without a release.
void GameLauncher::handle_update_check_error(FailureKind kind, const QString& message)
{
    if (launcher_is_outdated)
        return;
    status_label->setText(QString("Error: %1 (Offline Mode?)").arg(message));
    LOG_ERROR(QString("Update check failed - Type: %1, Message: %2").arg(failure_type_name(kind), message));
}

void GameLauncher::handle_update_check_finished()
{
    if (launcher_is_outdated) {
        LOG_INFO("Launcher update required, skipping game update status finalization.");
        change_dir_button->setEnabled(false);
        return;
    }
    change_dir_button->setEnabled(true);
    const std::optional<QString>& latest_version = latest_update_info.version;
    const std::optional<QString> installed = get_current_version();

    if (!latest_version || latest_version->isEmpty()) {
        if (installed) {
            set_action_state(ActionState::PlayOffline);
            action_button->setStyleSheet(_get_scaled_stylesheet(BUTTON_STYLESHEET));
            action_button->setEnabled(true);
        } else {
            set_action_state(ActionState::Unavailable);
            action_button->setEnabled(false);
        }
    } else if (installed != *latest_version) {
        if (!installed)
            set_action_state(ActionState::Download);
        else
            set_action_state(ActionState::Update, *latest_version);
        action_button->setStyleSheet(_get_scaled_stylesheet(UPDATE_BUTTON_STYLESHEET));
        action_button->setEnabled(true);
        status_label->setText(QString("New update available: Version %1").arg(*latest_version));
    } else {
        set_action_state(ActionState::Current);
        action_button->setStyleSheet(_get_scaled_stylesheet(ALREADY_UPDATED_BUTTON_STYLESHEET));
        action_button->setEnabled(false);
        status_label->setText(QString("Game is up to date (Version %1)").arg(*latest_version));
    }
    // Nothing accepted (the host unreachable, the manifest refused or broken): the installed release's
    // own cards, so that the states that allow play lead somewhere.
    if (!manifest_accepted_ && installed)
        show_recorded_servers(*installed);
    update_play_button_states();
    consider_preload();
}

// Stores the state and derives the button text from it in one step, so what the button says and
// what a click does cannot drift apart. The enabled flag and the style sheet are left to the
// callers.
void GameLauncher::set_action_state(ActionState state, const QString& version, int percent)
{
    action_view_ = ActionView{state, version, percent};
    action_button->setText(action_text(action_view_));
}

void GameLauncher::handle_action_button_click()
{
    if (click_starts_update(action_view_.state))
        update_game();
}

void GameLauncher::reset_and_recheck()
{
    LOG_INFO("Directory changed. Resetting UI and re-checking updates.");
    stop_preload(true);
    status_label->setText(QStringLiteral("Checking version in new directory..."));
    action_button->setEnabled(false);
    set_action_state(ActionState::Checking);
    action_button->setStyleSheet(_get_scaled_stylesheet(BUTTON_STYLESHEET));
    progress->setValue(0);
    clear_server_buttons();
    update_play_button_states(false);
    if (!validate_game_directory()) {
        show_directory_error();
        return;
    }
    _setup_logging(app_state.GAME_DIR.value_or(QString()));
    check_for_updates_threaded();
}

// Tries the launcher's own update first and falls back to the browser only when that does not
// start. The unnamed argument is not used.
void GameLauncher::open_launcher_download_page(bool)
{
    if (start_launcher_self_update())
        return;
    // The default page stands in until an accepted release names its own. The link test below
    // covers both.
    QString url = default_launcher_download_page();
    if (accepted_release && accepted_release->launcher_update_url)
        url = *accepted_release->launcher_update_url;
    LOG_INFO(QString("User clicked to download new launcher. Opening URL: %1").arg(url));
    // The page comes from the manifest and goes to the browser: web links only, never a file or program.
    const QUrl target(url);
    if (!rules::is_web_link(target)) {
        LOG_ERROR(QString("Refusing to open launcher download page that is not an http(s) link: %1").arg(url));
        return;
    }
    QDesktopServices::openUrl(target);
}
