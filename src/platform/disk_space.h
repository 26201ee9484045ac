// Free space on the volume that holds a folder.
#pragma once

#include <QString>

#include <optional>

namespace platform {

struct VolumeSpace {
    qint64 free_bytes = 0;  // what this user may still write there
    QString root;           // where the volume is mounted ("C:/", "/home"), for messages
};

// The volume of `path`, or of its nearest existing parent when it does not exist yet; nothing when
// no volume could be asked.
std::optional<VolumeSpace> volume_space(const QString& path);

// The same for a folder that exists; one form per system.
std::optional<VolumeSpace> existing_folder_space(const QString& folder);

}  // namespace platform
