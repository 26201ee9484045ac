// A new file that only its owner may read, for secrets such as a private key.
#pragma once

#include <QFile>
#include <QString>

namespace platform {

// Creates the new file `path` for writing through `file`: never over an existing entry, never
// through a link, and readable by its owner only from the start (mode 0600 on POSIX; on Windows the
// file takes its folder's access rules, which for a profile folder admit only its owner).
// Returns the system's reason for a failure, or "".
QString create_private_file(const QString& path, QFile& file);

}  // namespace platform
