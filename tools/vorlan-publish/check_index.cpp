// "vorlan-publish check" for the update index: the manifest's two keys, then the index against the archive.
#include "publish_common.h"

#include "stored_members.h"

#include "net/url_rule.h"
#include "release/archive_walk.h"
#include "release/manifest.h"
#include "release/update_index.h"

#include <map>
#include <stdexcept>

namespace publish {

namespace {

// A wrong index usually differs everywhere; the first few differences tell what happened.
constexpr std::size_t kMaxDifferencesShown = 20;

// The end given is the last byte itself, hence the minus one: offset 100 and length 50 read "bytes
// 100 to 149". A length of 0 gives an end one below the start.
QString range_text(qint64 offset, qint64 length)
{
    return QStringLiteral("bytes %1 to %2").arg(offset).arg(offset + length - 1);
}

// Reports each difference as an error, the first kMaxDifferencesShown of them, then how many more.
class Differences {
public:
    // Keeps a reference, so the Findings must outlive this object. Call add for each difference,
    // then finish once after the last; a second finish would repeat the closing line.
    explicit Differences(Findings& findings) : findings_(findings) {}
    void add(const QString& text)
    {
        // Counts before it compares, so differences past the limit are still counted though not
        // reported. With 25 of them, 20 become errors and finish adds "... and 5 more".
        if (++count_ <= kMaxDifferencesShown)
            findings_.error(text);
    }
    std::size_t count() const { return count_; }
    void finish()
    {
        if (count_ > kMaxDifferencesShown)
            findings_.error(QStringLiteral("... and %1 more differences between the update index and the archive")
                                .arg(count_ - kMaxDifferencesShown));
    }

private:
    Findings& findings_;
    std::size_t count_ = 0;
};

// Judges byte range, content, method and mode independently, so one member can add up to four
// differences. recorded_mode comes from the archive report, not from the stored record, which is
// why it is passed separately.
void compare_member(const release::IndexMember& indexed, const StoredMember& stored, quint32 recorded_mode,
                    Differences& differences)
{
    const QString label = QStringLiteral("update index member \"%1\"").arg(indexed.path);
    if (indexed.offset != stored.offset || indexed.length != stored.length)
        differences.add(QStringLiteral("%1: the index puts it at %2, the archive holds it at %3")
                            .arg(label, range_text(indexed.offset, indexed.length), range_text(stored.offset, stored.length)));
    // Different sizes already mean different content, so the hashes are compared just when the
    // sizes agree; otherwise one wrong member would be reported twice. Letter case in the hex
    // digits does not count.
    if (indexed.size != stored.size)
        differences.add(QStringLiteral("%1: the index gives %2 bytes, the archive holds %3")
                            .arg(label)
                            .arg(indexed.size)
                            .arg(stored.size));
    else if (indexed.sha256.compare(stored.sha256, Qt::CaseInsensitive) != 0)
        differences.add(QStringLiteral("%1: the index gives SHA-256 %2, the archive's content has %3")
                            .arg(label, indexed.sha256, stored.sha256));
    if (indexed.method != stored.method)
        differences.add(QStringLiteral("%1: the index gives compression method %2, the archive uses %3")
                            .arg(label)
                            .arg(indexed.method)
                            .arg(stored.method));
    // Modes are shown in octal, the usual way to write permissions: the value 493 appears as 755.
    if (indexed.mode != recorded_mode)
        differences.add(QStringLiteral("%1: the index gives mode %2, the archive records %3")
                            .arg(label, QString::number(indexed.mode, 8), QString::number(recorded_mode, 8)));
}

}  // namespace

// Looks at the two keys alone and stops at the first thing that makes the index unusable, so at
// most one finding comes from here. Whether the index fits the archive is left to
// check_update_index.
void check_index_keys(const Manifest& manifest, Findings& findings)
{
    const release::TextField url = release::text_field(manifest, "update_index_url");
    const release::TextField checksum = release::text_field(manifest, "update_index_checksum");
    const bool has_url = url.state == release::FieldState::Value && !url.value.isEmpty();
    const bool has_checksum = checksum.state == release::FieldState::Value && !checksum.value.isEmpty();
    // A key of the wrong type or with empty text still counts as naming an index. That separates a
    // publisher who wants no index (a note) from one who filled in the keys badly (a warning).
    const bool named = url.state != release::FieldState::Absent || checksum.state != release::FieldState::Absent;
    if (!named) {
        findings.note(QStringLiteral("no update index: every update downloads the whole archive"));
        return;
    }
    // One key is named in the message. If neither is usable, has_url is false and the message
    // names update_index_url.
    if (!has_url || !has_checksum) {
        findings.warning(QStringLiteral("the manifest names an update index, but %1 is missing or not text: the "
                                        "launcher ignores the index and downloads the whole archive")
                             .arg(has_url ? "update_index_checksum" : "update_index_url"));
        return;
    }
    if (!release::is_sha256_hex(checksum.value)) {
        findings.error(QStringLiteral("update_index_checksum is not 64 hexadecimal digits: the launcher would refuse "
                                      "the update index"));
        return;
    }
    if (!net::is_https_url(url.value))
        findings.warning(QStringLiteral("update_index_url is not an HTTPS URL: %1").arg(url.value));
    else
        findings.ok(QStringLiteral("update index %1: launchers fetch only the files that changed").arg(url.value));
}

// check_archive asks this before it fetches or opens an index. A checksum of the wrong form still
// passes here, so check_update_index can be handed one.
bool names_update_index(const Manifest& manifest)
{
    const std::optional<QString> url = release::text_value(manifest, "update_index_url");
    const std::optional<QString> checksum = release::text_value(manifest, "update_index_checksum");
    return url && !url->isEmpty() && checksum && !checksum->isEmpty();
}

// Goes from coarse to fine: can the index be parsed, does it describe this archive, then does each
// member agree. Each early return leaves one clear error in place of a long run of differences
// that follow from it.
void check_update_index(const Manifest& manifest, const QByteArray& index_body, const QString& archive_path,
                        const ArchiveReport& report, Findings& findings)
{
    release::UpdateIndex index;
    try {
        index = release::parse_update_index(index_body,
                                            release::text_value(manifest, "update_index_checksum").value_or(QString()));
    } catch (const std::runtime_error& failure) {
        findings.error(QStringLiteral("the update index cannot be used: %1").arg(QString::fromUtf8(failure.what())));
        return;
    }
    // Size and hash of the whole archive settle which archive the index was made for. Past this
    // point a difference lies in single entries, not in a mix-up of two archives.
    if (index.archive_size != report.size || index.archive_sha256 != report.sha256) {
        findings.error(QStringLiteral("the update index describes another archive (%1 bytes, SHA-256 %2), not this "
                                      "one (%3 bytes, SHA-256 %4)")
                           .arg(index.archive_size)
                           .arg(index.archive_sha256)
                           .arg(report.size)
                           .arg(report.sha256));
        return;
    }

    const StoredListing listing = list_stored_members(archive_path);
    if (!listing.error.isEmpty()) {
        findings.error(QStringLiteral("the archive cannot be read record by record: %1").arg(listing.error));
        return;
    }
    // The pointers refer to elements of listing.members, so listing must stay alive and unchanged
    // while the map is used, and the loop below must take each element by reference.
    std::map<QString, const StoredMember*> stored_files;
    for (const StoredMember& stored : listing.members) {
        // Folders are left out, so an index entry that names a folder is reported as not being a
        // file of the archive.
        if (!stored.member.is_folder)
            stored_files[stored.member.name] = &stored;
    }

    Differences differences(findings);
    for (const release::IndexMember& indexed : index.members) {
        const auto stored = stored_files.find(indexed.path);
        if (stored == stored_files.end()) {
            differences.add(QStringLiteral("update index member \"%1\" is not a file of the archive").arg(indexed.path));
            continue;
        }
        // A file for which the report records no mode is compared as mode 0.
        const auto mode = report.file_modes.find(indexed.path);
        compare_member(indexed, *stored->second, mode == report.file_modes.end() ? 0 : mode->second, differences);
        // Erasing a matched file leaves in the map just those the index has not named, which the
        // next loop reports. It also means a second index entry for the same path finds nothing
        // and counts as a difference.
        stored_files.erase(stored);
    }
    for (const auto& [name, stored] : stored_files)
        differences.add(QStringLiteral("archive member \"%1\" is missing from the update index: launchers would "
                                       "never fetch or repair it")
                            .arg(name));
    // Adds the closing line if needed and leaves count unchanged, so the test for zero below still
    // sees every difference.
    differences.finish();
    if (differences.count() == 0)
        findings.ok(QStringLiteral("the update index matches the archive: %1 files, their byte ranges, sizes and "
                                   "SHA-256s")
                        .arg(index.members.size()));
}

}  // namespace publish
