// Path texts: joining, lexical normalisation and atomic replacement of small files.
#include "paths.h"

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

QString write_file_atomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Without this, QSaveFile falls back to writing in place when the folder is not writable.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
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
