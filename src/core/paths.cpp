// Path texts: joining, lexical normalisation and atomic replacement of small files.
#include "core/paths.h"

#include "core/write_fully.h"
#include "platform/safe_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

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
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

QString write_file_atomically(const QString& path, const QByteArray& bytes, bool in_place_fallback)
{
    QSaveFile file(path);
    // QSaveFile writes in place when the folder refuses its temporary file, unless told not to.
    file.setDirectWriteFallback(in_place_fallback);
    // Truncate matters only in place: a shorter text must not keep the tail of the longer one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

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

QString write_own_file(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    platform::FolderBeneath folder;
    QString error = folder.open(target.absolutePath(), {}, false);
    if (!error.isEmpty())
        return error;
    QFile file;
    QString temporary;
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool name_taken = false;
        temporary = new_temporary_name();
        error = folder.create_file(temporary, file, name_taken);
        if (error.isEmpty() || !name_taken)
            break;
    }
    if (!error.isEmpty())
        return error;
    error = write_fully(file, bytes.constData(), bytes.size());
    if (error.isEmpty())
        error = platform::flush_to_disk(file);
    file.close();
    if (error.isEmpty())
        error = folder.rename(temporary, target.fileName());
    if (!error.isEmpty())
        folder.remove_file(temporary);
    return error;
}
