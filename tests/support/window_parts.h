// The one access point tests have inside GameLauncher: its widgets and state, by reference.
#pragma once

#include "ui/main_window.h"

// The window's fields by reference (main_window.h declares every type named here).
struct WindowParts {
    // Every member is bound to the window's own field, so assigning through it changes the window.
    // Pointer fields are references to the pointer itself, so a widget replaced later is seen here
    // too. The struct must not be used after its window is destroyed.
    std::optional<QPoint>& drag_position;
    QWidget*& title_bar;
    QLabel*& title_bar_icon_label;
    BackgroundContainer*& container;
    double& scale_factor;
    std::optional<release::Release>& accepted_release;
    UpdateRecord& latest_update_info;
    std::shared_ptr<WorkerTask>& current_update_worker;
    bool& is_updating;
    bool& launcher_is_outdated;
    std::unique_ptr<platform::ChildProcess>& game_process;
    QTimer*& process_monitor_timer;
    QThreadPool*& threadpool;
    QWidget*& launcher_update_widget;
    QLabel*& game_dir_label;
    QPushButton*& change_dir_button;
    QHBoxLayout*& server_buttons_layout;
    QWidget*& server_buttons_widget;
    QLabel*& status_label;
    QProgressBar*& progress;
    QPushButton*& discord_button;
    QPushButton*& whatsapp_button;
    QPushButton*& action_button;
    QPushButton*& minimize_button;
    QPushButton*& close_button;
    GameDirLock& game_dir_lock;
};

class GameLauncherTestAccess {
public:
    static WindowParts parts(GameLauncher& w)
    {
        return {w.drag_position, w.title_bar, w.title_bar_icon_label, w.container, w.scale_factor, w.accepted_release,
                w.latest_update_info, w.current_update_worker, w.is_updating, w.launcher_is_outdated,
                w.game_process, w.process_monitor_timer, w.threadpool, w.launcher_update_widget, w.game_dir_label,
                w.change_dir_button, w.server_buttons_layout, w.server_buttons_widget, w.status_label, w.progress,
                w.discord_button, w.whatsapp_button, w.action_button, w.minimize_button, w.close_button,
                w.game_dir_lock};
    }
    static void set_action_state(GameLauncher& w, ActionState state) { w.set_action_state(state); }
    static QLabel* preload_label(GameLauncher& w) { return w.preload_label; }
};

// Returning by value copies only references, so `parts(w).is_updating = true` still reaches the
// window.
inline WindowParts parts(GameLauncher& w)
{
    return GameLauncherTestAccess::parts(w);
}

// Puts the action button in `state`, as the window would.
inline void set_action_state(GameLauncher& w, ActionState state)
{
    GameLauncherTestAccess::set_action_state(w, state);
}
