// The installed release's update index, written atomically beside version.txt.
#include "install/installed_index.h"

#include "core/logging.h"
#include "core/paths.h"
#include "platform/safe_files.h"

#include <QFile>
#include <QFileInfo>

namespace {

// 64 << 20 is 67108864 bytes (64 MiB); a larger file reads as if there were no index.
constexpr qint64 kMaxRecordedIndexBytes = 64 << 20;

}  // namespace

QString recorded_index_path(const QString& game_dir)
{
    return path_join(game_dir, QStringLiteral("version.index.json"));
}

bool has_recorded_index(const QString& game_dir)
{
    const QFileInfo info(recorded_index_path(game_dir));
    // isFile() follows links, so a link to a regular file would pass without the second test.
    return !game_dir.isEmpty() && info.isFile() && !info.isSymLink();
}

QByteArray read_recorded_index(const QString& game_dir)
{
    if (!has_recorded_index(game_dir))
        return {};
    QString why;
    // The file may vanish or turn unreadable after the check above; that too ends as an empty
    // array, and the reason is dropped unlogged.
    return platform::read_regular_file(recorded_index_path(game_dir), kMaxRecordedIndexBytes, why).value_or(QByteArray());
}

bool record_index(const QString& game_dir, const QByteArray& body)
{
    const QString error = write_own_file(recorded_index_path(game_dir), body);
    if (error.isEmpty())
        return true;
    LOG_ERROR(QStringLiteral("Could not record the update index in '%1': %2").arg(recorded_index_path(game_dir), error));
    return false;
}

void forget_recorded_index(const QString& game_dir)
{
    // The result is ignored, so having no index to remove is no error.
    if (!game_dir.isEmpty())
        QFile::remove(recorded_index_path(game_dir));
}
