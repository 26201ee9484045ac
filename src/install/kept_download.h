// The bytes of a cut archive download, kept in the game directory with what the next attempt must match.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a kept download was fetched for, and the server's validators for the bytes kept. Written
// once the server's answer to a download from byte 0 is in; the bytes themselves lie under
// kept_part_path().
struct KeptDownload {
    QString url;
    QString checksum;            // the update record's SHA-256 as given (empty: none)
    std::optional<qint64> size;  // the update record's size (none: not given)
    QByteArray etag;
    QByteArray last_modified;

    // The If-Range value: the ETag when the server sent one, else the Last-Modified date.
    QByteArray validator() const { return etag.isEmpty() ? last_modified : etag; }
};

// The hidden names in the game directory: the kept bytes, and the record describing them.
QString kept_part_path(const QString& game_dir);
QString kept_record_path(const QString& game_dir);

void write_kept_download(const QString& game_dir, const KeptDownload& kept);
// Removes the kept bytes and their record; either may be missing.
void discard_kept_download(const QString& game_dir);

// How many kept bytes a download of `url` (with that checksum and size) may continue from: 0 when
// nothing usable is kept. What is kept for another archive, without a validator, as anything but a
// plain file, or already as long as the archive, is discarded on the way. `kept` receives the record.
qint64 usable_kept_bytes(const QString& game_dir, const QString& url, const std::optional<QString>& checksum,
                         const std::optional<qint64>& size, KeptDownload* kept = nullptr);
