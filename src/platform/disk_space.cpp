// Free space through Qt's storage query (statvfs on POSIX systems, GetDiskFreeSpaceEx on Windows).
#include "platform/disk_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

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
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    return VolumeSpace{storage.bytesAvailable(), QDir::toNativeSeparators(storage.rootPath())};
}

}  // namespace platform
