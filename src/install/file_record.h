// The record of installed files whose content the launcher knows, so that an update need not hash them again.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// A file's size and modification time at a moment its content was known to have `sha256`. While
// both stay the same the content is taken to be the same (as rsync's quick check and git's index
// do); only a full verification reads it again.
struct FileStamp {
    qint64 size = 0;
    qint64 modified_ms = 0;  // milliseconds since the epoch: the precision every file system keeps
    QString sha256;
};
// By member path, as the update index names it.
using FileStamps = QHash<QString, FileStamp>;

// The file at `path` as it is now, taken to hold `sha256`; none when it is not a plain file.
std::optional<FileStamp> stamp_file(const QString& path, const QString& sha256);
// Whether size and modification time agree (the content is not compared).
bool same_stamp(const FileStamp& a, const FileStamp& b);

// The record lives beside version.txt and the recorded index.
QString file_record_path(const QString& game_dir);
// The format in a record's body; a body in any other form vouches for nothing.
QByteArray serialize_file_record(const FileStamps& stamps);
// Throws std::runtime_error (readable what()) for a body that is not a record of this form.
FileStamps parse_file_record(const QByteArray& body);
// Empty (so every file is hashed) when the record is missing, unreadable, damaged or foreign; logged.
FileStamps read_file_record(const QString& game_dir);
// Atomically; a failure is logged and the old record removed, since it may vouch for replaced files.
void write_file_record(const QString& game_dir, const FileStamps& stamps);
void forget_file_record(const QString& game_dir);
