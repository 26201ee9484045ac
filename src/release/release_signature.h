// The publisher's signature on a manifest: keys, the signature file, signing times, and the verdicts both launcher and publisher reach.
#pragma once

#include "release/manifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace release {

// Ed25519: a public key is 32 raw bytes, a signature 64.
constexpr int RELEASE_KEY_BYTES = 32;
constexpr int RELEASE_SIGNATURE_BYTES = 64;
// A signature file is one short line; anything longer is not one.
constexpr qint64 MAX_SIGNATURE_FILE_BYTES = 4096;

// The public keys a launcher trusts, as raw bytes. Empty: releases are not checked for a signature.
struct ReleaseKeys {
    std::vector<QByteArray> keys;
    QStringList malformed;  // entries of the setting that are no base64 Ed25519 key
};

// Reads the comma-separated list of base64 public keys a launcher is built with (spaces ignored).
ReleaseKeys parse_release_keys(const QString& text);

// What a manifest check needs to demand a signature.
struct ReleaseTrust {
    // The launcher was built with release keys: every manifest must be signed by one of `keys`.
    // Set whenever the setting is not empty, so a setting with only malformed keys trusts nothing.
    bool required = false;
    std::vector<QByteArray> keys;
    QString record_path;  // the record of accepted signing times (accepted_releases.h)
};

ReleaseTrust release_trust(const QString& keys_setting, const QString& record_path);

// A key in the form the build setting and `vorlan-publish keygen` use: base64 of its 32 raw bytes.
QString key_text(const QByteArray& raw_key);

// The signature file beside the manifest (`launcher_version.json.sig`) is one line of text:
//   ed25519 <base64 of the 32-byte public key> <base64 of the 64-byte signature>
// The key only says which trusted key to verify with; a key outside the set is refused.
QByteArray signature_file_text(const QByteArray& raw_key, const QByteArray& raw_signature);

// Where the signature of the manifest at `manifest_url` lies: its path plus ".sig".
QString signature_url(const QString& manifest_url);

enum class Refusal {
    None,
    NoSignature,         // no signature file was found
    MalformedSignature,  // the file is not a signature line
    UnknownKey,          // signed with a key the launcher does not trust
    ChangedBytes,        // the signature does not match the manifest's bytes
    NoSignedAt,          // the signed manifest has no readable signed_at
    Replayed,            // signed_at is older than the newest release already accepted from that URL
    Expired,             // expires lies in the past
    SignedInFuture,      // signed_at lies further ahead than MAX_SIGNED_AT_LEAD_SECONDS of the best known time
    OtherAddress,        // the manifest names no manifest_url, or another one than it was fetched from
};

struct SignatureCheck {
    Refusal refusal = Refusal::None;
    QString detail;  // what was wrong, for the log
    QByteArray key;  // the trusted key that verified, when refusal is None
};

// Verifies the manifest's exact bytes against a signature file, using only `keys`.
SignatureCheck verify_signature(const QByteArray& manifest_bytes, const QByteArray& signature_file,
                                const std::vector<QByteArray>& keys);

// A signing time as manifests carry it: ISO 8601 in UTC, "2026-12-16T23:59:22Z".
QString time_text(const QDateTime& time);
// Reads a time of that form (an explicit offset is taken too); nothing for a text without a zone.
std::optional<QDateTime> parse_time(const QString& text);

// How far a signed_at may lie ahead of the best time the reader knows. Clocks of signing machines
// and players differ a little; a release stamped further ahead (a signing machine set to 2099) is
// refused and never recorded, since as the newest accepted time it would turn every real release
// away as a replay until that day.
constexpr qint64 MAX_SIGNED_AT_LEAD_SECONDS = 60 * 60;

// The best time a reader knows: the later of its own clock and the Date header of the server it
// fetched from (a player's clock set far back must not make a current release look early).
QDateTime best_known_time(const QDateTime& clock, const std::optional<QDateTime>& server_date);

// True when `time` lies more than MAX_SIGNED_AT_LEAD_SECONDS after `now`.
bool lies_in_future(const QDateTime& time, const QDateTime& now);

struct ReleaseTimes {
    Refusal refusal = Refusal::None;
    QString detail;
    std::optional<QDateTime> signed_at;
    std::optional<QDateTime> expires;
};

// The signed manifest's `signed_at` and `expires` against the newest signing time already accepted
// from its URL and the best known time (`now`). A present but unreadable `expires` is refused as
// expired: it cannot show that the release is still current.
ReleaseTimes check_release_times(const Manifest& manifest, const std::optional<QDateTime>& newest_accepted,
                                 const QDateTime& now);

// The key of a signed manifest that names the URL it is published at. Signing covers it, so a
// manifest signed for one URL (a beta channel) cannot be served at another (the stable one).
constexpr const char* MANIFEST_URL_KEY = "manifest_url";

// True when two manifest URLs name the same place: scheme and host without regard to case, the
// scheme's default port written or not, path and query exactly.
bool same_manifest_url(const QString& a, const QString& b);

struct AddressCheck {
    Refusal refusal = Refusal::None;
    QString detail;  // what was wrong, for the log
};

// A signed manifest fetched from `fetched_from` must name that very URL in manifest_url.
AddressCheck check_release_address(const Manifest& manifest, const QString& fetched_from);

// The status text a refusal shows.
QString refusal_message(Refusal refusal);

}  // namespace release
