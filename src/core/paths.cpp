// Path texts: joining, lexical normalisation and atomic replacement of small files.
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
