// The game folder's install records, written in the one order that never names a release whose files are missing.
#include "install/install_record.h"

#include "core/digest.h"
#include "core/logging.h"
#include "core/paths.h"
#include "install/install_check.h"
#include "install/installed_index.h"
#include "install/kept_download.h"
#include "install/recorded_pieces.h"
#include "install/release_servers.h"
#include "install/update_leftovers.h"
#include "platform/platform.h"
#include "platform/safe_files.h"
#include "release/update_index.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

// A version is a short text; anything far larger is not a version file the launcher wrote.
constexpr qint64 kMaxVersionFileBytes = 64 << 10;

}  // namespace

std::optional<QString> read_version_file(const QString& version_file)
{
    // A folder without the file is the normal state before a first install, so it answers nothing
    // here and never reaches the error log below.
    if (platform::entry_status(version_file).kind == platform::EntryKind::Missing)
        return std::nullopt;
    // Never through a link, never waiting on a FIFO: only a regular file holds a version.
    QString error;
    if (const std::optional<QByteArray> bytes = platform::read_regular_file(version_file, kMaxVersionFileBytes, error)) {
        // Trimming comes before both tests, so a file ending in a line break still compares
        // cleanly: "1.4\n" gives "1.4", "0\n" counts as none, and so does a file of blanks only.
        const QString version = platform::decode_default_text(*bytes).trimmed();
        if (version.isEmpty() || version == QLatin1String("0"))
            return std::nullopt;
        return version;
    }
    // Reached when the entry exists but could not be read as a regular file within the size limit.
    // The caller gets the same answer as for no version at all; only the log tells the two apart.
    LOG_ERROR(QString("Error reading version file '%1': %2").arg(version_file, error));
    return std::nullopt;
}

bool write_version_file(const QString& version_file, const QString& version)
{
    QString error;
    const QString folder = QFileInfo(version_file).absolutePath();
    // The folder error and the write error share one string, so either failure takes the single
    // exit below, and nothing is written when the folder could not be made.
    if (!QDir().mkpath(folder))
        error = QString("Cannot create directory '%1'").arg(folder);
    else
        error = write_own_file(version_file, platform::encode_default_text(version));
    if (!error.isEmpty()) {
        LOG_ERROR(QString("Failed to write version file: %1").arg(error));
        return false;
    }
    LOG_INFO(QString("Updated version file to %1").arg(version));
    return true;
}

// Only the path is kept and no record is cached, so each getter reads the disk again and sees what
// was last written there.
InstallRecord::InstallRecord(const QString& game_dir) : game_dir_(game_dir) {}

void InstallRecord::clean_leftovers()
{
    clean_update_leftovers(game_dir_);
}

void InstallRecord::begin(const QString& archive_name)
{
    if (game_dir_.isEmpty())
        return;
    // Must come before the new record is written: the cleaning takes the update record with it, so
    // in the other order this run would go unrecorded.
    clean_leftovers();
    record_update_start(game_dir_, archive_name);
}

void InstallRecord::forget()
{
    if (!game_dir_.isEmpty())
        clear_update_record(game_dir_);
}

void InstallRecord::forget_files()
{
    forget_file_record(game_dir_);
}

void InstallRecord::record_files(const FileStamps& stamps)
{
    if (!game_dir_.isEmpty())
        write_file_record(game_dir_, stamps);
}

void InstallRecord::record_installed(const QByteArray& index_body, const std::optional<FileStamps>& stamps)
{
    if (game_dir_.isEmpty())
        return;
    std::optional<FileStamps> files = stamps;
    bool indexed = false;
    if (!index_body.isEmpty()) {
        try {
            // Verified when it was fetched: its own digest only guards the parse.
            const release::UpdateIndex index =
                release::parse_update_index(index_body, Digest::of(Digest::Algorithm::Sha256, index_body));
            if (!files)
                files = stamp_members(game_dir_, index);
            indexed = record_index(game_dir_, index_body);
            // Whatever path put the members in place, nothing half built for them is of use now.
            remove_kept_builds(game_dir_, index);
            if (indexed)
                keep_piece_lists_of(game_dir_, index);
        } catch (const std::exception& e) {
            LOG_WARNING(QStringLiteral("Not recording the installed files: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    // An index of an earlier release would describe other files than the version about to be named.
    if (!indexed) {
        forget_recorded_index(game_dir_);
        forget_piece_lists(game_dir_);
    }
    if (files)
        write_file_record(game_dir_, *files);
    else
        forget_file_record(game_dir_);
}

void InstallRecord::record_piece_lists(const QMap<QString, QByteArray>& lists)
{
    ::record_piece_lists(game_dir_, lists);
}

std::optional<QByteArray> InstallRecord::piece_list(const QString& sha256_hex, qint64 max_bytes) const
{
    return recorded_piece_list(game_dir_, sha256_hex, max_bytes);
}

void InstallRecord::finish(const QString& version, const std::optional<Manifest>& servers)
{
    if (game_dir_.isEmpty())
        return;
    if (servers)
        record_servers(version, *servers);
    if (!version.isEmpty())
        write_version_file(path_join(game_dir_, QStringLiteral("version.txt")), version);
    // Comes after version.txt: a kill before this line leaves the update record standing, so the
    // next start still sees an unfinished run.
    clear_update_record(game_dir_);
    discard_kept_download(game_dir_);
}

void InstallRecord::record_servers(const QString& version, const Manifest& servers)
{
    record_release_servers(game_dir_, version, servers);
}

std::optional<Manifest> InstallRecord::servers(const QString& version) const
{
    return recorded_release_servers(game_dir_, version);
}

std::optional<QString> InstallRecord::version() const
{
    if (game_dir_.isEmpty())
        return std::nullopt;
    return read_version_file(path_join(game_dir_, QStringLiteral("version.txt")));
}

bool InstallRecord::has_index() const
{
    // True does not promise content: index() still gives an empty array when the file is too large
    // or its reading fails.
    return has_recorded_index(game_dir_);
}

QByteArray InstallRecord::index() const
{
    return read_recorded_index(game_dir_);
}

FileStamps InstallRecord::files() const
{
    return read_file_record(game_dir_);
}
