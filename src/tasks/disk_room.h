// Room on the game folder's volume, judged before an update fetches or writes anything.
#pragma once

#include <QString>

// Kept free beyond what an update needs (the game and the system write too).
constexpr qint64 kSpaceMargin = qint64(64) << 20;

// Bytes as people read them: "512 bytes", "1.5 KB", "3.4 GB" (units of 1024).
QString readable_size(qint64 bytes);
// "Not enough disk space: 3.4 GB needed, 1.2 GB free on D:\"
QString not_enough_space_message(qint64 needed, qint64 free_bytes, const QString& volume);

// Empty when `bytes` plus the margin fit on the volume that holds `folder`, or when the volume
// cannot be asked (the writes themselves then judge); else the player's message, also logged.
QString space_shortfall(const QString& folder, qint64 bytes);
