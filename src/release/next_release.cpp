// Reading a manifest's next release and judging whether it may be pre-loaded now.
#include "release/next_release.h"

#include "release/release_signature.h"

namespace release {

namespace {

std::optional<QDateTime> noted_time(const Manifest& object, const char* key, QStringList& ignored)
{
    const TextField field = text_field(object, key);
    if (field.state == FieldState::Absent)
        return std::nullopt;
    if (field.state == FieldState::Value) {
        if (std::optional<QDateTime> time = parse_time(field.value))
            return time;
        ignored << QStringLiteral("Ignoring next_release key '%1': no UTC time: %2").arg(QLatin1String(key), field.value);
        return std::nullopt;
    }
    ignored << QStringLiteral("Ignoring next_release key '%1': expected a time, got a JSON %2").arg(QLatin1String(key), field.found);
    return std::nullopt;
}

}  // namespace

std::optional<NextRelease> next_release_from(const Manifest& manifest, QStringList& ignored)
{
    if (!manifest.is_object())
        return std::nullopt;
    const auto found = manifest.find(NEXT_RELEASE_KEY);
    if (found == manifest.end() || found->is_null())
        return std::nullopt;
    if (!found->is_object()) {
        ignored << QStringLiteral("Ignoring manifest key '%1': expected an object, got a JSON %2")
                       .arg(QLatin1String(NEXT_RELEASE_KEY), QLatin1String(found->type_name()));
        return std::nullopt;
    }
    NextRelease next;
    QStringList fields;
    next.update = update_record_from(*found, fields);
    for (const QString& line : fields)
        ignored << QStringLiteral("%1 (in next_release)").arg(line);
    next.preload_after = noted_time(*found, "preload_after", ignored);
    next.activate_at = noted_time(*found, "activate_at", ignored);
    return next;
}

QString preload_refusal(const NextRelease& next, const std::optional<QString>& current)
{
    const UpdateRecord& update = next.update;
    if (!update.version || update.version->isEmpty())
        return QStringLiteral("it names no version");
    if (current && *update.version == *current)
        return QStringLiteral("it names the current version");
    if (!update.url || update.url->isEmpty())
        return QStringLiteral("it names no archive");
    if (!update.index_url || !update.index_checksum)
        return QStringLiteral("it names no update index");
    return {};
}

bool preload_due(const NextRelease& next, const QDateTime& clock, const std::optional<QDateTime>& signed_at)
{
    if (!next.preload_after)
        return true;
    return best_known_time(clock, signed_at) >= next.preload_after->toUTC();
}

}  // namespace release
