// POSIX forms of the per-OS file-system tests and text encoding.
#ifndef _WIN32
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

#include <clocale>
#include <cstdio>
#include <cstring>

#include <langinfo.h>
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

bool stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

void use_utf8_locale()
{
    // Under the C locale libarchive and Qt refuse anything beyond ASCII in names.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return;
    qunsetenv("LC_ALL");
    qputenv("LC_CTYPE", "C.UTF-8");
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace platform
#endif
