// The shared state naming the current game directory and its version file.
#include "settings/app_state.h"

#include "core/paths.h"

AppState app_state;

void set_game_dir(const QString& directory)
{
    app_state.GAME_DIR = directory;
    app_state.VERSION_FILE = path_join(directory, QStringLiteral("version.txt"));
}
