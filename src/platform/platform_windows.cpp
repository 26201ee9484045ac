// Windows forms of the per-OS file-system tests and text encoding.
#ifdef _WIN32
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

#include <io.h>
#include <windows.h>

namespace platform {

namespace {

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

}  // namespace

// _waccess only reads the read-only attribute, which folders ignore, so it calls C:\Program Files
// writable for everybody. Windows decides by ACL: the test is to try it. A folder is writable when
// a new file can be made in it (removed again on close), a file when it opens for writing.
bool is_writable(const QString& path)
{
    const QFileInfo info(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (info.isDir()) {
        const QString probe = QDir::toNativeSeparators(
            QDir(info.absoluteFilePath()).filePath(QStringLiteral(".vorlan-write-test-") + QUuid::createUuid().toString(QUuid::Id128)));
        handle = ::CreateFileW(wide(probe), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    } else if (info.exists()) {
        handle = ::CreateFileW(wide(QDir::toNativeSeparators(info.absoluteFilePath())), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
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

bool stdout_is_terminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

// Windows hands file names and the command line to Qt and libarchive as UTF-16: nothing to set.
void use_utf8_locale()
{
}

}  // namespace platform
#endif
