// What an interrupted update leaves in the game directory, and its removal by the names the launcher gives.
#include "install/update_leftovers.h"

#include "core/logging.h"
#include "core/paths.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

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

QString new_temporary_name()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral(".vorlan-");
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(36)]);
    return name + QStringLiteral(".part");
}

bool is_temporary_name(const QString& file_name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.vorlan-[a-z0-9]{6}\\.part$"));
    return pattern.match(file_name).hasMatch();
}

void record_update_start(const QString& game_dir, const QString& archive_name)
{
    const QString error = write_file_atomically(record_path(game_dir), archive_name.toUtf8());
    if (!error.isEmpty())
        LOG_WARNING(QStringLiteral("Could not record the update in '%1': %2").arg(record_path(game_dir), error));
}

void clear_update_record(const QString& game_dir)
{
    QFile::remove(record_path(game_dir));
}

void clean_update_leftovers(const QString& game_dir)
{
    QFile record(record_path(game_dir));
    if (game_dir.isEmpty() || !record.open(QIODevice::ReadOnly))
        return;
    const QString archive = QString::fromUtf8(record.read(4096)).trimmed();
    record.close();
    LOG_INFO(QStringLiteral("An earlier update did not finish; removing what it left in %1").arg(game_dir));
    // The record holds a bare file name; anything else is not one the launcher wrote.
    if (!archive.isEmpty() && archive != QLatin1String(".") && archive != QLatin1String("..")
        && !archive.contains(QLatin1Char('/')) && !archive.contains(QLatin1Char('\\')))
        remove_leftover(path_join(game_dir, archive));
    QDirIterator it(game_dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (is_temporary_name(it.fileName()))
            remove_leftover(path);
    }
    clear_update_record(game_dir);
}
