// Windows form of the free-space query: GetDiskFreeSpaceExW on the folder itself.
#ifdef _WIN32
#include "platform/disk_space.h"

#include <QDir>

#include <windows.h>

#include <array>

namespace platform {

// Asked of the folder, not of its volume: GetDiskFreeSpaceExW takes any folder and counts this user's
// quota, and it needs none of the volume details (label, file system) that QStorageInfo asks for
// first, which Wine cannot always give and which would turn a known free space into "unknown".
std::optional<VolumeSpace> existing_folder_space(const QString& folder)
{
    QString native = QDir::toNativeSeparators(folder);
    if (!native.endsWith(QLatin1Char('\\')))
        native += QLatin1Char('\\');
    const std::wstring wide = native.toStdWString();
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    std::array<wchar_t, MAX_PATH + 1> root{};
    QString root_text = QDir::fromNativeSeparators(folder).left(3);  // "C:/" when the volume cannot be named
    if (GetVolumePathNameW(wide.c_str(), root.data(), static_cast<DWORD>(root.size())))
        root_text = QString::fromWCharArray(root.data());
    return VolumeSpace{static_cast<qint64>(available.QuadPart), QDir::toNativeSeparators(root_text)};
}

}  // namespace platform
#endif
