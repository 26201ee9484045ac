// POSIX forms of the per-OS file-system tests and text encoding.
#ifndef _WIN32
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace platform {

bool is_writable(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int mode = QFileInfo(path).isDir() ? (W_OK | X_OK) : W_OK;
    return ::access(native.constData(), mode) == 0;
}

QByteArray encode_default_text(const QString& text)
{
    return text.toLocal8Bit();
}

QString decode_default_text(const QByteArray& bytes)
{
    return QString::fromLocal8Bit(bytes);
}

}  // namespace platform
#endif
