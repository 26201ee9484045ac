// How this build replaces itself: which installer a manifest names for it, and starting that installer.
#pragma once

#include <QString>

namespace platform {

// The key of this build's installer under the manifest's "launcher_installers" ("windows-x64"), or
// an empty text where the launcher never updates itself (on Linux a package manager owns updates).
QString launcher_installer_platform();

// The name a downloaded and verified installer is given.
QString launcher_installer_file_name();

// Starts the installer at `path` for the current user, silently, told to wait for the process
// `wait_for_pid` (this launcher) to end before it replaces files and starts the new launcher.
// Returns an empty text, or why it could not start.
QString start_launcher_installer(const QString& path, qint64 wait_for_pid);

}  // namespace platform
