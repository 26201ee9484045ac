// The release a manifest describes, read once by the launcher's rules: what the window, the tasks and
// the publisher's check go by.
#pragma once

#include "release/launcher_installer.h"
#include "release/manifest.h"
#include "release/next_release.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

namespace release {

// One game server: a play card.
struct Server {
    QString name;                      // Message::UnknownServer when the manifest names none
    std::optional<QString> image_url;  // the card's image
    std::optional<QString> exe;        // the program the card starts, as the manifest names it
};

struct Release {
    // The game release: its version, the archive with its mirrors, and the update index.
    UpdateRecord update;
    // The launcher version the release wants, and the page where players get it.
    std::optional<QString> launcher_version;
    std::optional<QString> launcher_update_url;
    // The window's images.
    std::optional<QString> background_url;
    std::optional<QString> icon_url;
    std::vector<Server> servers;
    // The `servers` array as received: it is recorded with the installed release, unchanged, for the
    // times no manifest is accepted.
    Manifest server_list = Manifest::array();
    // The launcher's own installers, per platform.
    LauncherInstallers installers;
    // The next release, named ahead of its day so that launchers can pre-load it.
    std::optional<NextRelease> next;
    // The manifest's signing time as it reads (verified only when the launcher has release keys).
    std::optional<QDateTime> signed_at;
    // One line per field of the update record left out for its type (the launcher logs them).
    QStringList ignored;
};

// The servers of a `servers` array; an entry that is not an object gets the defaults, like an object
// without keys, so the n-th server is the n-th entry. Anything but an array names none.
std::vector<Server> servers_from(const Manifest& server_list);

// The release of a parsed manifest. Fields of a wrong type give no value; nothing is logged.
Release release_from(const Manifest& manifest);

}  // namespace release

Q_DECLARE_METATYPE(release::Release)
