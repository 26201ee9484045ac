// Free space on the volume that holds a folder: the walk to an existing folder, shared by both systems.
#include "platform/disk_space.h"

#include <QFileInfo>

namespace platform {

std::optional<VolumeSpace> volume_space(const QString& path)
{
    QString folder = QFileInfo(path).absoluteFilePath();
    // The game folder may not exist yet: its nearest existing parent lies on the same volume.
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return std::nullopt;
        folder = parent;
    }
    return existing_folder_space(folder);
}

}  // namespace platform
