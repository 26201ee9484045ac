// Where a server's program lies and whether the launcher may start it: one rule for the window and the publisher.
#pragma once

#include "platform/platform.h"
#include "release/release.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace release {

// The program a server without `exe` starts: the first of the configured game executables, else "game.exe".
QString default_executable(const QStringList& game_executables);

// The program a server's card starts: its `exe`, else default_executable().
QString server_executable(const Server& server, const QStringList& game_executables);

// Where the launcher looks for `exe`, in the system's separators: a relative `exe` lies in the game
// directory, an absolute one stands as given. With `windows_rules` the names read as on Windows
// whatever the host: "\" separates too, and a drive letter or a leading separator makes `exe`
// absolute.
QString executable_path(const QString& game_dir, const QString& exe, bool windows_rules = platform::is_windows);

// The launcher starts only a program inside the game directory: `path`, with every link resolved as
// far as it exists, must lie strictly inside `game_dir` with its links resolved, letter case folded
// with `windows_rules`. Gives the program's place below the game directory ("/" between components),
// or nothing when it lies outside or the host cannot place it (a drive letter read on another system).
std::optional<QString> executable_within(const QString& path, const QString& game_dir,
                                         bool windows_rules = platform::is_windows);

}  // namespace release
