// POSIX form of the free-space query: statvfs through Qt's storage query.
#ifndef _WIN32
#include "platform/disk_space.h"

#include <QStorageInfo>

namespace platform {

std::optional<VolumeSpace> existing_folder_space(const QString& folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    return VolumeSpace{storage.bytesAvailable(), storage.rootPath()};
}

}  // namespace platform
#endif
