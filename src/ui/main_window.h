// The launcher's only window, GameLauncher, and the frame that paints its rounded background.
#pragma once

#include "install/game_dir_lock.h"
#include "release/release.h"
#include "tasks/small_update_worker.h"
#include "tasks/worker_task.h"
#include "ui/action_state.h"

#include <QColor>
#include <QFrame>
#include <QMap>
#include <QMessageBox>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;
class QThreadPool;
class QTimer;

namespace platform {
class ChildProcess;
}

// The window's visible area: a rounded frame showing the background image, or a flat colour.
class BackgroundContainer : public QFrame {
    Q_OBJECT
public:
    explicit BackgroundContainer(QWidget* parent = nullptr);
    void set_background_pixmap(const QPixmap& pixmap);
    const QPixmap& background_pixmap() const { return background_pixmap_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap background_pixmap_;
    // The pixmap scaled to the frame's size, made on the first paint at that size: every repaint
    // of a control over the frame repaints the frame too, and a smooth scale of a large image
    // costs more than the rest of the paint.
    QPixmap scaled_;
    QSize scaled_for_;
    QColor default_color_{QStringLiteral("#2e2e2e")};
};

// The window size for a screen, with the minimum of 288 x 328 applied.
struct WindowSize {
    int width = 0;
    int height = 0;
};
WindowSize compute_window_size(int screen_width, int screen_height);

// Why deleting `game_dir` whole would destroy more than a game install (a file-system root, the
// home directory, or a folder holding it or the launcher's settings), or an empty text when it may go.
QString uninstall_refusal_reason(const QString& game_dir);

class GameLauncher : public QWidget {
    Q_OBJECT
public:
    GameLauncher();
    ~GameLauncher() override;

    // Start-up files and logging.
    // The installed version; nothing when none is installed.
    std::optional<QString> get_current_version() const;
    void update_version_file();
    void _setup_logging(const QString& log_directory);
    void _shutdown_logging();

    // Shell.
    void init_ui();
    void _show_responsive_message_box(QMessageBox::Icon icon, const QString& title, const QString& text);
    static QString truncate_path(const std::optional<QString>& path, int max_len = 70);
    void set_background_pixmap(const QPixmap& pixmap);
    void clear_server_buttons();

    // Theme rules for this window's scale factor.
    int _scale(int value) const;
    QString _get_scaled_stylesheet(const QString& style_sheet_str) const;
    QString _get_responsive_msg_box_stylesheet() const;

    // Game directory.
    bool validate_game_directory();
    void select_game_directory();
    bool save_game_directory_config(const QString& directory);

    // Server row and game launch.
    void populate_server_buttons();
    void update_play_button_states(std::optional<bool> enabled = std::nullopt);
    void start_game(const QString& executable_path, const QString& server_name);
    void _check_game_process();

    // Update check.
    void check_for_updates_threaded();
    void handle_server_data(const release::Release& accepted);
    void handle_background_url(const QString& url);
    void handle_icon_url(const QString& url);
    void handle_update_info(const UpdateRecord& info);
    void handle_update_check_error(FailureKind kind, const QString& message);
    void handle_update_check_finished();
    void handle_action_button_click();
    void reset_and_recheck();
    void open_launcher_download_page(bool data = false);

    // Update installation.
    void update_game();
    // The steps of an update that move the window on: the archive is downloaded (at `file_path`),
    // the update is in place.
    enum class UpdateStep { DownloadComplete, ExtractComplete };
    void handle_update_step(UpdateStep step, const std::optional<QString>& file_path);
    void update_detailed_progress(const ProgressRecord& data);
    void handle_update_error(FailureKind kind, const QString& message);

    // Verifying the installation against its recorded index, repairing what differs.
    void handle_verify_files();

    // Folder, uninstall and links.
    void handle_open_folder(const QString& path);
    void handle_uninstall_client();
    void open_discord();
    void open_whatsapp();

    // True when construction found another launcher at work in the game directory: the window was
    // not set up for use and the program ends without showing it.
    bool another_launcher_running() const { return another_launcher_running_; }

    // The folder chooser; tests replace it. Arguments: parent, title, start folder.
    std::function<QString(QWidget*, const QString&, const QString&)> choose_directory;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The one way in for tests (defined in tests/support/window_parts.h), so that they reach the
    // window's state through a single, visible access point.
    friend class GameLauncherTestAccess;

    // Fields, in the order the constructor sets them.
    std::optional<QPoint> drag_position;
    QWidget* title_bar = nullptr;
    QLabel* title_bar_icon_label = nullptr;
    BackgroundContainer* container = nullptr;
    double scale_factor = 1.0;
    // The release of the manifest the running check accepted.
    std::optional<release::Release> accepted_release;
    UpdateRecord latest_update_info;
    std::shared_ptr<WorkerTask> current_update_worker;
    bool is_updating = false;
    bool launcher_is_outdated = false;
    // The action button's state; its text is rendered from it.
    ActionView action_view_;
    std::unique_ptr<platform::ChildProcess> game_process;
    QTimer* process_monitor_timer = nullptr;
    QThreadPool* threadpool = nullptr;

    // Widgets kept by the window.
    QWidget* launcher_update_widget = nullptr;
    QLabel* game_dir_label = nullptr;
    QPushButton* change_dir_button = nullptr;
    QHBoxLayout* server_buttons_layout = nullptr;
    QWidget* server_buttons_widget = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* discord_button = nullptr;
    QPushButton* whatsapp_button = nullptr;
    QPushButton* action_button = nullptr;
    QPushButton* minimize_button = nullptr;
    QPushButton* close_button = nullptr;
    QPushButton* settings_button = nullptr;

    // The game directory's single-launcher lock; it follows GAME_DIR.
    GameDirLock game_dir_lock;
    QWidget* _create_title_bar();
    // The title bar's settings button and its menu (the download speed limit).
    QPushButton* _create_settings_button();
    // Takes effect at once, also for a download under way, and is kept in the settings folder.
    void set_download_speed_limit(int megabytes_per_second);
    // Bytes per second the archive and member downloads may take (0: no limit); shared with them.
    std::shared_ptr<std::atomic<qint64>> download_speed_limit_ = std::make_shared<std::atomic<qint64>>(0);
    QWidget* _create_launcher_update_widget();
    // The parts of the window's content, top to bottom, below the banner.
    QLayout* _create_game_dir_line();
    QWidget* _create_server_row();
    QWidget* _create_status_frame();
    QLayout* _create_bottom_row();
    QPushButton* create_community_button(const QString& url_key, const QString& image_key, const QString& text,
                                         const QString& style_sheet, const QString& tooltip_prefix);
    // Whether the manifest of accepted_release was verified with a configured release key.
    bool manifest_verified_ = false;
    // Set while the launcher's own installer downloads; the banner's button waits meanwhile.
    bool self_update_running_ = false;
    // Downloads, verifies and starts the installer a verified manifest names for this platform, then
    // closes; false (nothing done) when the download page is to open instead.
    bool start_launcher_self_update();
    void handle_launcher_installer_ready(const QString& path);
    void handle_launcher_self_update_error(FailureKind kind, const QString& message);
    // The banner's text, which carries the self-update's progress and failures.
    void set_banner_text(const QString& text);
    // Set while closeEvent runs, so a reset handled there starts no new check.
    bool closing_ = false;
    // Tasks started and possibly still running; closing cancels them all.
    std::vector<std::weak_ptr<WorkerTask>> started_tasks_;
    bool another_launcher_running_ = false;
    // Takes the game directory's lock for `directory`; when another launcher holds it, says so in
    // a message box and returns false.
    bool claim_game_dir(const QString& directory);
    void show_already_running(const QString& directory);
    // The update's index body, verified, once the small path handed over to the full archive; the
    // extraction task records it with the release when it completes.
    QByteArray pending_index_;
    // Its piece lists, for the extraction's decoding of large members and the record.
    QMap<QString, QByteArray> pending_piece_lists_;
    // The unpacked size of the release that index describes, for the download's room check.
    std::optional<qint64> pending_unpacked_size_;
    // The whole archive: download, then extraction.
    void start_full_download();
    // A task of the small path, connected (Verify: for "Verify Files").
    void start_small_task(SmallUpdateWorker::Mode mode);
    void handle_verify_step(int missing, int damaged);
    void handle_verify_error(FailureKind kind, const QString& message);
    // When the game runs, says `refusal` and which programs to close in a message box; true then.
    bool refuse_while_game_runs(const QString& refusal);
    // Runs `task` on the pool, keeping it alive for the whole run even when the window drops it.
    void start_task(const std::shared_ptr<WorkerTask>& task);
    void cancel_started_tasks();
    // The state of a game directory that cannot be used: only Change leads on.
    void show_directory_error();
    // Tab's path through the window in reading order: the title bar, the banner, Change, the play
    // cards from left to right, the community buttons, the action button.
    void update_tab_order();
    // Puts the action button in `state` and shows its text.
    void set_action_state(ActionState state, const QString& version = QString(), int percent = 0);
    // Whether the running check accepted a manifest (its release reached the window).
    bool manifest_accepted_ = false;
    // The `servers` array of the accepted manifest as received, for the install record; empty when it names none.
    Manifest accepted_servers() const;
    // One play card per server; images from the cache only when `cached_images_only`.
    void add_server_cards(const std::vector<release::Server>& servers, bool cached_images_only);
    // The installed release's cards from its record, when no manifest was accepted: offline play.
    void show_recorded_servers(const QString& installed);

    // Pre-loading the next release the accepted manifest names, in the background: the action
    // state and the play cards stay as the check left them. After each check: the staging of a
    // release that is neither the current nor the next one goes, and the pre-load starts when the
    // installed release is current and the next one is due.
    void consider_preload();
    void start_preload(const release::NextRelease& next);
    // Cancels a running pre-load (the staging keeps what it checked); with `wait`, returns once it
    // has ended, so that the game folder is the caller's alone.
    void stop_preload(bool wait);
    // The pre-load's line in the status area; an empty text hides it.
    void show_preload_line(const QString& text, const QString& detail = QString());
    QLabel* preload_label = nullptr;
    std::weak_ptr<SmallUpdateWorker> preload_task_;
};
