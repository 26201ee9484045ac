// A throw-away certificate authority for tests: EC P-256 keys and X.509 certificates through OpenSSL.
#include "support/test_pki.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <stdexcept>

namespace {

// Frees the key when its unique_ptr goes, which includes the paths where check() throws halfway
// through building a certificate.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;

// Turns a failed OpenSSL step into an exception, so a test stops there instead of going on with
// half a certificate. For "key generation" the text is "test PKI: key generation failed".
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

Pkey new_key()
{
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Builds an extension from OpenSSL's configuration text. The context names issuer and subject
// because "hash" is computed from the subject's public key and "keyid:always" is taken from the
// issuer's key identifier; both must be in place before the call.
void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "certificate extension");
    // X509_add_ext stores a copy at the end of the list (-1), so the extension made here still has
    // to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate valid from a day ago for 30 days, with a random serial.
Cert new_cert(EVP_PKEY* subject_key, const QString& common_name)
{
    Cert cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits in 8 bytes of DER; a set bit would call for a leading
    // zero byte to keep the number positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), subject_key);
    const QByteArray cn = common_name.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    // The certificate is still unsigned and has no issuer name. The caller sets the issuer and
    // extensions first and signs last, since the signature covers them.
    return cert;
}

void write_pem(const QString& path, const std::function<int(BIO*)>& writer)
{
    // The PEM text is built in memory before the file is opened, so an encoding failure leaves an
    // existing file as it was.
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && writer(bio) == 1, "PEM encoding");
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the BIO must live until the file has been
    // written.
    const long size = BIO_get_mem_data(bio, &data);
    QFile file(path);
    // The outcome is kept in a variable so that the BIO is freed before check() can throw.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data, size) == size;
    BIO_free(bio);
    check(ok, "writing a PEM file");
}

void write_key(const QString& path, EVP_PKEY* key)
{
    write_pem(path, [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

void write_cert(const QString& path, X509* cert)
{
    write_pem(path, [cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

}  // namespace

struct TestPki::Keys {
    Pkey ca_key;
    Cert ca_cert;
};

TestPki::TestPki(const QString& directory, const QString& name) : keys_(std::make_unique<Keys>()), directory_(directory)
{
    QDir().mkpath(directory);
    keys_->ca_key = new_key();
    keys_->ca_cert = new_cert(keys_->ca_key.get(), name + QStringLiteral(" Test CA"));
    X509* ca = keys_->ca_cert.get();
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Certificates from issue() copy this identifier into their authority key identifier, so the
    // CA must carry it.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, keys_->ca_key.get(), EVP_sha256()) > 0, "CA signature");
    ca_cert_path_ = QDir(directory).filePath(name + QStringLiteral("-ca.pem"));
    write_cert(ca_cert_path_, ca);
    write_key(QDir(directory).filePath(name + QStringLiteral("-ca.key")), keys_->ca_key.get());
}

// Defined here, where Keys is complete, because unique_ptr needs the full type to delete it.
TestPki::~TestPki() = default;

TestPki::Leaf TestPki::issue(const QString& base_name, const QStringList& dns_names, const QStringList& ip_addresses) const
{
    Pkey key = new_key();
    // Without host names the first address is used; value(0) gives an empty string if that list is
    // empty as well.
    const QString common_name = dns_names.isEmpty() ? ip_addresses.value(0) : dns_names.first();
    Cert cert = new_cert(key.get(), common_name);
    X509* ca = keys_->ca_cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    QStringList names;
    for (const QString& dns : dns_names)
        names << QStringLiteral("DNS:") + dns;
    for (const QString& ip : ip_addresses)
        names << QStringLiteral("IP:") + ip;
    add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), ca, NID_subject_alt_name, names.join(QLatin1Char(',')).toUtf8().constData());
    check(X509_sign(cert.get(), keys_->ca_key.get(), EVP_sha256()) > 0, "certificate signature");

    Leaf leaf;
    leaf.cert_path = QDir(directory_).filePath(base_name + QStringLiteral(".pem"));
    leaf.key_path = QDir(directory_).filePath(base_name + QStringLiteral(".key"));
    write_cert(leaf.cert_path, cert.get());
    write_key(leaf.key_path, key.get());
    return leaf;
}
