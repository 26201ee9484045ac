// The update index: where each member of a release archive lies and what its content hashes to.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace release {

// One file member of the release archive (folders are not listed; links are files whose content
// is the link text, as the launcher extracts them).
struct IndexMember {
    QString path;          // member name as recorded in the archive, '/' separators
    qint64 size = 0;       // content size in bytes
    QString sha256;        // lower-case hex SHA-256 of the content
    quint32 mode = 0;      // Unix mode bits as recorded (0 when none)
    int method = 0;        // ZIP compression method: 0 stored, 8 deflate, 12 bzip2, 14 LZMA
    qint64 offset = 0;     // first byte of the member's local header in the archive
    qint64 length = 0;     // local header + data (+ data descriptor): the member's whole byte range
};

struct UpdateIndex {
    qint64 archive_size = 0;           // bytes of the archive it describes
    QString archive_sha256;            // of the whole archive (the manifest's checksum)
    std::vector<IndexMember> members;  // in archive order (ascending offset)
};

// Parses and validates an index body. Throws std::runtime_error with a readable what() when the
// checksum of `body` differs from `expected_sha256`, the JSON is malformed or over the size/depth
// bounds, a name has no landing place inside the game folder, a range lies outside
// [0, archive_size) or overlaps another, or sizes do not add up.
UpdateIndex parse_update_index(const QByteArray& body, const QString& expected_sha256);
QByteArray serialize_update_index(const UpdateIndex& index);

}  // namespace release
