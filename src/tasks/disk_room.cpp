// The free-space judgement shared by the download and the extraction tasks.
#include "tasks/disk_room.h"

#include "core/logging.h"
#include "platform/disk_space.h"

#include <optional>

QString readable_size(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    for (; value >= 1024.0 && unit < 3; ++unit)
        value /= 1024.0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString not_enough_space_message(qint64 needed, qint64 free_bytes, const QString& volume)
{
    return QStringLiteral("Not enough disk space: %1 needed, %2 free on %3")
        .arg(readable_size(needed), readable_size(free_bytes), volume);
}

QString space_shortfall(const QString& folder, qint64 bytes)
{
    const qint64 needed = std::max<qint64>(0, bytes) + kSpaceMargin;
    const std::optional<platform::VolumeSpace> space = platform::volume_space(folder);
    if (!space) {
        // Better an update that may run out of room (and says so) than a player locked out by a query.
        LOG_WARNING(QStringLiteral("Cannot tell the free space for %1; starting without the room check").arg(folder));
        return {};
    }
    if (space->free_bytes >= needed)
        return {};
    const QString message = not_enough_space_message(needed, space->free_bytes, space->root);
    LOG_ERROR(QStringLiteral("Not starting the update: %1").arg(message));
    return message;
}
