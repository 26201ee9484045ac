// The player's download speed limit, kept in the settings folder beside game_path.txt.
#pragma once

#include <QString>

#include <vector>

// The limits the window offers, in MB/s (of 1048576 bytes); 0 is no limit.
const std::vector<int>& download_limit_choices();

// The file that keeps the choice (fixed once init_app_config has run).
QString download_limit_file();

// The saved limit in MB/s; 0 when none is saved or the file holds anything but one of the choices.
int read_download_limit();
// Keeps `megabytes_per_second` (one of the choices); logs and returns false when it cannot.
bool save_download_limit(int megabytes_per_second);

// Bytes per second for a limit in MB/s.
inline qint64 download_limit_bytes(int megabytes_per_second)
{
    return static_cast<qint64>(megabytes_per_second) * 1048576;
}
