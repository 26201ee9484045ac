// "vorlan-publish keygen" and "sign": the publisher's Ed25519 key pair and signed manifests, through OpenSSL's EVP.
#include "publish_common.h"

#include "core/paths.h"
#include "net/url_rule.h"
#include "platform/private_file.h"
#include "release/release_signature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

namespace publish {

namespace {

// Makes Ed25519 key pairs and signs manifests with them. run_sign loads the key, reads and checks
// the manifest, has stamp_signing_fields set the URL and times, and passes the result to
// write_signed_manifest, which signs the final bytes and writes both files. That order matters: a
// field changed after signing would break the signature. Failures travel as texts, empty meaning
// success, and the run_ functions turn them into messages and exit codes. Buffers that held the
// PEM text of a private key are wiped before they are released.
const char* const PRIVATE_KEY_NAME = "vorlan-release-key.pem";
const char* const PUBLIC_KEY_NAME = "vorlan-release-key.pub";

// Takes the earliest entry of OpenSSL's error queue and drops the rest, so that a later failure is
// not explained by a stale one. Call it right after the failing call and once per failure, since a
// second call finds the queue empty.
QString openssl_error()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL error");
    char text[256];
    // Cuts the text to the buffer and always ends it with a null byte, so a long message cannot
    // overrun.
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// The bytes of a memory BIO, which is then wiped and freed: it may hold the private key.
QByteArray take_bio(BIO* bio)
{
    char* data = nullptr;
    // `data` points into memory the BIO owns, so the copy has to be made before the wipe, and the
    // wipe before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray bytes(data, static_cast<int>(size));
    if (size > 0)
        OPENSSL_cleanse(data, static_cast<size_t>(size));
    BIO_free(bio);
    return bytes;
}

// Works on an array that shares its data with no other: data() detaches a shared QByteArray, and
// the wipe would then reach the new copy and leave the original as it was. OPENSSL_cleanse is used
// because a plain memset just before release may be optimized away.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

QByteArray raw_public_key(EVP_PKEY* key)
{
    // Goes in as the room available and comes back as the bytes written; any length but the full
    // one is answered with an empty array.
    size_t size = release::RELEASE_KEY_BYTES;
    QByteArray raw(release::RELEASE_KEY_BYTES, '\0');
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
        size != static_cast<size_t>(release::RELEASE_KEY_BYTES))
        return QByteArray();
    return raw;
}

}  // namespace

// Frees the key taken over in the constructor. Copying is deleted, so no second object can free it
// again.
SigningKey::~SigningKey()
{
    EVP_PKEY_free(key_);
}

std::unique_ptr<SigningKey> SigningKey::load(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the private key %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    // Reads at most 65536 bytes, ample for a PEM key, so naming a huge file by mistake does not
    // load it whole.
    QByteArray pem = file.read(64 * 1024);
    // The BIO reads from `pem` without copying it. The array must stay untouched until BIO_free,
    // which is why the wipe comes after that.
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    // A key stored with a passphrase makes OpenSSL ask for it on the terminal.
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    wipe(pem);
    if (key == nullptr) {
        error = QStringLiteral("%1 holds no readable private key (PEM, PKCS#8): %2").arg(path, openssl_error());
        return nullptr;
    }
    // PEM can hold other kinds of key, such as RSA, which parse without error but cannot make this
    // signature. No SigningKey owns the key yet, so it is freed by hand.
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        error = QStringLiteral("%1 is not an Ed25519 key (make one with 'vorlan-publish keygen DIR')").arg(path);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique. From here on the object frees
    // the key on each way out.
    std::unique_ptr<SigningKey> loaded(new SigningKey(key));
    loaded->public_key_ = raw_public_key(key);
    if (loaded->public_key_.isEmpty()) {
        error = QStringLiteral("cannot read the public half of %1: %2").arg(path, openssl_error());
        return nullptr;
    }
    return loaded;
}

QByteArray SigningKey::sign(const QByteArray& message) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(release::RELEASE_SIGNATURE_BYTES, '\0');
    size_t size = static_cast<size_t>(signature.size());
    // Ed25519 does its own hashing, so the digest argument must be null and the message is signed
    // in one call, not in pieces. `size` enters as the buffer's length and returns as the
    // signature's. The || chain stops at the first failure, so a null context is never used.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<size_t>(message.size())) != 1 ||
        size != static_cast<size_t>(release::RELEASE_SIGNATURE_BYTES))
        return QByteArray();
    return signature;
}

// Changes the manifest before judging it: after a refusal the caller holds a stamped manifest that
// must not be written.
QString stamp_signing_fields(Manifest& manifest, std::optional<int> expires_in_days, const QString& manifest_url)
{
    if (!manifest_url.isEmpty())
        manifest[release::MANIFEST_URL_KEY] = manifest_url.toStdString();
    // One reading of the clock serves signed_at, expires and the check below, so they cannot
    // disagree. With 30 days, expires is exactly 30 days after signed_at.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    manifest["signed_at"] = release::time_text(now).toStdString();
    // A re-signed manifest never keeps an old expiry by accident.
    manifest.erase("expires");
    if (expires_in_days)
        manifest["expires"] = release::time_text(now.addDays(*expires_in_days)).toStdString();

    // What a launcher fetching it from the URL it names would say, before anything is written.
    const QString named = release::text_value(manifest, release::MANIFEST_URL_KEY).value_or(QString());
    // Reached when neither the caller nor the manifest gave a URL. The address is judged as it
    // stands in the manifest, so one kept from an earlier signing passes the same tests as a new
    // one.
    if (named.isEmpty())
        return QStringLiteral("the manifest names no %1, and launchers refuse a signed manifest without it; "
                              "pass --manifest-url URL, the address players' launchers fetch it from")
            .arg(QLatin1String(release::MANIFEST_URL_KEY));
    if (!net::is_https_url(named))
        return QStringLiteral("%1 must be an https URL (the launcher fetches its manifest over https only): %2")
            .arg(QLatin1String(release::MANIFEST_URL_KEY), named);
    const release::AddressCheck address = release::check_release_address(manifest, named);
    if (address.refusal != release::Refusal::None)
        return QStringLiteral("the launcher would refuse the release: \"%1\" (%2)")
            .arg(release::refusal_message(address.refusal), address.detail);
    // std::nullopt: there is no earlier accepted signed_at to compare with when signing.
    const release::ReleaseTimes times = release::check_release_times(manifest, std::nullopt, now);
    if (times.refusal != release::Refusal::None)
        return QStringLiteral("the launcher would refuse the release: \"%1\" (%2)")
            .arg(release::refusal_message(times.refusal), times.detail);
    return QString();
}

QString write_signed_manifest(const QString& manifest_path, const Manifest& manifest, const SigningKey& key)
{
    const QByteArray bytes = manifest_bytes(manifest);
    const QByteArray signature = key.sign(bytes);
    if (signature.isEmpty())
        return QStringLiteral("signing failed: %1").arg(openssl_error());
    // What the launcher will do with these very bytes, before anything is written.
    const QByteArray signature_file = release::signature_file_text(key.public_key(), signature);
    if (release::verify_signature(bytes, signature_file, {key.public_key()}).refusal != release::Refusal::None)
        return QStringLiteral("the signature does not verify; nothing was written");
    // The manifest first: should the signature fail to follow, launchers refuse the pair rather than
    // take an old signature for new bytes.
    QString failure = write_own_file(manifest_path, bytes);
    if (!failure.isEmpty())
        return QStringLiteral("cannot write %1: %2").arg(manifest_path, failure);
    const QString signature_path = manifest_path + QStringLiteral(".sig");
    failure = write_own_file(signature_path, signature_file);
    if (!failure.isEmpty())
        return QStringLiteral("cannot write %1: %2").arg(signature_path, failure);
    return QString();
}

int run_keygen(const QString& dir)
{
    const QString private_path = path_join(dir, QString::fromLatin1(PRIVATE_KEY_NAME));
    const QString public_path = path_join(dir, QString::fromLatin1(PUBLIC_KEY_NAME));
    // Both names are tested before anything is created. exists() follows symbolic links and is
    // false for one whose target is missing, so isSymLink() catches that case.
    for (const QString& path : {private_path, public_path}) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            print_error(QStringLiteral("%1 exists; a key is never overwritten").arg(path));
            return EXIT_USAGE;
        }
    }
    if (!QDir().mkpath(dir)) {
        print_error(QStringLiteral("cannot create the folder %1").arg(dir));
        return EXIT_FAILED;
    }

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                       EVP_PKEY_CTX_free);
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1) {
        print_error(QStringLiteral("cannot make a key: %1").arg(openssl_error()));
        return EXIT_FAILED;
    }
    // Owns the key from here on, so the early returns below need not free it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(generated, EVP_PKEY_free);
    BIO* bio = BIO_new(BIO_s_mem());
    // PKCS#8, unencrypted: what `openssl genpkey -algorithm ed25519` writes.
    if (bio == nullptr || PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        print_error(QStringLiteral("cannot encode the key: %1").arg(openssl_error()));
        return EXIT_FAILED;
    }
    // Hands over the text and frees the BIO, which must not be used afterwards.
    QByteArray pem = take_bio(bio);
    const QString public_text = release::key_text(raw_public_key(key.get()));

    QFile file;
    QString failure = platform::create_private_file(private_path, file);
    // A short write counts as a failure, and flush() brings out errors, such as a full disk, that
    // buffering would otherwise hide until close.
    if (failure.isEmpty() && (file.write(pem) != pem.size() || !file.flush()))
        failure = file.errorString();
    file.close();
    // Comes before the failure is examined, so the key text is wiped on both paths.
    wipe(pem);
    if (!failure.isEmpty()) {
        print_error(QStringLiteral("cannot write %1: %2").arg(private_path, failure));
        return EXIT_FAILED;
    }
    QFile public_file(public_path);
    // NewOnly makes the open fail if the file has appeared since the test above. The private key
    // is already on disk by now and stays there if this fails; another keygen in the same folder
    // will then refuse to run.
    if (!public_file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        public_file.write(public_text.toLatin1() + '\n') < 0 || !public_file.flush()) {
        print_error(QStringLiteral("cannot write %1: %2").arg(public_path, public_file.errorString()));
        return EXIT_FAILED;
    }
    std::fprintf(stderr,
                 "Wrote the private key %s (readable by you only) and the public key %s.\n"
                 "Keep the private key offline, never on the web host. Build the launcher with\n"
                 "  -DVORLAN_RELEASE_KEYS=%s\n",
                 private_path.toUtf8().constData(), public_path.toUtf8().constData(), public_text.toLatin1().constData());
    // The public key stands alone on standard output while the advice goes to standard error, so a
    // script can capture the value directly.
    std::printf("%s\n", public_text.toLatin1().constData());
    return EXIT_OK;
}

int sign_manifest(const QString& manifest_path, Manifest& manifest, const SigningKey& key,
                  std::optional<int> expires_in_days, const QString& manifest_url)
{
    if (!manifest_works(manifest, QStringLiteral("nothing was signed")))
        return EXIT_FAILED;
    const QString refused = stamp_signing_fields(manifest, expires_in_days, manifest_url);
    if (!refused.isEmpty()) {
        print_error(refused + QStringLiteral("; nothing was signed"));
        return EXIT_USAGE;
    }
    const QString failure = write_signed_manifest(manifest_path, manifest, key);
    if (!failure.isEmpty()) {
        print_error(failure);
        return EXIT_FAILED;
    }
    std::printf("Signed %s with key %s for %s (signed_at %s%s)\nWrote %s.sig\n", manifest_path.toUtf8().constData(),
                release::key_text(key.public_key()).toLatin1().constData(),
                manifest[release::MANIFEST_URL_KEY].get<std::string>().c_str(),
                manifest["signed_at"].get<std::string>().c_str(),
                manifest.contains("expires") ? (", expires " + manifest["expires"].get<std::string>()).c_str() : "",
                manifest_path.toUtf8().constData());
    return EXIT_OK;
}

int run_sign(const QString& manifest_path, const QString& key_path, std::optional<int> expires_in_days,
             const QString& manifest_url)
{
    use_utf8_locale();
    QString error;
    const std::unique_ptr<SigningKey> key = SigningKey::load(key_path, error);
    if (!key) {
        print_error(error);
        return EXIT_USAGE;
    }
    std::optional<Manifest> manifest = read_manifest_file(manifest_path, error);
    if (!manifest) {
        print_error(error);
        return EXIT_USAGE;
    }
    return sign_manifest(manifest_path, *manifest, *key, expires_in_days, manifest_url);
}

}  // namespace publish
