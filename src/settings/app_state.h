// The shared state naming the current game directory and its version file.
#pragma once

#include <QString>
#include <optional>

struct AppState {
    std::optional<QString> GAME_DIR;      // the game directory, unset until one is validated or chosen
    std::optional<QString> VERSION_FILE;  // GAME_DIR joined with "version.txt"; always set with it
};

// Process-wide; read and written on the UI thread only. Worker tasks never touch it.
extern AppState app_state;

// Sets GAME_DIR and VERSION_FILE together.
void set_game_dir(const QString& directory);
