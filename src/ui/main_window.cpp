// GameLauncher: construction and the window shell.
#include "ui/main_window.h"

#include "app_config.h"
#include "logging.h"

GameLauncher::GameLauncher()
{
    const QString default_dir = compute_default_game_dir();
    APP_CONFIG.insert("default_game_dir", default_dir);
    const auto saved = get_saved_game_dir();
    logging_configure(saved.value_or(default_dir));
    resize(750, 850);
}
