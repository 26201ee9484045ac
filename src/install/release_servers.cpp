// The installed release's server list, written link-proof beside version.txt and read without blocking.
#include "install/release_servers.h"

#include "core/logging.h"
#include "core/paths.h"
#include "platform/safe_files.h"

#include <exception>
#include <stdexcept>

namespace {

// A manifest is at most MAX_MANIFEST_BYTES; its server list cannot be larger.
constexpr qint64 kMaxRecordBytes = release::MAX_MANIFEST_BYTES;

}  // namespace

QString release_servers_path(const QString& game_dir)
{
    return path_join(game_dir, QStringLiteral("version.servers.json"));
}

bool record_release_servers(const QString& game_dir, const QString& version, const Manifest& servers)
{
    // An empty version or a value that is not an array is refused before anything is written, so
    // an existing record stays as it was.
    if (game_dir.isEmpty() || version.isEmpty() || !servers.is_array())
        return false;
    Manifest record = Manifest::object();
    record["version"] = version.toStdString();
    record["servers"] = servers;
    const QByteArray body = QByteArray::fromStdString(record.dump(2) + "\n");
    // Unchanged at every start while the release stays current: the file is left as it is.
    QString unread;
    // A missing or unreadable record gives an empty optional, which never equals the body, so it
    // falls through to the write; the reason in `unread` is dropped because the write replaces the
    // file anyway.
    if (platform::read_regular_file(release_servers_path(game_dir), kMaxRecordBytes, unread) == body)
        return true;
    const QString error = write_own_file(release_servers_path(game_dir), body);
    if (error.isEmpty())
        return true;
    LOG_ERROR(QStringLiteral("Could not record the servers of version %1 in '%2': %3")
                  .arg(version, release_servers_path(game_dir), error));
    return false;
}

std::optional<Manifest> recorded_release_servers(const QString& game_dir, const QString& version)
{
    if (game_dir.isEmpty())
        return std::nullopt;
    const QString path = release_servers_path(game_dir);
    // No record is an ordinary state and returns without a log line; an entry that exists but
    // cannot be read gets the warning below.
    if (platform::entry_status(path).kind == platform::EntryKind::Missing)
        return std::nullopt;
    QString why;
    const std::optional<QByteArray> body = platform::read_regular_file(path, kMaxRecordBytes, why);
    if (!body) {
        LOG_WARNING(QStringLiteral("Ignoring the recorded servers in '%1': %2").arg(path, why));
        return std::nullopt;
    }
    try {
        const Manifest record = release::parse_manifest(*body);
        const std::optional<QString> recorded_version = release::text_value(record, "version");
        const auto servers = record.find("servers");
        // The end check must come first, since the iterator may only be dereferenced when the key
        // was found. The throw lands in the catch below, sharing its warning with parse errors.
        if (servers == record.end() || !servers->is_array())
            throw std::runtime_error("no list of servers");
        // An absent version compares unequal to every string, so such a record is refused too and
        // logged with an empty version. A record for 1.4 asked for as 1.5 yields nothing.
        if (recorded_version != version) {
            LOG_WARNING(QStringLiteral("Ignoring the recorded servers in '%1': they belong to version %2, not %3")
                            .arg(path, recorded_version.value_or(QString()), version));
            return std::nullopt;
        }
        return *servers;
    } catch (const std::exception& e) {
        LOG_WARNING(QStringLiteral("Ignoring the recorded servers in '%1': %2").arg(path, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}
