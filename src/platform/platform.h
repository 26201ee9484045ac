// Small per-OS facts and file-system tests; the only place besides the process code that differs by OS.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

// The write-access test for the current user (a folder must also be enterable).
bool is_writable(const QString& path);

// The platform's default text encoding for version.txt: the ANSI code page on Windows, the
// locale's encoding (UTF-8 on every current Linux) elsewhere.
QByteArray encode_default_text(const QString& text);
QString decode_default_text(const QByteArray& bytes);

// True when standard output is a terminal (progress lines are drawn only there).
bool stdout_is_terminal();

// Makes the C library read and write text as UTF-8 for this process, whatever the user's locale
// (libarchive and Qt convert file names through it on POSIX; Windows APIs take wide names anyway).
void use_utf8_locale();

}  // namespace platform
