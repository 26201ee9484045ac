// The update index: every file member of a release archive with its content hash and its byte range in the archive.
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
    // A member written as pieces (release/pieces.h) names its piece list: the list's SHA-256 (lower-case
    // hex) and its size in bytes. Empty for a member written whole.
    QString pieces_sha256;
    qint64 pieces_bytes = 0;
    bool has_pieces() const { return !pieces_sha256.isEmpty(); }
};

struct UpdateIndex {
    qint64 archive_size = 0;           // bytes of the archive it describes
    QString archive_sha256;            // of the whole archive (the manifest's checksum)
    std::vector<IndexMember> members;  // in archive order (ascending offset)
};

// The format this launcher writes when a member has pieces; without pieces it writes version 1,
// which launchers from before pieces read too. Both are read; any other version is refused.
constexpr int UPDATE_INDEX_VERSION = 2;
constexpr int UPDATE_INDEX_VERSION_WITHOUT_PIECES = 1;
// Bounds on what an index may be: its body (about 200 bytes a member, so room for some 80,000
// files) and how deep its values nest (the top object, the member list, a member).
constexpr qint64 MAX_UPDATE_INDEX_BYTES = 16 * 1024 * 1024;
constexpr int MAX_UPDATE_INDEX_DEPTH = 3;

// The ZIP compression methods an index may name: the ones the launcher extracts.
bool is_accepted_method(int method);

// True for 64 hexadecimal digits, either case: the form of every SHA-256 a manifest or an index gives.
bool is_sha256_hex(const QString& text);

// Parses and validates an index body. Throws std::runtime_error with a readable what() when the
// checksum of `body` differs from `expected_sha256`, the JSON is malformed or over the size/depth
// bounds, a name has no landing place inside the game folder (release/names rules), a range lies
// outside [0, archive_size) or overlaps another, or sizes do not add up.
UpdateIndex parse_update_index(const QByteArray& body, const QString& expected_sha256);

// The index as JSON: one line per member, so that two releases' indexes compare line by line.
QByteArray serialize_update_index(const UpdateIndex& index);

// The file name of the index that `vorlan-publish build` writes beside `archive_file_name`.
QString update_index_file_name(const QString& archive_file_name);

}  // namespace release
