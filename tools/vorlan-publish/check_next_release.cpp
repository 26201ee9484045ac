// "vorlan-publish check" for a manifest's next release: its update record by the current release's rules, its times, and whether launchers pre-load it.
#include "publish_common.h"

#include "release/next_release.h"
#include "release/release_signature.h"

#include <QDateTime>

namespace publish {

namespace {

const QString SCOPE = QStringLiteral("next_release: ");

// The manifest's next_release object, or none when it names none a launcher reads.
const Manifest* next_release_object(const Manifest& manifest)
{
    if (!manifest.is_object())
        return nullptr;
    const auto found = manifest.find(release::NEXT_RELEASE_KEY);
    return found != manifest.end() && found->is_object() ? &*found : nullptr;
}

// A time the launcher's reading left out (`read` holds none although the key is there) is an error:
// its absence changes what players get.
void check_time(const Manifest& object, const char* key, const std::optional<QDateTime>& read, const QString& instead,
                Findings& findings)
{
    const release::TextField field = release::text_field(object, key);
    if (field.state == release::FieldState::Absent || read)
        return;
    const QString found = field.state == release::FieldState::Value ? QStringLiteral("\"%1\"").arg(field.value)
                                                                     : QStringLiteral("a JSON %1").arg(field.found);
    findings.error(QStringLiteral("%1 %2 is no UTC time with its zone (such as 2026-12-16T23:59:22Z): launchers "
                                  "ignore it and %3")
                       .arg(QLatin1String(key), found, instead));
}

}  // namespace

void check_next_release(const Manifest& manifest, Findings& findings)
{
    QStringList ignored;  // the fields are judged below, each by its own rule
    const std::optional<release::NextRelease> next = release::next_release_from(manifest, ignored);
    const Manifest* object = next_release_object(manifest);
    if (!next || object == nullptr) {
        // Absent and null name none; anything else is no object, which launchers pass over.
        if (!ignored.isEmpty())
            findings.error(QStringLiteral("%1 is a JSON %2, not an object: launchers pre-load nothing")
                               .arg(QLatin1String(release::NEXT_RELEASE_KEY),
                                    QLatin1String(manifest.at(release::NEXT_RELEASE_KEY).type_name())));
        return;
    }
    const Findings::Scope scope(findings, SCOPE);
    check_update_record(*object, QStringLiteral("launchers that have the current release pre-load it"), findings);
    check_time(*object, "preload_after", next->preload_after, QStringLiteral("pre-load the release at once"), findings);
    check_time(*object, "activate_at", next->activate_at, QStringLiteral("show players no day"), findings);

    const std::optional<QString> current = release::text_value(manifest, "version");
    const QString refusal = release::preload_refusal(*next, current);
    if (!refusal.isEmpty()) {
        const QString hint = next->update.url && !next->update.index_url
                                 ? QStringLiteral(" (build it with --index: launchers fetch what it changes by its index)")
                                 : QString();
        findings.error(QStringLiteral("launchers do not pre-load it: %1%2").arg(refusal, hint));
        return;
    }
    if (next->preload_after && next->activate_at && *next->preload_after > *next->activate_at)
        findings.error(QStringLiteral("preload_after %1 lies after activate_at %2: players could not have the release "
                                      "before its day")
                           .arg(release::time_text(*next->preload_after), release::time_text(*next->activate_at)));
    const QString from = next->preload_after
                             ? QStringLiteral("from %1 (by the later of a launcher's clock and signed_at)")
                                   .arg(release::time_text(*next->preload_after))
                             : QStringLiteral("at once");
    const QString day = next->activate_at
                            ? QStringLiteral("players are shown activate_at %1; it goes live when a manifest names it "
                                             "as the current release")
                                  .arg(release::time_text(*next->activate_at))
                            : QStringLiteral("no activate_at: players are shown no day");
    findings.note(QStringLiteral("version \"%1\" is pre-loaded %2; %3").arg(*next->update.version, from, day));
}

void verify_next_release(const Manifest& manifest, const QString& manifest_or_url, bool is_url, Findings& findings)
{
    const Manifest* object = next_release_object(manifest);
    if (object == nullptr)
        return;
    const Findings::Scope scope(findings, SCOPE);
    // The servers are the current release's: the manifest that makes this release current names its own.
    check_record_archive(*object, nullptr, manifest_or_url, is_url, findings);
    if (is_url)
        fetch_mirrors(*object, findings);
}

}  // namespace publish
