// The accepted-releases record: a JSON object mapping each manifest URL to its newest accepted signed_at.
#include "release/accepted_releases.h"

#include "core/paths.h"
#include "platform/safe_files.h"
#include "release/manifest.h"
#include "release/release_signature.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace release {

namespace {

// The record's entries; a damaged file gives an empty object and the reason.
Manifest read_record(const QString& record_path, QString* damage)
{
    if (platform::entry_status(record_path).kind == platform::EntryKind::Missing)
        return Manifest::object();
    // A link, FIFO or folder under the name is damage too: never followed, never waited on.
    QString problem;
    Manifest record;
    if (const std::optional<QByteArray> bytes = platform::read_regular_file(record_path, MAX_ACCEPTED_RECORD_BYTES, problem)) {
        try {
            record = parse_manifest(*bytes);
        } catch (const std::exception& e) {
            problem = QString::fromUtf8(e.what());
        }
    }
    if (!problem.isEmpty()) {
        if (damage)
            *damage = problem;
        return Manifest::object();
    }
    // Entries that are not readable times are dropped; the others still count.
    Manifest kept = Manifest::object();
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.value().is_string() && parse_time(QString::fromStdString(it.value().get<std::string>())))
            kept[it.key()] = it.value();
        else if (damage)
            *damage = QStringLiteral("unreadable entry for %1").arg(QString::fromStdString(it.key()));
    }
    return kept;
}

}  // namespace

std::optional<QDateTime> newest_accepted(const QString& record_path, const QString& manifest_url, const QDateTime& now,
                                         QString* damage)
{
    const Manifest record = read_record(record_path, damage);
    const auto found = record.find(manifest_url.toStdString());
    if (found == record.end())
        return std::nullopt;
    const std::optional<QDateTime> newest = parse_time(QString::fromStdString(found->get<std::string>()));
    // A time from the future would turn every real release away as older; it is no release at all.
    if (newest && lies_in_future(*newest, now)) {
        if (damage)
            *damage = QStringLiteral("the entry for %1 lies in the future (%2)").arg(manifest_url, time_text(*newest));
        return std::nullopt;
    }
    return newest;
}

QString record_accepted(const QString& record_path, const QString& manifest_url, const QDateTime& signed_at,
                        const QDateTime& now)
{
    if (lies_in_future(signed_at, now))
        return QStringLiteral("signed_at %1 lies in the future").arg(time_text(signed_at));
    Manifest record = read_record(record_path, nullptr);
    const std::string key = manifest_url.toStdString();
    const auto found = record.find(key);
    if (found != record.end()) {
        const std::optional<QDateTime> known = parse_time(QString::fromStdString(found->get<std::string>()));
        // A recorded time from the future is replaced, which repairs a record written before that rule.
        if (known && *known >= signed_at && !lies_in_future(*known, now))
            return QString();
    }
    record[key] = time_text(signed_at).toStdString();
    const QString folder = QFileInfo(record_path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    return write_own_file(record_path, QByteArray::fromStdString(record.dump(2) + "\n"));
}

}  // namespace release
