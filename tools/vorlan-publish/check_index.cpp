// "vorlan-publish check" for the update index: the manifest's two keys, then the index against the archive.
#include "publish_common.h"

#include "stored_members.h"

#include "core/digest.h"
#include "net/url_rule.h"
#include "release/archive_walk.h"
#include "release/manifest.h"
#include "release/pieces.h"
#include "release/update_index.h"

#include <QFile>

#include <map>
#include <stdexcept>
#include <vector>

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

// Decodes every piece of `indexed` alone from its bytes in the archive, as a launcher that fetched only
// that piece does, and compares it with the SHA-256 its list gives; together the pieces must be the
// member's content. False when anything differs (each difference is reported).
bool check_pieces(const release::IndexMember& indexed, const QByteArray& list_body, QFile& archive,
                  qint64 archive_size, std::size_t& piece_count, Differences& differences)
{
    const QString label = QStringLiteral("update index member \"%1\"").arg(indexed.path);
    if (list_body.size() != indexed.pieces_bytes) {
        differences.add(QStringLiteral("%1: its piece list holds %2 bytes, the index gives %3")
                            .arg(label)
                            .arg(list_body.size())
                            .arg(indexed.pieces_bytes));
        return false;
    }
    release::PieceList list;
    try {
        list = release::parse_piece_list(list_body, indexed.pieces_sha256, indexed, archive_size);
    } catch (const std::runtime_error& failure) {
        differences.add(QStringLiteral("%1: %2").arg(label, QString::fromUtf8(failure.what())));
        return false;
    }
    Digest whole(Digest::Algorithm::Sha256);
    std::vector<char> compressed;
    release::PieceDecoder decoder;
    std::vector<char> content;
    bool good = true;
    for (std::size_t i = 0; i < list.pieces.size(); ++i) {
        const release::Piece& piece = list.pieces[i];
        const QString which = QStringLiteral("%1: piece %2 of %3 (content bytes %4 to %5, archive %6)")
                                  .arg(label)
                                  .arg(i + 1)
                                  .arg(list.pieces.size())
                                  .arg(piece.offset)
                                  .arg(piece.offset + piece.size - 1)
                                  .arg(range_text(piece.archive_offset, piece.archive_size));
        compressed.resize(static_cast<std::size_t>(piece.archive_size));
        content.resize(static_cast<std::size_t>(piece.size));
        if (!archive.seek(piece.archive_offset)
            || archive.read(compressed.data(), piece.archive_size) != piece.archive_size) {
            differences.add(QStringLiteral("%1 cannot be read: %2").arg(which, archive.errorString()));
            return false;
        }
        if (!decoder.decode(compressed.data(), compressed.size(), content.data(), content.size())) {
            differences.add(QStringLiteral("%1 does not decode alone to its %2 bytes").arg(which).arg(piece.size));
            good = false;
            continue;
        }
        const QByteArray decoded = QByteArray::fromRawData(content.data(), static_cast<int>(content.size()));
        if (QByteArray::fromHex(Digest::of(Digest::Algorithm::Sha256, decoded).toLatin1()) != piece.sha256) {
            differences.add(QStringLiteral("%1 decodes to content whose SHA-256 is not the one its list gives").arg(which));
            good = false;
            continue;
        }
        whole.add(content.data(), content.size());
    }
    piece_count += list.pieces.size();
    if (good && whole.hex() != indexed.sha256.toLower()) {
        differences.add(QStringLiteral("%1: its pieces together are not the content the index's SHA-256 names").arg(label));
        good = false;
    }
    return good;
}

// Every member written as pieces, its list and each piece checked.
void check_all_pieces(const release::UpdateIndex& index, const QString& archive_path, const PieceListSource& piece_lists,
                      Findings& findings)
{
    std::size_t members = 0;
    for (const release::IndexMember& indexed : index.members)
        members += indexed.has_pieces() ? 1 : 0;
    if (members == 0)
        return;
    QFile archive(archive_path);
    if (!archive.open(QIODevice::ReadOnly)) {
        findings.error(QStringLiteral("cannot read the archive %1: %2").arg(archive_path, archive.errorString()));
        return;
    }
    Differences differences(findings);
    std::size_t pieces = 0;
    std::size_t good = 0;
    for (const release::IndexMember& indexed : index.members) {
        if (!indexed.has_pieces())
            continue;
        const std::optional<QByteArray> body = piece_lists(indexed, findings);
        if (body && check_pieces(indexed, *body, archive, index.archive_size, pieces, differences))
            ++good;
    }
    differences.finish();
    if (good == members)
        findings.ok(QStringLiteral("every piece of the %1 files written as pieces (%2 pieces) decodes alone to its "
                                   "SHA-256, and together they are each file's content")
                        .arg(members)
                        .arg(pieces));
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

void check_update_index(const Manifest& manifest, const QByteArray& index_body, const QString& archive_path,
                        const ArchiveReport& report, const PieceListSource& piece_lists, Findings& findings)
{
    release::UpdateIndex index;
    try {
        index = release::parse_update_index(index_body,
                                            release::text_value(manifest, "update_index_checksum").value_or(QString()));
    } catch (const std::runtime_error& failure) {
        findings.error(QStringLiteral("the update index cannot be used: %1").arg(QString::fromUtf8(failure.what())));
        return;
    }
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
        check_all_pieces(index, archive_path, piece_lists, findings);
        return;
    }
    std::map<QString, const StoredMember*> stored_files;
    for (const StoredMember& stored : listing.members) {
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
        const auto mode = report.file_modes.find(indexed.path);
        compare_member(indexed, *stored->second, mode == report.file_modes.end() ? 0 : mode->second, differences);
        stored_files.erase(stored);
    }
    for (const auto& [name, stored] : stored_files)
        differences.add(QStringLiteral("archive member \"%1\" is missing from the update index: launchers would "
                                       "never fetch or repair it")
                            .arg(name));
    differences.finish();
    if (differences.count() == 0)
        findings.ok(QStringLiteral("the update index matches the archive: %1 files, their byte ranges, sizes and "
                                   "SHA-256s")
                        .arg(index.members.size()));
    check_all_pieces(index, archive_path, piece_lists, findings);
}

}  // namespace publish
