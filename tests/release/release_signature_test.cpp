// Signature files, release keys, signing times and the record of accepted releases, judged without the network.
#include "release/accepted_releases.h"
#include "release/release_signature.h"

#include "support/signed_release.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using release::Refusal;

// The text ends in a newline on purpose. The rows below drop that newline or turn 2.0 into 2.1,
// and both must come back as ChangedBytes, because the signature covers the raw bytes and not the
// JSON they hold.
const QByteArray kManifest = "{\n  \"version\": \"2.0\"\n}\n";

// The refusal tells which stage stopped the check. The form of the signature file comes first,
// then whether its key is in the set, then whether the signature fits the manifest. A well-formed
// file from a key outside the set is therefore UnknownKey even though its signature does match the
// bytes.
TEST(ReleaseSignature, SignatureFilesAreJudgedByKeyThenBytes)
{
    // The rows rely on set() holding the trusted and the next key but not the stranger's; the
    // second row passes just because a set may hold more than one key.
    SigningKeys keys;
    const QByteArray good = keys.trusted.signature_file(kManifest);
    // A signature file is one line of three fields parted by spaces: the word ed25519, the key in
    // base64 and the signature in base64. Trimming first keeps the line break out of fields[2],
    // which the rows below splice into new files.
    const QList<QByteArray> fields = good.trimmed().split(' ');
    // Each malformed row breaks one thing. The short key keeps 40 of the 44 base64 characters that
    // 32 bytes need, so it decodes to 30 bytes; the short signature has 63 bytes where Ed25519 has
    // 64. The oversized file is a good one followed by blanks, so trimming before measuring would
    // let it pass.
    struct Case {
        const char* label;
        QByteArray manifest;
        QByteArray signature;
        Refusal refusal;
    } cases[] = {
        {"trusted key", kManifest, good, Refusal::None},
        {"second key of the set", kManifest, keys.next.signature_file(kManifest), Refusal::None},
        {"no trailing newline, CRLF", kManifest, good.trimmed() + "\r\n", Refusal::None},
        {"empty file", kManifest, "", Refusal::MalformedSignature},
        {"other algorithm", kManifest, "rsa " + fields[1] + ' ' + fields[2], Refusal::MalformedSignature},
        {"signature only", kManifest, fields[2], Refusal::MalformedSignature},
        {"extra field", kManifest, good.trimmed() + " more", Refusal::MalformedSignature},
        {"short key", kManifest, "ed25519 " + fields[1].left(40) + ' ' + fields[2], Refusal::MalformedSignature},
        {"short signature", kManifest, "ed25519 " + fields[1] + ' ' + QByteArray(63, 'x').toBase64(), Refusal::MalformedSignature},
        {"not base64", kManifest, "ed25519 " + fields[1] + " !" + fields[2].mid(1), Refusal::MalformedSignature},
        {"oversized", kManifest, good + QByteArray(release::MAX_SIGNATURE_FILE_BYTES, ' '), Refusal::MalformedSignature},
        {"key outside the set", kManifest, keys.stranger.signature_file(kManifest), Refusal::UnknownKey},
        // The key field names a trusted key, but another key made the signature.
        {"trusted key named, stranger signed", kManifest,
         "ed25519 " + fields[1] + ' ' + keys.stranger.signature_file(kManifest).trimmed().split(' ')[2], Refusal::ChangedBytes},
        {"one byte changed", QByteArray(kManifest).replace("2.0", "2.1"), good, Refusal::ChangedBytes},
        {"trailing newline dropped", kManifest.chopped(1), good, Refusal::ChangedBytes},
    };
    for (const Case& c : cases) {
        const release::SignatureCheck check = release::verify_signature(c.manifest, c.signature, keys.set());
        EXPECT_EQ(check.refusal, c.refusal) << c.label << ": " << check.detail.toStdString();
    }
    // A launcher whose setting held no usable key trusts nothing.
    EXPECT_EQ(release::verify_signature(kManifest, good, {}).refusal, Refusal::UnknownKey);
}

// Entries are parted by commas; blanks around an entry and empty entries are ignored, while a
// piece that is no whole key is reported and does not spoil the keys beside it.
TEST(ReleaseSignature, KeySettingTakesOnlyWholeEd25519Keys)
{
    SigningKeys keys;
    // The text splits into the trusted key with blanks, an empty piece, the next key with a blank
    // before it, "abc=" and a last empty piece. That leaves two keys and one malformed entry.
    const release::ReleaseKeys parsed =
        release::parse_release_keys(" " + keys.trusted.public_text() + " ,, " + keys.next.public_text() + ",abc=,");
    EXPECT_EQ(parsed.keys, keys.set());
    EXPECT_EQ(parsed.malformed, QStringList{"abc="});

    // An empty or blank setting switches the demand for a signature off. It must stay distinct
    // from a setting that holds text but no usable key, tested below.
    EXPECT_FALSE(release::release_trust("", "r").required);
    EXPECT_FALSE(release::release_trust("  ", "r").required);
    // Malformed keys only: a signature is still demanded, and none can verify.
    const release::ReleaseTrust broken = release::release_trust("not-a-key", "r");
    // Falling back to "not required" here would let a typing mistake in the setting turn signature
    // checks off without a word.
    EXPECT_TRUE(broken.required);
    EXPECT_TRUE(broken.keys.empty());
}

// Both the last accepted time and the clock are passed in, so the limits can be tested to the
// second and the result does not depend on the day the test runs.
TEST(ReleaseSignature, SigningTimesAgainstTheRecordAndTheClock)
{
    const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    const QDateTime accepted = QDateTime(QDate(2026, 5, 1), QTime(0, 0), Qt::UTC);
    // The limits differ in which side they include. A time equal to the accepted one passes, and
    // 02:00+02:00 is that same instant; one second less is Replayed. An expiry equal to now has
    // already expired, and one that cannot be read counts as expired, not as absent. With the
    // clock at 12:00:00, 13:00:00 still passes and 13:00:01 is SignedInFuture.
    struct Case {
        const char* label;
        Manifest manifest;
        Refusal refusal;
    } cases[] = {
        {"newer than accepted", {{"signed_at", "2026-05-02T00:00:00Z"}}, Refusal::None},
        {"same as accepted", {{"signed_at", "2026-05-01T00:00:00Z"}}, Refusal::None},
        {"offset form of the same time", {{"signed_at", "2026-05-01T02:00:00+02:00"}}, Refusal::None},
        {"expires later", {{"signed_at", "2026-05-02T00:00:00Z"}, {"expires", "2026-06-02T00:00:00Z"}}, Refusal::None},
        {"no signed_at", {{"version", "2.0"}}, Refusal::NoSignedAt},
        {"signed_at null", {{"signed_at", nullptr}}, Refusal::NoSignedAt},
        {"signed_at a number", {{"signed_at", 1767225600}}, Refusal::NoSignedAt},
        {"signed_at without a zone", {{"signed_at", "2026-05-02T00:00:00"}}, Refusal::NoSignedAt},
        {"signed_at garbage", {{"signed_at", "yesterday"}}, Refusal::NoSignedAt},
        {"one second older than accepted", {{"signed_at", "2026-04-30T23:59:59Z"}}, Refusal::Replayed},
        {"expired", {{"signed_at", "2026-05-02T00:00:00Z"}, {"expires", "2026-06-01T11:59:59Z"}}, Refusal::Expired},
        {"expires now", {{"signed_at", "2026-05-02T00:00:00Z"}, {"expires", "2026-06-01T12:00:00Z"}}, Refusal::Expired},
        {"expires unreadable", {{"signed_at", "2026-05-02T00:00:00Z"}, {"expires", "never"}}, Refusal::Expired},
        {"an hour ahead of the clock", {{"signed_at", "2026-06-01T13:00:00Z"}}, Refusal::None},
        {"an hour and a second ahead", {{"signed_at", "2026-06-01T13:00:01Z"}}, Refusal::SignedInFuture},
        {"in 2099", {{"signed_at", "2099-01-01T00:00:00Z"}}, Refusal::SignedInFuture},
    };
    for (const Case& c : cases) {
        const release::ReleaseTimes times = release::check_release_times(c.manifest, accepted, now);
        EXPECT_EQ(times.refusal, c.refusal) << c.label << ": " << times.detail.toStdString();
    }
    // Nothing accepted yet: any readable time passes.
    EXPECT_EQ(release::check_release_times({{"signed_at", "2000-01-01T00:00:00Z"}}, std::nullopt, now).refusal, Refusal::None);
}

TEST(AcceptedReleases, RecordKeepsTheNewestTimePerUrlAndSurvivesDamage)
{
    QTemporaryDir folder;
    const QString record = folder.filePath("settings/accepted_releases.json");
    const QString a = "https://a.test/launcher_version.json";
    const QString b = "https://b.test/launcher_version.json";
    const QDateTime t1 = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime t2 = t1.addDays(1);
    // The clock stands a day after t2, so neither time is refused for lying in the future.
    const QDateTime now = t2.addDays(1);

    EXPECT_FALSE(release::newest_accepted(record, a, now));
    ASSERT_EQ(release::record_accepted(record, a, t2, now), "");  // creates the folder
    // An older time is no error: the call reports success with an empty text and leaves t2 in
    // place, as the read below shows.
    ASSERT_EQ(release::record_accepted(record, a, t1, now), "");  // never moves back
    ASSERT_EQ(release::record_accepted(record, b, t1, now), "");
    EXPECT_EQ(release::newest_accepted(record, a, now), t2);
    EXPECT_EQ(release::newest_accepted(record, b, now), t1);

    // Each kind of damage reads as no record and says so; the next accepted release replaces it.
    for (const QByteArray& damaged : {QByteArray("{\"https://a.test/launch"), QByteArray("[1, 2]"),
                                      QByteArray("{\"https://a.test/launcher_version.json\": 42}"),
                                      QByteArray(release::MAX_ACCEPTED_RECORD_BYTES + 1, ' ')}) {
        // The damage is written past record_accepted, straight over the record left by the round
        // before.
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        QString damage;
        EXPECT_FALSE(release::newest_accepted(record, a, now, &damage)) << damaged.left(40).toStdString();
        EXPECT_FALSE(damage.isEmpty());
        // t1 is older than the t2 recorded at the start, so reading it back proves that the
        // damaged record was replaced and held nothing back.
        ASSERT_EQ(release::record_accepted(record, a, t1, now), "");
        EXPECT_EQ(release::newest_accepted(record, a, now, &damage), t1);
    }
}

// A time from the future is never recorded, and one already in the record (written before such
// times were refused) counts as no record: the next accepted release replaces it.
TEST(AcceptedReleases, TimesFromTheFutureAreNeverRecordedAndAreReplaced)
{
    QTemporaryDir folder;
    const QString record = folder.filePath("accepted_releases.json");
    const QString a = "https://a.test/launcher_version.json";
    const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    const QDateTime far = QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC);
    // The limit itself is allowed, so a time exactly this far ahead must be recorded.
    const QDateTime just_ahead = now.addSecs(release::MAX_SIGNED_AT_LEAD_SECONDS);

    EXPECT_NE(release::record_accepted(record, a, far, now), "");
    EXPECT_FALSE(QFileInfo::exists(record));
    ASSERT_EQ(release::record_accepted(record, a, just_ahead, now), "");
    EXPECT_EQ(release::newest_accepted(record, a, now), just_ahead);

    // record_accepted refuses this time, so the entry has to be written by hand.
    write_text_file(record, QString("{\"%1\": \"%2\"}").arg(a, release::time_text(far)).toUtf8());
    QString damage;
    EXPECT_FALSE(release::newest_accepted(record, a, now, &damage));
    EXPECT_TRUE(damage.contains("future")) << damage.toStdString();
    // now is far earlier than the 2099 entry. If that entry counted, the rule of never moving back
    // would block later releases for decades.
    ASSERT_EQ(release::record_accepted(record, a, now, now), "");
    EXPECT_EQ(release::newest_accepted(record, a, now), now);
}

TEST(ReleaseAddress, ManifestUrlsCompareAsPlacesNotAsText)
{
    // Case in the scheme and host is ignored and port 443 equals no port for https. Case in the
    // path, the query, another port, the scheme and the host all make a different place, and an
    // empty address does not match a real one.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://cdn.test/launcher_version.json", "https://cdn.test/launcher_version.json", true},
        {"https://CDN.test/launcher_version.json", "HTTPS://cdn.test/launcher_version.json", true},
        {"https://cdn.test:443/launcher_version.json", "https://cdn.test/launcher_version.json", true},
        {"https://cdn.test/beta/launcher_version.json", "https://cdn.test/launcher_version.json", false},
        {"https://cdn.test/launcher_version.json?channel=beta", "https://cdn.test/launcher_version.json", false},
        {"https://cdn.test:8443/launcher_version.json", "https://cdn.test/launcher_version.json", false},
        {"https://other.test/launcher_version.json", "https://cdn.test/launcher_version.json", false},
        {"http://cdn.test/launcher_version.json", "https://cdn.test/launcher_version.json", false},
        {"https://cdn.test/Launcher_version.json", "https://cdn.test/launcher_version.json", false},
        {"", "https://cdn.test/launcher_version.json", false},
    };
    for (const auto& c : cases) {
        // Both orders are tried, because the answer must not depend on which address is given
        // first.
        EXPECT_EQ(release::same_manifest_url(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(release::same_manifest_url(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

}  // namespace
