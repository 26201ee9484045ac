// The server list of the installed release, kept beside version.txt so its play cards outlive an unreachable or refused manifest.
#pragma once

#include "release/manifest.h"

#include <QString>

#include <optional>

// Beside version.txt, named after it: the version it belongs to and the `servers` array of the last
// manifest the launcher accepted for that version. Written when an update completes and whenever a
// check finds the installed version current; read only when no manifest was accepted.
QString release_servers_path(const QString& game_dir);

// Records `servers` (a JSON array) for `version`; logs a failure and returns false. Playing offline is
// a convenience, never a reason to fail an update.
bool record_release_servers(const QString& game_dir, const QString& version, const Manifest& servers);

// The servers recorded for `version`: nothing when the record is missing, damaged, or names another
// version (a kill between two records of a completed update), so the cards never point into a
// release that is not the one installed.
std::optional<Manifest> recorded_release_servers(const QString& game_dir, const QString& version);
