// The launcher's own installers that a manifest names per platform, judged alike by launcher and publisher.
#pragma once

#include "release/manifest.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace release {

// What the player's machine downloads and runs to replace the launcher: only ever taken from a
// manifest verified with a configured release key.
struct LauncherInstaller {
    QString platform;  // the key under "launcher_installers", e.g. "windows-x64"
    QString url;       // https only
    QString sha256;    // 64 hexadecimal digits, lower case
    qint64 size = 0;   // bytes, from 1 to MAX_LAUNCHER_INSTALLER_BYTES
};

// An installer is a program, not a game release: anything larger is a mistake or an attack.
constexpr qint64 MAX_LAUNCHER_INSTALLER_BYTES = 512LL * 1024 * 1024;

struct LauncherInstallers {
    std::vector<LauncherInstaller> usable;
    QStringList problems;  // one readable line per entry (or for the key itself) that cannot be used
    QHash<QString, QString> problem_of;  // an entry's problem, by its platform
};

// Every entry of the manifest's "launcher_installers" object; an absent key gives neither entries
// nor problems.
LauncherInstallers launcher_installers_from(const Manifest& manifest);

// One entry checked: nothing, with `problem` set, when it cannot be used.
std::optional<LauncherInstaller> launcher_installer_entry(const QString& platform, const Manifest& entry,
                                                          QString& problem);

// The installer the launcher may run to update itself: the entry for `platform` among a manifest's
// `installers`, and only when the manifest was verified with a configured key and this build updates
// itself (`platform` not empty). Otherwise nothing, with `reason` saying why (the download page opens
// instead).
std::optional<LauncherInstaller> self_update_installer(const LauncherInstallers& installers, bool manifest_verified,
                                                       const QString& platform, QString& reason);

}  // namespace release
