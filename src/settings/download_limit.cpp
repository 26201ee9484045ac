// Reading and writing download_limit.txt: one number, the limit in MB/s.
#include "settings/download_limit.h"

#include "core/logging.h"
#include "core/paths.h"
#include "platform/safe_files.h"
#include "settings/app_config.h"

#include <QDir>

#include <algorithm>

// Offers a fixed list of speed limits and keeps the chosen one as a decimal number in the settings
// folder. Reading checks the number against the same list, so a limit taken off it later is
// ignored when found in an old file. Each read goes to the disk, as nothing is cached, and
// init_app_config must have set the folder first.
const std::vector<int>& download_limit_choices()
{
    static const std::vector<int> choices = {0, 1, 2, 5, 10, 25};
    return choices;
}

QString download_limit_file()
{
    return path_join(USER_SETTINGS_DIR, QStringLiteral("download_limit.txt"));
}

int read_download_limit()
{
    const QString path = download_limit_file();
    if (platform::entry_status(path).kind == platform::EntryKind::Missing)
        return 0;
    // One number and a line end: anything larger, or anything but a regular file, is no saved choice.
    constexpr qint64 kMaxBytes = 64;
    QString unreadable;
    const std::optional<QByteArray> bytes = platform::read_regular_file(path, kMaxBytes, unreadable);
    if (!bytes) {
        LOG_WARNING(QStringLiteral("Ignoring the download speed limit in '%1': %2").arg(path, unreadable));
        return 0;
    }
    bool ok = false;
    const int value = QString::fromUtf8(*bytes).trimmed().toInt(&ok);
    const std::vector<int>& choices = download_limit_choices();
    // "7" parses but is not offered, so it gives 0. Text such as "abc" also parses to 0, a valid
    // choice, so only `ok` tells it apart and gets it logged.
    if (!ok || std::find(choices.begin(), choices.end(), value) == choices.end()) {
        LOG_WARNING(QStringLiteral("Ignoring the download speed limit in '%1': not one of the offered limits").arg(download_limit_file()));
        return 0;
    }
    return value;
}

// The value is not checked here: one outside the list would be written, then read back as 0.
bool save_download_limit(int megabytes_per_second)
{
    QString error;
    if (!QDir().mkpath(USER_SETTINGS_DIR))
        error = QStringLiteral("Cannot create directory '%1'").arg(USER_SETTINGS_DIR);
    else
        error = write_own_file(download_limit_file(), QByteArray::number(megabytes_per_second), InPlace::WhenFolderRefuses);
    if (!error.isEmpty()) {
        LOG_ERROR(QStringLiteral("Failed to save the download speed limit to '%1': %2").arg(download_limit_file(), error));
        return false;
    }
    return true;
}
