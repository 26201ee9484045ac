// Ed25519 verification of a manifest through OpenSSL's EVP, and the signing-time rules.
#include "release/release_signature.h"

#include <QList>
#include <QUrl>

#include <openssl/evp.h>

#include <memory>

namespace release {

namespace {

// Strict base64 of exactly `bytes` raw bytes, or nothing.
std::optional<QByteArray> decode_exact(const QByteArray& text, int bytes)
{
    // The abort option makes a stray character fail the decoding; by default Qt would skip it and
    // return the remaining bytes.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Valid base64 of the wrong length is refused too, so callers can rely on the size: 31 decoded
    // bytes are no key when 32 are asked for.
    if (!decoded || decoded.decoded.size() != bytes)
        return std::nullopt;
    return decoded.decoded;
}

// True only when OpenSSL reports exactly 1. A mismatch (0), an internal error (negative) and a
// failed setup all come out as false, so an error can't pass for a valid signature.
bool ed25519_verifies(const QByteArray& key, const QByteArray& signature, const QByteArray& message)
{
    // OpenSSL objects are freed by hand in C; the smart pointers do it on every early return
    // below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    static_cast<size_t>(key.size())),
        EVP_PKEY_free);
    if (!public_key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
        return false;
    // Ed25519 is one-shot: the whole message at once, no digest chosen.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

}  // namespace

ReleaseKeys parse_release_keys(const QString& text)
{
    ReleaseKeys result;
    // Blank entries, as in "key1, ,key2,", are passed over and count neither as keys nor as
    // malformed. A malformed entry doesn't stop the reading, so the good keys beside it still
    // count.
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty())
            continue;
        const std::optional<QByteArray> key = decode_exact(trimmed.toLatin1(), RELEASE_KEY_BYTES);
        if (key)
            result.keys.push_back(*key);
        else
            result.malformed.append(trimmed);
    }
    return result;
}

ReleaseTrust release_trust(const QString& keys_setting, const QString& record_path)
{
    ReleaseTrust trust;
    // Taken from the raw text, not from the parsed keys. A setting of just "," gives required =
    // true with no keys, and verify_signature then refuses every well-formed signature as
    // UnknownKey.
    trust.required = !keys_setting.trimmed().isEmpty();
    trust.keys = parse_release_keys(keys_setting).keys;
    trust.record_path = record_path;
    return trust;
}

QString key_text(const QByteArray& raw_key)
{
    return QString::fromLatin1(raw_key.toBase64());
}

// Writes the line that verify_signature reads back. Base64 holds no spaces, so the three fields
// split cleanly. The arguments must be the raw 32 and 64 bytes, or the reader refuses the line as
// malformed.
QByteArray signature_file_text(const QByteArray& raw_key, const QByteArray& raw_signature)
{
    return "ed25519 " + raw_key.toBase64() + ' ' + raw_signature.toBase64() + '\n';
}

QString signature_url(const QString& manifest_url)
{
    QUrl url(manifest_url);
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url.toString(QUrl::FullyEncoded);
}

// Checks run from cheap to costly: size, form, known key, then the cryptography. The first failure
// decides the refusal, and later checks rely on the earlier ones having passed.
SignatureCheck verify_signature(const QByteArray& manifest_bytes, const QByteArray& signature_file,
                                const std::vector<QByteArray>& keys)
{
    SignatureCheck check;
    // Tested before any splitting or decoding, so an oversized file costs no further work.
    if (signature_file.size() > MAX_SIGNATURE_FILE_BYTES) {
        check.refusal = Refusal::MalformedSignature;
        check.detail = QStringLiteral("the signature file is larger than %1 bytes").arg(MAX_SIGNATURE_FILE_BYTES);
        return check;
    }
    // simplified() trims the ends and folds runs of whitespace into one space, so a final line
    // break, CRLF or doubled spaces do no harm.
    const QList<QByteArray> fields = signature_file.simplified().split(' ');
    // The count is tested first because fields[1] and fields[2] exist only when the line has
    // enough parts.
    const std::optional<QByteArray> key =
        fields.size() == 3 ? decode_exact(fields[1], RELEASE_KEY_BYTES) : std::nullopt;
    const std::optional<QByteArray> signature =
        fields.size() == 3 ? decode_exact(fields[2], RELEASE_SIGNATURE_BYTES) : std::nullopt;
    if (fields.size() != 3 || fields[0] != "ed25519" || !key || !signature) {
        check.refusal = Refusal::MalformedSignature;
        check.detail = QStringLiteral("expected one line \"ed25519 <base64 public key> <base64 signature>\"");
        return check;
    }
    bool trusted = false;
    // Compares decoded bytes, not base64 text. This step can't be dropped: the key comes from the
    // signature file itself, so without it a signature made with any key at all would verify.
    for (const QByteArray& candidate : keys)
        trusted = trusted || candidate == *key;
    if (!trusted) {
        check.refusal = Refusal::UnknownKey;
        check.detail = QStringLiteral("signed with key %1, which is not among the %2 trusted key(s)")
                           .arg(key_text(*key))
                           .arg(keys.size());
        return check;
    }
    // Runs over the bytes as received. Parsing and writing the manifest again before this call
    // could change spacing or key order and break a good signature.
    if (!ed25519_verifies(*key, *signature, manifest_bytes)) {
        check.refusal = Refusal::ChangedBytes;
        check.detail = QStringLiteral("the signature by key %1 does not match the manifest's %2 bytes")
                           .arg(key_text(*key))
                           .arg(manifest_bytes.size());
        return check;
    }
    // Set on success only; after a refusal the key stays empty, and the detail text names it where
    // it matters.
    check.key = *key;
    return check;
}

QString time_text(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODate);
}

std::optional<QDateTime> parse_time(const QString& text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    // A time without a zone would mean whatever the player's clock is set to.
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    // An explicit offset is converted: "2026-12-17T01:59:22+02:00" becomes 23:59:22 UTC on the
    // 16th.
    return time.toUTC();
}

QDateTime best_known_time(const QDateTime& clock, const std::optional<QDateTime>& server_date)
{
    const QDateTime local = clock.toUTC();
    // The server's date can only move the result forward. A missing, invalid or earlier date
    // leaves the local clock in charge.
    if (server_date && server_date->isValid() && server_date->toUTC() > local)
        return server_date->toUTC();
    return local;
}

bool lies_in_future(const QDateTime& time, const QDateTime& now)
{
    // secsTo is negative for a past time, so those give false. The limit itself is still allowed:
    // 3600 seconds ahead passes, 3601 does not.
    return now.secsTo(time) > MAX_SIGNED_AT_LEAD_SECONDS;
}

// Both fields are read before any time is compared, and the first broken rule ends the check.
// signed_at may be filled in on a refusal as well, so callers must look at refusal before using or
// recording it.
ReleaseTimes check_release_times(const Manifest& manifest, const std::optional<QDateTime>& newest_accepted,
                                 const QDateTime& now)
{
    ReleaseTimes times;
    const TextField signed_at = text_field(manifest, "signed_at");
    // was_string keeps out values that were not JSON strings, such as a bare number, even when
    // text_field has a value for them.
    if (signed_at.state == FieldState::Value && signed_at.was_string)
        times.signed_at = parse_time(signed_at.value);
    // Absent, wrongly typed and unreadable values all end here; only the detail tells them apart.
    if (!times.signed_at) {
        times.refusal = Refusal::NoSignedAt;
        times.detail = signed_at.state == FieldState::Absent
                           ? QStringLiteral("the signed manifest has no signed_at")
                           : QStringLiteral("the signed manifest's signed_at is no UTC time: %1")
                                 .arg(signed_at.state == FieldState::Value ? signed_at.value : signed_at.found);
        return times;
    }
    const TextField expires = text_field(manifest, "expires");
    // An absent expires is allowed and means the release has no end date.
    if (expires.state != FieldState::Absent) {
        if (expires.state == FieldState::Value && expires.was_string)
            times.expires = parse_time(expires.value);
        if (!times.expires) {
            times.refusal = Refusal::Expired;
            times.detail = QStringLiteral("the signed manifest's expires is no UTC time: %1")
                               .arg(expires.state == FieldState::Value ? expires.value : expires.found);
            return times;
        }
    }
    if (lies_in_future(*times.signed_at, now)) {
        times.refusal = Refusal::SignedInFuture;
        times.detail = QStringLiteral("signed_at %1 lies more than %2 minutes after the best known time %3")
                           .arg(time_text(*times.signed_at))
                           .arg(MAX_SIGNED_AT_LEAD_SECONDS / 60)
                           .arg(time_text(now));
        return times;
    }
    // Strictly older, because fetching the accepted release again brings an equal signed_at, which
    // must pass. With nothing accepted yet, there is nothing to compare against.
    if (newest_accepted && *times.signed_at < *newest_accepted) {
        times.refusal = Refusal::Replayed;
        times.detail = QStringLiteral("signed_at %1 is older than %2, the newest release already accepted")
                           .arg(time_text(*times.signed_at), time_text(*newest_accepted));
        return times;
    }
    // The moment of expiry already counts as expired: with expires at 12:00:00, a now of 11:59:59
    // passes and 12:00:00 is refused.
    if (times.expires && *times.expires <= now) {
        times.refusal = Refusal::Expired;
        times.detail = QStringLiteral("the release expired at %1 (now %2)").arg(time_text(*times.expires), time_text(now));
        return times;
    }
    return times;
}

bool same_manifest_url(const QString& a, const QString& b)
{
    const QUrl first(a, QUrl::StrictMode);
    const QUrl second(b, QUrl::StrictMode);
    // Two unparsable texts never match, even when they are identical.
    if (!first.isValid() || !second.isValid())
        return false;
    const QString scheme = first.scheme().toLower();
    const int default_port = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    // One default port serves both sides because the schemes must match anyway. A fragment is not
    // compared; it is never sent to a server.
    return scheme == second.scheme().toLower() && first.host().toLower() == second.host().toLower()
        && first.port(default_port) == second.port(default_port) && first.userInfo() == second.userInfo()
        && first.path(QUrl::FullyEncoded) == second.path(QUrl::FullyEncoded)
        && first.query(QUrl::FullyEncoded) == second.query(QUrl::FullyEncoded);
}

AddressCheck check_release_address(const Manifest& manifest, const QString& fetched_from)
{
    AddressCheck check;
    const TextField named = text_field(manifest, MANIFEST_URL_KEY);
    // An empty, missing or non-string address is refused like a wrong one; the detail says which
    // case it was.
    if (named.state != FieldState::Value || !named.was_string || named.value.isEmpty()) {
        check.refusal = Refusal::OtherAddress;
        check.detail = QStringLiteral("the signed manifest names no %1; it was fetched from %2")
                           .arg(QLatin1String(MANIFEST_URL_KEY), fetched_from);
    } else if (!same_manifest_url(named.value, fetched_from)) {
        check.refusal = Refusal::OtherAddress;
        check.detail = QStringLiteral("the signed manifest is published for %1, not for %2, where it was fetched")
                           .arg(named.value, fetched_from);
    }
    return check;
}

QString refusal_message(Refusal refusal)
{
    // Without a default branch, compilers can warn when a new Refusal has no text here.
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::NoSignature:
        return QStringLiteral("The release is not signed.");
    case Refusal::MalformedSignature:
        return QStringLiteral("The release signature is unreadable.");
    case Refusal::UnknownKey:
        return QStringLiteral("The release is signed with a key this launcher does not trust.");
    case Refusal::ChangedBytes:
        return QStringLiteral("The release does not match its signature.");
    case Refusal::NoSignedAt:
        return QStringLiteral("The release has no signing time.");
    case Refusal::Replayed:
        return QStringLiteral("The release is older than one this launcher already accepted.");
    case Refusal::Expired:
        return QStringLiteral("The release has expired.");
    case Refusal::SignedInFuture:
        return QStringLiteral("The release is signed with a time in the future.");
    case Refusal::OtherAddress:
        return QStringLiteral("The release is signed for another address.");
    }
    // Reached only by a value outside the enumerators. It gets a refusal text, since an empty one
    // would read as Refusal::None.
    return QStringLiteral("The release signature is unreadable.");
}

}  // namespace release
