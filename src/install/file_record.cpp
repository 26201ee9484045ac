// Reading and writing the record of known installed files: a small JSON list, written atomically.
#include "install/file_record.h"

#include "core/logging.h"
#include "core/paths.h"
#include "platform/safe_files.h"
#include "release/manifest.h"
#include "release/update_index.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// Turns a map of file stamps into JSON and back, and keeps it in the game folder. Each file is an
// array of path, size, time and hash, and serialize_file_record and parse_file_record both depend
// on that order. Parsing throws on the first thing out of form; read_file_record turns that into a
// warning and an empty map, so a bad record costs hashing and does not stop the caller.
constexpr int kFileRecordVersion = 1;
// About 150 bytes a file: room for several hundred thousand files.
constexpr qint64 kMaxFileRecordBytes = 64 << 20;
// The top object, the file list, one file's fields.
constexpr int kFileRecordDepth = 3;

}  // namespace

std::optional<FileStamp> stamp_file(const QString& path, const QString& sha256)
{
    const QFileInfo info(path);
    // isFile() follows links and is true for a link to a file, so links need their own test.
    if (!info.isFile() || info.isSymbolicLink())
        return std::nullopt;
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch(), sha256.toLower()};
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    // The hash is left out: equal sizes with times 5000 and 5001 already count as different.
    return a.size == b.size && a.modified_ms == b.modified_ms;
}

QString file_record_path(const QString& game_dir)
{
    return path_join(game_dir, QStringLiteral("version.files.json"));
}

QByteArray serialize_file_record(const FileStamps& stamps)
{
    // Made an array explicitly: a default json value is null, and an empty map would then give a
    // record that parse_file_record refuses.
    nlohmann::json files = nlohmann::json::array();
    for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it)
        files.push_back({it.key().toStdString(), it->size, it->modified_ms, it->sha256.toStdString()});
    const nlohmann::json record = {{"file_record_version", kFileRecordVersion}, {"files", std::move(files)}};
    return QByteArray::fromStdString(record.dump());
}

FileStamps parse_file_record(const QByteArray& body)
{
    // Checked before parsing, for callers that did not read the body through read_file_record's
    // own limit.
    if (body.size() > kMaxFileRecordBytes)
        throw std::runtime_error("it is larger than any record this launcher writes");
    Manifest record;
    try {
        record = release::parse_bounded_json(body, kFileRecordDepth, "file record");
    } catch (const nlohmann::json::exception& failure) {
        // Rethrown because the JSON library's exceptions are not std::runtime_error, the type
        // callers are promised.
        throw std::runtime_error(failure.what());
    }
    // The object test comes first, since value() throws on anything else. A missing version reads
    // as null, which differs from 1 and is refused.
    if (!record.is_object() || record.value("file_record_version", Manifest()) != kFileRecordVersion
        || !record.contains("files") || !record["files"].is_array())
        throw std::runtime_error("it is not a file record of this launcher");
    FileStamps stamps;
    for (const Manifest& entry : record["files"]) {
        // The parser stores non-negative integers as unsigned, so a size of -1 is refused, while a
        // time before 1970 may be negative. One bad entry rejects the whole record.
        if (!entry.is_array() || entry.size() != 4 || !entry[0].is_string() || !entry[1].is_number_unsigned()
            || !entry[2].is_number_integer() || !entry[3].is_string())
            throw std::runtime_error("an entry is not a path, a size, a time and a SHA-256");
        const QString path = QString::fromStdString(entry[0].get<std::string>());
        const QString sha256 = QString::fromStdString(entry[3].get<std::string>());
        if (path.isEmpty() || !release::is_sha256_hex(sha256))
            throw std::runtime_error("an entry has an empty path or a malformed SHA-256");
        // A path listed twice keeps its last entry.
        stamps.insert(path, FileStamp{entry[1].get<qint64>(), entry[2].get<qint64>(), sha256.toLower()});
    }
    return stamps;
}

FileStamps read_file_record(const QString& game_dir)
{
    const QString path = file_record_path(game_dir);
    // An empty folder would make the path relative to the working directory. A missing record is
    // normal and returns without a warning.
    if (game_dir.isEmpty() || platform::entry_status(path).kind == platform::EntryKind::Missing)
        return {};
    try {
        QString why;
        const std::optional<QByteArray> body = platform::read_regular_file(path, kMaxFileRecordBytes, why);
        // Thrown so that the handler below logs read and parse failures alike.
        if (!body)
            throw std::runtime_error(QStringLiteral("it cannot be read: %1").arg(why).toStdString());
        return parse_file_record(*body);
    } catch (const std::exception& e) {
        LOG_WARNING(QStringLiteral("Ignoring the record of installed files '%1' (%2); every file is hashed.")
                        .arg(path, QString::fromUtf8(e.what())));
        return {};
    }
}

void write_file_record(const QString& game_dir, const FileStamps& stamps)
{
    const QString error = write_own_file(file_record_path(game_dir), serialize_file_record(stamps));
    if (error.isEmpty())
        return;
    LOG_ERROR(QStringLiteral("Could not record the installed files in '%1': %2").arg(file_record_path(game_dir), error));
    // With the record gone, the next read finds it missing and returns an empty map.
    forget_file_record(game_dir);
}

void forget_file_record(const QString& game_dir)
{
    // Without this test an empty folder would delete a file of that name in the working directory.
    if (!game_dir.isEmpty())
        QFile::remove(file_record_path(game_dir));
}
