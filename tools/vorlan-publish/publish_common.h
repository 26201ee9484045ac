// Pieces shared by the two commands of vorlan-publish: options, findings, hashing, archive reading.
#pragma once

#include <QString>
#include <QStringList>

#include "release/manifest.h"
#include "release/pieces.h"
#include "release/update_index.h"


#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace publish {

// A manifest, keys in document order, as the launcher keeps it.
using Manifest = ::Manifest;

// Exit codes of the program.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the build failed, or the check found an error
inline constexpr int EXIT_USAGE = 2;   // the command line or an input could not be used

struct BuildOptions {
    QString game_dir;
    QString version;
    QString base_url;
    QString out_dir;
    QString servers_file;
    QString background_url;
    QString icon_url;
    QString launcher_version;
    QString launcher_update_url;
    // Further https URLs of the same archive, in the order launchers try them after the main one.
    QStringList mirrors;
    // Name the update index in the manifest, so that the launcher fetches only changed files:
    // at `index_url`, or beside the archive when that is empty.
    bool with_index = false;
    QString index_url;
    // Files of at least this many bytes are written as pieces, each named in a piece list beside
    // the index, so that a changed file costs players about what changed; 0: none is.
    qint64 piece_threshold = release::DEFAULT_PIECE_THRESHOLD_BYTES;
    // Sign the manifest with this private key (PEM), adding signed_at and, when given, expires.
    QString sign_key;
    std::optional<int> expires_in_days;
    // Where players' launchers fetch the signed manifest; empty: BASE_URL/launcher_version.json.
    QString manifest_url;
    // The launcher's own installers as platform key and local file ("windows-x64", "dist/setup.exe"):
    // each is copied into OUT_DIR and named in the manifest at BASE_URL/<file name>, size and SHA-256
    // taken from the file.
    std::vector<std::pair<QString, QString>> launcher_installers;
};

struct CheckOptions {
    // Public keys (raw bytes) the launcher trusts; when any is given, the signature beside the
    // manifest is verified as the launcher does.
    std::vector<QByteArray> keys;
    // The newest signed_at players' launchers already accepted: an older one is refused.
    std::optional<QDateTime> not_older_than;
};

struct NextOptions {
    // The manifest that gets the next release, and the one `build` wrote for the next release.
    QString manifest;
    QString next_manifest;
    // From when launchers may pre-load it, and when it is meant to go live (UTC); none: not named.
    std::optional<QDateTime> preload_after;
    std::optional<QDateTime> activate_at;
    // Sign the result right away, as `sign` does; empty: it is written unsigned.
    QString sign_key;
    std::optional<int> expires_in_days;
    QString manifest_url;
};

int run_build(const BuildOptions& options);
int run_check(const QString& manifest_or_url, const CheckOptions& options = {});
int run_keygen(const QString& dir);
// `manifest_url` names where the manifest is published; empty keeps the one the manifest names.
int run_sign(const QString& manifest_path, const QString& key_path, std::optional<int> expires_in_days,
             const QString& manifest_url);
int run_next(const NextOptions& options);

// The publisher's Ed25519 private key, loaded from PEM (PKCS#8). It is never printed or copied out.
class SigningKey {
public:
    // Nothing, with `error` set, when the file holds no Ed25519 private key.
    static std::unique_ptr<SigningKey> load(const QString& path, QString& error);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    QByteArray public_key() const { return public_key_; }
    // The 64-byte signature of `message`, or empty on failure.
    QByteArray sign(const QByteArray& message) const;

private:
    explicit SigningKey(evp_pkey_st* key) : key_(key) {}
    evp_pkey_st* key_;
    QByteArray public_key_;
};

// Sets signed_at to now, expires to now plus the days given (or removes it) and, when `manifest_url`
// is not empty, manifest_url to it; then judges the result by the launcher's own rules for a manifest
// fetched from its manifest_url. Returns an empty text, or why a launcher would refuse it (nothing
// is to be written then): no manifest_url at all, or a signing time the rules refuse.
QString stamp_signing_fields(Manifest& manifest, std::optional<int> expires_in_days, const QString& manifest_url);
// Writes the manifest as `build` lays it out and its signature file beside it (path + ".sig").
// Returns an empty text or the failure.
QString write_signed_manifest(const QString& manifest_path, const Manifest& manifest, const SigningKey& key);
// `sign`'s work on a manifest read from `manifest_path`: judged as `sign` judges it, stamped, signed
// and written with its signature; prints what was signed. Returns the exit code.
int sign_manifest(const QString& manifest_path, Manifest& manifest, const SigningKey& key,
                  std::optional<int> expires_in_days, const QString& manifest_url);

// Judges a manifest about to be written as check does without the network and prints its warnings
// and errors; false, with "the manifest would not work; {nothing_done}" printed, when it has errors.
bool manifest_works(const Manifest& manifest, const QString& nothing_done);

// The bytes a manifest is written as, by every command that writes one.
QByteArray manifest_bytes(const Manifest& manifest);
// A manifest file read as the launcher reads a manifest (its size and nesting bounds, an object at
// the top); nothing, with `error` set, when it cannot be.
std::optional<Manifest> read_manifest_file(const QString& path, QString& error);

// Prints "vorlan-publish: error: {message}" on standard error.
void print_error(const QString& message);

// True when standard output is a terminal, where progress lines make sense.
bool stdout_is_terminal();

// Makes the process's character set UTF-8 (for Qt and libarchive), whatever locale it was started in.
// Call first thing, before Qt decodes any text.
void use_utf8_locale();

// One line of the check's report.
struct Finding {
    enum class Level { Ok, Note, Warning, Error };
    Level level;
    QString text;
};

class Findings {
public:
    void ok(const QString& text) { add(Finding::Level::Ok, text); }
    void note(const QString& text) { add(Finding::Level::Note, text); }
    void warning(const QString& text) { add(Finding::Level::Warning, text); }
    void error(const QString& text) { add(Finding::Level::Error, text); }
    void add(Finding::Level level, const QString& text) { items_.push_back({level, prefix_ + text}); }
    bool has_errors() const { return error_count() > 0; }
    std::size_t error_count() const;
    // Prints every finding not printed yet, one line each ("ok: ...", "note: ...", "warning: ...", "error: ...").
    // With `problems_only`, ok and note lines are passed over.
    void print(bool problems_only = false);

    // While a scope lives, every finding starts with its prefix: the checks of an update record say
    // which record ("next_release: ...") without a word of their own.
    class Scope {
    public:
        Scope(Findings& findings, const QString& prefix) : findings_(findings), outer_(findings.prefix_)
        {
            findings_.prefix_ = outer_ + prefix;
        }
        ~Scope() { findings_.prefix_ = outer_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Findings& findings_;
        QString outer_;
    };

private:
    std::vector<Finding> items_;
    std::size_t printed_ = 0;
    QString prefix_;
};

// Checks everything the launcher reads from a manifest, without the network.
void check_manifest(const Manifest& manifest, Findings& findings);

// The functions below that take an update record (version, update_url, update_checksum_sha256,
// update_size_bytes, update_mirrors, update_index_url, update_index_checksum) read its keys from
// `record`: the manifest itself for the current release, its next_release object for the next one.
// A Findings::Scope around the call tells the two apart in the report.

// The update record's fields by the launcher's rules, without the network. `offered` says what
// launchers do with the version ("players with any other installed version are offered it").
void check_update_record(const Manifest& record, const QString& offered, Findings& findings);
// The record's archive, downloaded as the launcher would when `is_url`, else found beside the
// manifest, read as the launcher reads it; then the programs of `servers` (a manifest, or none) and
// the record's update index against it.
void check_record_archive(const Manifest& record, const Manifest* servers, const QString& manifest_or_url, bool is_url,
                          Findings& findings);
// Downloads every mirror the launcher would try and compares it with the record's size and SHA-256.
void fetch_mirrors(const Manifest& record, Findings& findings);

// The manifest's next_release, without the network: its fields by the current release's rules, its
// times, and whether launchers would pre-load it. Nothing when the manifest names none.
void check_next_release(const Manifest& manifest, Findings& findings);
// The next release's archive, index and mirrors, as check_record_archive and fetch_mirrors judge them.
void verify_next_release(const Manifest& manifest, const QString& manifest_or_url, bool is_url, Findings& findings);

// Looks up each server's executable among the files the archive holds (names joined with "/").
void check_server_executables(const Manifest& manifest, const std::set<QString>& files, Findings& findings);
// The servers' programs as they lie in the release ("/" between components), those the launcher would start.
std::set<QString> server_programs(const Manifest& manifest);

// What reading a whole archive file told.
struct ArchiveReport {
    QString error;   // empty when the archive read cleanly, member by member
    std::int64_t size = 0;
    QString sha256;
    std::set<QString> files;          // where file members land, components joined with "/"
    std::map<QString, quint32> file_modes;  // file member name -> Unix mode recorded in the central directory
    std::size_t member_count = 0;
    QStringList names_out_of_place;   // "name" -> "landing" for members the launcher puts elsewhere
};

// Reads the archive as the launcher will: runs the launcher's own extraction walk into a sink
// that writes nothing. `sha256` is the archive's digest when already taken while downloading;
// otherwise the file is hashed here.
ArchiveReport inspect_archive(const QString& path, const QString& sha256 = QString());

// Compares an inspected archive with the update record's checksum and size.
void check_archive_against_manifest(const Manifest& record, const ArchiveReport& report, Findings& findings);

// The manifest's launcher_installers entries, without the network: each one a launcher could not
// use is an error.
void check_launcher_installers(const Manifest& manifest, Findings& findings);
// Each usable installer compared with its size and SHA-256: downloaded as the launcher would when
// `is_url`, else the file of that name beside the manifest. `verified` tells whether the check saw
// the signature (launchers run an installer only from a verified manifest).
void verify_launcher_installers(const Manifest& manifest, const QString& manifest_or_url, bool is_url, bool verified,
                                Findings& findings);

// The update record's index keys, without the network.
void check_index_keys(const Manifest& record, Findings& findings);

// True when the update record names an update index the launcher would fetch (both keys hold text).
bool names_update_index(const Manifest& record);

// The piece list a member names, read from beside the index or fetched as a launcher would; nothing
// when it cannot be had (a finding then says why).
using PieceListSource = std::function<std::optional<QByteArray>(const release::IndexMember&, Findings&)>;

// Checks an update index body against the record's update_index_checksum and against the archive
// at `archive_path` (already inspected into `report`): every file with its byte range, size, SHA-256,
// compression method and mode, and no file left out; for a file written as pieces, its piece list
// (from `piece_lists`) and every piece decoded alone from the archive's bytes.
void check_update_index(const Manifest& record, const QByteArray& index_body, const QString& archive_path,
                        const ArchiveReport& report, const PieceListSource& piece_lists, Findings& findings);

}  // namespace publish
