// The kept download's record (a small JSON file) and the rules for continuing from its bytes.
#include "install/kept_download.h"

#include "core/logging.h"
#include "core/paths.h"
#include "platform/safe_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace {

const QString kPartName = QStringLiteral(".vorlan-download.part");
const QString kRecordName = QStringLiteral(".vorlan-download");

std::optional<KeptDownload> read_record(const QString& game_dir)
{
    // A URL, a checksum and two header values take far less; anything but a regular file of at most
    // this size under the name reads as no record.
    constexpr qint64 kMaxRecordBytes = 65536;
    QString unreadable;
    const std::optional<QByteArray> body = platform::read_regular_file(kept_record_path(game_dir), kMaxRecordBytes, unreadable);
    if (!body)
        return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(body->constBegin(), body->constEnd(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto text = [&json](const char* key) -> QByteArray {
        const auto it = json.find(key);
        return it != json.end() && it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : QByteArray();
    };
    KeptDownload kept;
    kept.url = QString::fromUtf8(text("url"));
    kept.checksum = QString::fromUtf8(text("sha256"));
    const auto size = json.find("size");
    if (size != json.end() && size->is_number_integer())
        kept.size = size->get<qint64>();
    kept.etag = text("etag");
    kept.last_modified = text("last_modified");
    return kept;
}

// Moves whatever stands under the part's name to a new hidden name beside it, so that a folder
// there (which may hold the player's files) neither blocks every download nor gets deleted.
bool set_aside(platform::FolderBeneath& folder, const QString& part)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString random = new_temporary_name().mid(8, 6);  // its six letters or digits
        const QString aside = kPartName + QStringLiteral(".aside-") + random;
        if (platform::entry_status(path_join(folder.path(), aside)).kind != platform::EntryKind::Missing)
            continue;
        const QString error = folder.rename(kPartName, aside);
        if (!error.isEmpty())
            return false;
        LOG_WARNING(QStringLiteral("Something other than a download stood at %1; moved it aside to %2")
                        .arg(part, path_join(folder.path(), aside)));
        return true;
    }
    return false;
}

}  // namespace

QString kept_part_path(const QString& game_dir)
{
    return path_join(game_dir, kPartName);
}

QString kept_record_path(const QString& game_dir)
{
    return path_join(game_dir, kRecordName);
}

void write_kept_download(const QString& game_dir, const KeptDownload& kept)
{
    nlohmann::json json = nlohmann::json::object();
    json["part"] = kPartName.toStdString();
    json["url"] = kept.url.toStdString();
    json["sha256"] = kept.checksum.toStdString();
    if (kept.size)
        json["size"] = *kept.size;
    json["etag"] = kept.etag.toStdString();
    json["last_modified"] = kept.last_modified.toStdString();
    // Written as the answer's headers come in, before the part's own folder may have been made.
    QDir().mkpath(game_dir);
    const QString error = write_own_file(kept_record_path(game_dir), QByteArray::fromStdString(json.dump(2)));
    if (!error.isEmpty())
        LOG_WARNING(QStringLiteral("Could not record the download for a later resume in '%1': %2")
                        .arg(kept_record_path(game_dir), error));
}

void discard_kept_download(const QString& game_dir)
{
    if (game_dir.isEmpty())
        return;
    const QString part = kept_part_path(game_dir);
    const platform::EntryKind kind = platform::entry_status(part).kind;
    if (kind != platform::EntryKind::Missing) {
        platform::FolderBeneath folder;
        const bool opened = folder.open(game_dir, {}, false).isEmpty();
        // Only the name goes: a link's target or a hard link's other name stays as it is. A folder
        // under our name is never deleted (it may hold the player's files): it moves aside.
        if (opened && kind != platform::EntryKind::Folder && folder.remove_file(kPartName))
            LOG_INFO(QStringLiteral("Removed the kept part of an earlier download: %1").arg(part));
        else if (!opened || !set_aside(folder, part))
            LOG_WARNING(QStringLiteral("Could not remove the kept part of an earlier download: %1").arg(part));
    }
    QFile::remove(kept_record_path(game_dir));
}

qint64 usable_kept_bytes(const QString& game_dir, const QString& url, const std::optional<QString>& checksum,
                         const std::optional<qint64>& size, KeptDownload* kept)
{
    if (game_dir.isEmpty())
        return 0;
    const platform::EntryStatus part = platform::entry_status(kept_part_path(game_dir));
    const std::optional<KeptDownload> record = read_record(game_dir);
    if (!record && part.kind == platform::EntryKind::Missing)
        return 0;
    // Continued only when it is a file of its own: bytes appended to a file with a second hard
    // link would grow that other name's file too.
    const bool own_file = part.kind == platform::EntryKind::File && part.links == 1;
    const qint64 bytes = own_file ? QFileInfo(kept_part_path(game_dir)).size() : 0;
    const QString wanted_checksum = checksum.value_or(QString()).toLower();
    const bool usable = record && own_file && bytes > 0
        && record->url == url && record->checksum.toLower() == wanted_checksum && record->size == size
        && !record->validator().isEmpty() && (!size || *size <= 0 || bytes < *size);
    if (!usable) {
        discard_kept_download(game_dir);
        return 0;
    }
    if (kept != nullptr)
        *kept = *record;
    return bytes;
}
