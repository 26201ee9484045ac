// Windows forms of the per-OS file-system tests and text encoding.
#ifdef _WIN32
#include "platform/platform.h"

#include <QFileInfo>

#include <io.h>
#include <windows.h>

namespace platform {

bool is_writable(const QString& path)
{
    return _waccess(reinterpret_cast<const wchar_t*>(path.utf16()), 2) == 0;
}

// QString's local 8-bit conversion is the ANSI code page (CP_ACP) on Windows.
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
