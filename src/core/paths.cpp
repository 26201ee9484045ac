// Path texts: joining, lexical normalisation and the link-proof replacement of small files.
#include "core/paths.h"

#include "core/write_fully.h"
#include "platform/safe_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

// Joins and normalises path texts without looking at the disk, and saves small files through a
// temporary one. write_own_file opens the target's folder once and creates, renames and removes
// through that one object. The bytes are written, flushed and closed before the rename, so a
// failed write leaves the old file in place.
QString path_join(const QString& base, const QString& relative)
{
    if (base.isEmpty())
        return relative;
    const QChar sep = QDir::separator();
    if (base.endsWith(sep) || base.endsWith('/'))
        return base + relative;
    return base + sep + relative;
}

QString normalize_path(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral(".");
    // cleanPath works on forward slashes, hence the conversion there and back: "a//b/../c/"
    // becomes "a/c", then gets native separators.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

QString new_temporary_name()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral(".vorlan-");
    // bounded(36) gives 0 to 35: the 26 letters and 10 digits, not the terminating zero.
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(36)]);
    return name + QStringLiteral(".part");
}

bool is_temporary_name(const QString& file_name)
{
    // Has to accept whatever new_temporary_name builds; change both together.
    static const QRegularExpression pattern(QStringLiteral("^\\.vorlan-[a-z0-9]{6}\\.part$"));
    return pattern.match(file_name).hasMatch();
}

namespace {

QString write_and_flush(QFile& file, const QByteArray& bytes)
{
    QString error = write_fully(file, bytes.constData(), bytes.size());
    if (error.isEmpty())
        error = platform::flush_to_disk(file);
    // Closed after a failure too, before the caller renames or removes it.
    file.close();
    return error;
}

}  // namespace

QString write_own_file(const QString& path, const QByteArray& bytes, InPlace in_place)
{
    const QFileInfo target(path);
    platform::FolderBeneath folder;
    QString error = folder.open(target.absolutePath(), {}, false);
    if (!error.isEmpty())
        return error;
    QFile file;
    QString temporary;
    bool name_taken = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = new_temporary_name();
        error = folder.create_file(temporary, file, name_taken);
        // Only a taken name earns another try, up to eight; other errors end the loop.
        if (error.isEmpty() || !name_taken)
            break;
    }
    if (!error.isEmpty()) {
        // Eight taken names are not a refusal by the folder, so they never lead to writing in
        // place.
        if (in_place != InPlace::WhenFolderRefuses || name_taken)
            return error;
        QFile in_place_file;
        error = folder.open_for_writing(target.fileName(), in_place_file);
        return error.isEmpty() ? write_and_flush(in_place_file, bytes) : error;
    }
    error = write_and_flush(file, bytes);
    if (error.isEmpty())
        error = folder.rename(temporary, target.fileName());
    if (!error.isEmpty())
        folder.remove_file(temporary);
    return error;
}
