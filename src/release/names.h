// Names in a release: the downloaded archive's file name and where a member lands.
#pragma once

#include <QString>
#include <QStringList>

namespace release {

// The archive's file name in the game directory: the text after the last "/" or "\" of the whole
// URL (a query or fragment stays part of it); "update.zip" when that text is empty, "." or ".."
// (which would name the game directory itself or its parent).
QString download_file_name(const QString& update_url);

// The characters Windows takes in no file or folder name: : < > | " ? *
bool is_windows_reserved_character(QChar c);
// True when Windows takes `name` for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9), in
// any case and with any extension ("nul.txt" too).
bool is_windows_device_name(const QString& name);
// True when Windows refuses `name` as a file name: it holds a reserved character or names a device.
bool windows_refuses_name(const QString& name);

// Where a member named `member_name` (already decoded to text) lands below the extraction folder:
// the relative path components, or an empty list for the folder itself. The name ends at its first
// NUL; slash and backslash both separate; a leading drive letter or UNC prefix, empty components,
// "." and ".." are dropped; with `windows_rules`, the characters Windows reserves become "_",
// trailing dots go and device names get a "_" in front. Nothing this returns can climb out of the folder.
QStringList member_components(const QString& member_name, bool windows_rules);

// True when a member lands exactly where its name says (no component dropped or renamed).
bool lands_where_named(const QString& member_name, const QStringList& components);

// A name as shown to the player, of stored bytes that may not decode: printable ASCII as it is,
// every other byte as \xNN, so any name can be shown whole and told apart.
QString escaped_name(const QByteArray& bytes);
// The same for a name that is text: printable characters stay as they are (so "café" reads as
// written), a backslash and every other character (a NUL, a line break, a direction mark) show
// as the \xNN of their UTF-8 bytes.
QString escaped_name(const QString& name);

}  // namespace release
