// Throw-away Ed25519 keys and the signed-release cases, made with OpenSSL's EVP at run time.
#include "support/signed_release.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

// Makes Ed25519 key pairs in memory and a table of release cases that pair a manifest edit and a
// signature maker with the refusal expected. A key's constructor generates the pair and keeps the
// raw public half beside the OpenSSL handle, which signature_file() and write_pem() then only
// read. stamp_case() fills in the URL and signing time first, a case's edit may overwrite or erase
// them, and the signature is made last because it covers the exact bytes. Expiry and clock cases
// are computed from the real time when signed_cases() runs, so the table should be used soon after
// it is built.
struct TestSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

TestSigningKey::TestSigningKey() : key_(std::make_unique<Key>())
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    // The handle is still null here, so OpenSSL allocates the key into it; from then on Key owns
    // it and frees it.
    EVP_PKEY_keygen(context, &key_->pkey);
    EVP_PKEY_CTX_free(context);
    // In-out argument: it goes in as the buffer's capacity and comes back as the bytes written, so
    // the buffer must have its full length before the call.
    size_t size = release::RELEASE_KEY_BYTES;
    public_key_.resize(release::RELEASE_KEY_BYTES);
    EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(public_key_.data()), &size);
}

// Defaulted here and not in the header, because unique_ptr needs the complete Key to delete it.
TestSigningKey::~TestSigningKey() = default;

QByteArray TestSigningKey::signature_file(const QByteArray& bytes) const
{
    QByteArray signature(release::RELEASE_SIGNATURE_BYTES, '\0');
    size_t size = static_cast<size_t>(signature.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest must be null and the whole message has to be
    // signed in one call, with no update steps.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    EVP_MD_CTX_free(context);
    return release::signature_file_text(public_key_, signature);
}

bool TestSigningKey::write_pem(const QString& path) const
{
    // No cipher or passphrase is passed, so a reader of the PEM needs none.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the BIO may be freed only after the file is
    // written.
    const long size = BIO_get_mem_data(bio, &data);
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(data, size) == size;
    BIO_free(bio);
    return written;
}

QDateTime signed_case_time()
{
    // A fixed time in the past: "now" for expiry is the real clock, so cases set expires around it.
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);
}

void stamp_case(Manifest& manifest, const QString& manifest_url)
{
    manifest[release::MANIFEST_URL_KEY] = manifest_url.toStdString();
    manifest["signed_at"] = release::time_text(signed_case_time()).toStdString();
}

std::vector<SignedCase> signed_cases()
{
    using release::Refusal;
    // The keys arrive as an argument, not a capture, so the table can be built before any key
    // exists.
    const auto by_trusted = [](const QByteArray& bytes, const SigningKeys& keys) {
        return std::optional<QByteArray>(keys.trusted.signature_file(bytes));
    };
    const auto unchanged = [](Manifest&) {};
    // The cases outlive this function, so the lambdas below capture these texts by value.
    const QString future = release::time_text(QDateTime::currentDateTimeUtc().addDays(30));
    const QString past = release::time_text(QDateTime::currentDateTimeUtc().addSecs(-60));
    // Signing machines' clocks run a little ahead at times; one set to another year is refused.
    const QString minutes_ahead = release::time_text(QDateTime::currentDateTimeUtc().addSecs(10 * 60));
    // Ten minutes ahead is accepted and two days ahead refused, so the tolerance must lie between
    // the two.
    const QString days_ahead = release::time_text(QDateTime::currentDateTimeUtc().addDays(2));
    // The last field is the accepted time minus signed_at: 0 means the same release again and
    // passes, while 3600 means 13:00 was accepted against a manifest signed at 12:00, a replay.
    // Without a value, nothing was accepted before.
    return {
        {"signed, trusted key", Refusal::None, unchanged, by_trusted, std::nullopt},
        {"signed with the next key", Refusal::None, unchanged,
         [](const QByteArray& bytes, const SigningKeys& keys) { return std::optional<QByteArray>(keys.next.signature_file(bytes)); },
         std::nullopt},
        {"expires later", Refusal::None, [future](Manifest& m) { m["expires"] = future.toStdString(); }, by_trusted,
         std::nullopt},
        {"same signed_at as accepted", Refusal::None, unchanged, by_trusted, 0},
        {"no signature", Refusal::NoSignature, unchanged,
         [](const QByteArray&, const SigningKeys&) { return std::optional<QByteArray>(); }, std::nullopt},
        {"malformed signature", Refusal::MalformedSignature, unchanged,
         [](const QByteArray&, const SigningKeys&) { return std::optional<QByteArray>("ed25519 not-base64 !!\n"); },
         std::nullopt},
        {"key not trusted", Refusal::UnknownKey, unchanged,
         [](const QByteArray& bytes, const SigningKeys& keys) {
             return std::optional<QByteArray>(keys.stranger.signature_file(bytes));
         },
         std::nullopt},
        {"changed bytes", Refusal::ChangedBytes, unchanged,
         [](const QByteArray& bytes, const SigningKeys& keys) {
             QByteArray original = bytes;
             // The signature is well formed and from a trusted key, but covers a text with "1.9"
             // where the served one has "2.0". The manifest must contain "2.0" in quotes, or
             // nothing is replaced and the signature matches.
             original.replace("\"2.0\"", "\"1.9\"");
             return std::optional<QByteArray>(keys.trusted.signature_file(original));
         },
         std::nullopt},
        {"no signed_at", Refusal::NoSignedAt, [](Manifest& m) { m.erase("signed_at"); }, by_trusted, std::nullopt},
        {"older than accepted", Refusal::Replayed, unchanged, by_trusted, 3600},
        {"expired", Refusal::Expired, [past](Manifest& m) { m["expires"] = past.toStdString(); }, by_trusted,
         std::nullopt},
        {"signed minutes ahead", Refusal::None, [minutes_ahead](Manifest& m) { m["signed_at"] = minutes_ahead.toStdString(); },
         by_trusted, std::nullopt},
        {"signed days ahead", Refusal::SignedInFuture,
         [days_ahead](Manifest& m) { m["signed_at"] = days_ahead.toStdString(); }, by_trusted, std::nullopt},
        {"signed in 2099", Refusal::SignedInFuture, [](Manifest& m) { m["signed_at"] = "2099-01-01T00:00:00Z"; },
         by_trusted, std::nullopt},
        // Another channel's manifest and signature, copied to this URL.
        {"published for another URL", Refusal::OtherAddress,
         [](Manifest& m) { m[release::MANIFEST_URL_KEY] = "https://127.0.0.1:1/beta/launcher_version.json"; }, by_trusted,
         std::nullopt},
        {"names no URL", Refusal::OtherAddress, [](Manifest& m) { m.erase(release::MANIFEST_URL_KEY); }, by_trusted,
         std::nullopt},
        {"URL of another type", Refusal::OtherAddress, [](Manifest& m) { m[release::MANIFEST_URL_KEY] = 443; }, by_trusted,
         std::nullopt},
    };
}
