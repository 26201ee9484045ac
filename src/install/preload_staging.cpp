// The staging folder of a pre-loaded release: its record, its index and its removal.
#include "install/preload_staging.h"

#include "core/digest.h"
#include "core/logging.h"
#include "core/paths.h"
#include "platform/safe_files.h"
#include "release/manifest.h"
#include "release/update_index.h"

#include <exception>

namespace {

const QString kRecordName = QStringLiteral("staging.json");
const QString kIndexName = QStringLiteral("index.json");
const QString kFilesName = QStringLiteral("files");

constexpr qint64 kMaxRecordBytes = 64 * 1024;

QString record_body(const StagedRelease& staged)
{
    Manifest record = Manifest::object();
    record["version"] = staged.version.toStdString();
    record["index_checksum"] = staged.index_checksum.toLower().toStdString();
    record["ready"] = staged.ready;
    return QString::fromStdString(record.dump(2) + "\n");
}

}  // namespace

PreloadStaging::PreloadStaging(const QString& game_dir) : game_dir_(game_dir) {}

const QString& PreloadStaging::folder_name()
{
    static const QString name = QStringLiteral(".vorlan-preload");
    return name;
}

bool PreloadStaging::exists() const
{
    return !game_dir_.isEmpty()
        && platform::entry_status(root()).kind != platform::EntryKind::Missing;
}

QString PreloadStaging::root() const
{
    return path_join(game_dir_, folder_name());
}

QString PreloadStaging::files_dir() const
{
    return path_join(root(), kFilesName);
}

std::optional<StagedRelease> PreloadStaging::staged() const
{
    if (!exists())
        return std::nullopt;
    const QString path = path_join(root(), kRecordName);
    QString why;
    const std::optional<QByteArray> body = platform::read_regular_file(path, kMaxRecordBytes, why);
    if (!body)
        return std::nullopt;
    try {
        const Manifest record = release::parse_manifest(*body);
        StagedRelease staged;
        staged.version = release::text_value(record, "version").value_or(QString());
        staged.index_checksum = release::text_value(record, "index_checksum").value_or(QString());
        const auto ready = record.find("ready");
        staged.ready = ready != record.end() && ready->is_boolean() && ready->get<bool>();
        if (staged.version.isEmpty() || staged.index_checksum.isEmpty())
            return std::nullopt;
        return staged;
    } catch (const std::exception& e) {
        LOG_WARNING(QStringLiteral("Ignoring the pre-load record '%1': %2").arg(path, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

QString PreloadStaging::begin(const QString& version, const QString& index_checksum) const
{
    if (game_dir_.isEmpty())
        return QStringLiteral("no game folder");
    const std::optional<StagedRelease> now = staged();
    const bool same = now && now->version == version && now->index_checksum.compare(index_checksum, Qt::CaseInsensitive) == 0;
    if (!same && exists()) {
        if (now)
            LOG_INFO(QStringLiteral("Removing the pre-loaded Version %1").arg(now->version));
        const QString error = remove();
        if (!error.isEmpty())
            return error;
    }
    platform::FolderBeneath files;
    QString error = files.open(game_dir_, {folder_name(), kFilesName}, true);
    if (!error.isEmpty())
        return error;
    // What a killed run was writing: staged files are only ever under their own names once whole.
    for (const QStringList& below : platform::files_beneath(files.path(), is_temporary_name))
        platform::remove_tree_beneath(files.path(), below);
    if (same)
        return {};
    StagedRelease record{version, index_checksum, false};
    return write_own_file(path_join(root(), kRecordName), record_body(record).toUtf8());
}

QString PreloadStaging::mark_ready(const QByteArray& index_body) const
{
    std::optional<StagedRelease> record = staged();
    if (!record)
        return QStringLiteral("the pre-load record is missing");
    const QString folder = root();
    QString error = write_own_file(path_join(folder, kIndexName), index_body);
    if (!error.isEmpty())
        return error;
    record->ready = true;
    return write_own_file(path_join(folder, kRecordName), record_body(*record).toUtf8());
}

std::optional<QByteArray> PreloadStaging::index(const QString& checksum) const
{
    if (!exists())
        return std::nullopt;
    QString why;
    const std::optional<QByteArray> body =
        platform::read_regular_file(path_join(root(), kIndexName), release::MAX_UPDATE_INDEX_BYTES, why);
    if (!body || Digest::of(Digest::Algorithm::Sha256, *body).compare(checksum, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return body;
}

QString PreloadStaging::remove() const
{
    if (game_dir_.isEmpty())
        return {};
    const platform::RemoveResult removal = platform::remove_tree_beneath(game_dir_, {folder_name()});
    if (!removal.error.isEmpty())
        LOG_WARNING(QStringLiteral("Could not remove the pre-load in '%1': %2").arg(game_dir_, removal.error));
    return removal.error;
}
