// The kept download's record (a small JSON file) and the rules for continuing from its bytes.
#include "install/kept_download.h"

#include "core/logging.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace {

const QString kPartName = QStringLiteral(".vorlan-download.part");
const QString kRecordName = QStringLiteral(".vorlan-download");

std::optional<KeptDownload> read_record(const QString& game_dir)
{
    QFile file(kept_record_path(game_dir));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray body = file.read(65536);
    const nlohmann::json json = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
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
    const QString error = write_file_atomically(kept_record_path(game_dir), QByteArray::fromStdString(json.dump(2)));
    if (!error.isEmpty())
        LOG_WARNING(QStringLiteral("Could not record the download for a later resume in '%1': %2")
                        .arg(kept_record_path(game_dir), error));
}

void discard_kept_download(const QString& game_dir)
{
    if (game_dir.isEmpty())
        return;
    const QString part = kept_part_path(game_dir);
    const QFileInfo info(part);
    // A link or a folder under our name is not ours to follow; the name itself goes.
    if ((info.exists() || info.isSymLink()) && !info.isDir()) {
        if (QFile::remove(part))
            LOG_INFO(QStringLiteral("Removed the kept part of an earlier download: %1").arg(part));
        else
            LOG_WARNING(QStringLiteral("Could not remove the kept part of an earlier download: %1").arg(part));
    }
    QFile::remove(kept_record_path(game_dir));
}

qint64 usable_kept_bytes(const QString& game_dir, const QString& url, const std::optional<QString>& checksum,
                         const std::optional<qint64>& size, KeptDownload* kept)
{
    if (game_dir.isEmpty())
        return 0;
    const QFileInfo part(kept_part_path(game_dir));
    const std::optional<KeptDownload> record = read_record(game_dir);
    const bool nothing_kept = !record && !part.exists() && !part.isSymLink();
    if (nothing_kept)
        return 0;
    const QString wanted_checksum = checksum.value_or(QString()).toLower();
    const bool usable = record && part.isFile() && !part.isSymLink() && part.size() > 0
        && record->url == url && record->checksum.toLower() == wanted_checksum && record->size == size
        && !record->validator().isEmpty() && (!size || *size <= 0 || part.size() < *size);
    if (!usable) {
        discard_kept_download(game_dir);
        return 0;
    }
    if (kept != nullptr)
        *kept = *record;
    return part.size();
}
