// What an interrupted update leaves in the game directory, and its removal by the names the launcher gives.
#include "install/update_leftovers.h"

#include "core/logging.h"
#include "core/paths.h"
#include "platform/safe_files.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

const QString kRecordName = QStringLiteral(".vorlan-update");

QString record_path(const QString& game_dir)
{
    return path_join(game_dir, kRecordName);
}

// Only a plain file, never a folder or what a link points to.
void remove_leftover(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return;
    QFile file(path);
    if (file.remove())
        LOG_INFO(QStringLiteral("Removed leftover of an interrupted update: %1").arg(path));
    else
        LOG_WARNING(QStringLiteral("Could not remove leftover of an interrupted update '%1': %2").arg(path, file.errorString()));
}

}  // namespace

void record_update_start(const QString& game_dir, const QString& archive_name)
{
    const QString error = write_own_file(record_path(game_dir), archive_name.toUtf8());
    if (!error.isEmpty())
        LOG_WARNING(QStringLiteral("Could not record the update in '%1': %2").arg(record_path(game_dir), error));
}

void clear_update_record(const QString& game_dir)
{
    // The entry itself, whatever it is: a link goes, what it points to stays.
    platform::remove_tree_beneath(game_dir, {kRecordName});
}

void clean_update_leftovers(const QString& game_dir)
{
    if (game_dir.isEmpty())
        return;
    const platform::EntryStatus status = platform::entry_status(record_path(game_dir));
    if (status.kind == platform::EntryKind::Missing)
        return;
    QString why;
    const std::optional<QByteArray> record = platform::read_regular_file(record_path(game_dir), 4096, why);
    if (!record) {
        LOG_WARNING(QStringLiteral("Removing the update record '%1', which is not one the launcher wrote (%2)")
                        .arg(record_path(game_dir), why));
        clear_update_record(game_dir);
        return;
    }
    const QString archive = QString::fromUtf8(*record).trimmed();
    LOG_INFO(QStringLiteral("An earlier update did not finish; removing what it left in %1").arg(game_dir));
    // The record holds a bare file name; anything else is not one the launcher wrote.
    if (platform::is_plain_name(archive) && !archive.contains(QLatin1Char('\\')))
        remove_leftover(path_join(game_dir, archive));
    for (const QStringList& below : platform::files_beneath(game_dir, is_temporary_name))
        remove_leftover(path_join(game_dir, below.join(QLatin1Char('/'))));
    clear_update_record(game_dir);
}
