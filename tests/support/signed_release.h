// Signed manifests for tests: throw-away Ed25519 keys and the table of signature cases that launcher and publisher must agree on.
#pragma once

#include "release/manifest.h"
#include "release/release_signature.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// An Ed25519 key pair made with OpenSSL at run time.
class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    QByteArray public_key() const { return public_key_; }
    QString public_text() const { return release::key_text(public_key_); }
    // The signature file for `bytes`, as `vorlan-publish sign` writes it.
    QByteArray signature_file(const QByteArray& bytes) const;
    // Writes the private key as PKCS#8 PEM to `path`.
    bool write_pem(const QString& path) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
    QByteArray public_key_;
};

// The keys a case runs with: `trusted` and `next` are both in the launcher's set (a rotation),
// `stranger` is not.
struct SigningKeys {
    TestSigningKey trusted;
    TestSigningKey next;
    TestSigningKey stranger;
    std::vector<QByteArray> set() const { return {trusted.public_key(), next.public_key()}; }
    QString setting() const { return trusted.public_text() + QStringLiteral(",") + next.public_text(); }
};

// One signed release: how its manifest and signature are served, and what both judges conclude.
struct SignedCase {
    const char* label;
    release::Refusal refusal;  // None: accepted
    // Edits the manifest before it is written out (signed_at is now, no expires, by default).
    std::function<void(Manifest& manifest)> edit;
    // The served signature for the served manifest bytes; nothing serves a 404.
    std::function<std::optional<QByteArray>(const QByteArray& bytes, const SigningKeys& keys)> signature;
    // The newest signing time the launcher already accepted from this URL, relative to signed_at.
    std::optional<qint64> accepted_seconds_after_signed_at;
};

// signed_at of every case.
QDateTime signed_case_time();
// What signing adds to every case's manifest before its edit: signed_at (signed_case_time()) and
// the URL it is served at.
void stamp_case(Manifest& manifest, const QString& manifest_url);
std::vector<SignedCase> signed_cases();
