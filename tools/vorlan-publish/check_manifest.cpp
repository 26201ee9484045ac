// "vorlan-publish check": what the launcher would do with a manifest and, where it can be reached, its archive.
#include "publish_common.h"

#include "core/launcher_version.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "net/sink.h"
#include "net/url_rule.h"
#include "release/executable.h"
#include "release/fetch_bounds.h"
#include "release/manifest.h"
#include "release/messages.h"
#include "release/release.h"
#include "release/names.h"
#include "release/release_signature.h"
#include "release/update_index.h"
#include "settings/app_config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace publish {

namespace {

// Options for every request of the check: the trust the launcher would have under the same settings.
net::HttpOptions request_options()
{
    // The common base for each request. Callers add their own time limit and https_only setting on
    // top, because those depend on what is fetched and on whether a checksum covers it.
    net::HttpOptions options;
    options.ca_bundle = ca_bundle_path();
    return options;
}

// The program a server without exe starts, by the same settings as the launcher's.
QString default_program()
{
    return release::default_executable(config_list(QStringLiteral("game_executables")));
}

// A short rendering of any JSON value for messages.
QString shown(const Manifest& value)
{
    QString text = QString::fromStdString(value.dump());
    // Text of up to 80 characters stays whole. Longer text is cut to 77 plus three dots, so the
    // result is at most 80 long and a large JSON value cannot flood a message.
    if (text.size() > 80)
        text = text.left(77) + QStringLiteral("...");
    return text;
}

// A text field as the launcher reads it. Gives the text when there is one; a wrong type is
// reported at `wrong_type_level` with what the launcher does instead, and a number or boolean taken
// as text gets a note.
std::optional<QString> read_text(const Manifest& object, const char* key, const QString& label,
                                 Finding::Level wrong_type_level, const QString& instead, Findings& findings)
{
    // Both a wrong type and an absent key give no value, but just the wrong type is reported here.
    // A caller that wants to complain about absence must ask text_field again. Empty text is
    // returned as a value, so callers test for that too.
    const release::TextField field = release::text_field(object, key);
    if (field.state == release::FieldState::WrongType) {
        findings.add(wrong_type_level,
                     QStringLiteral("%1 is a JSON %2, which the launcher does not read as text: %3").arg(label, field.found, instead));
        return std::nullopt;
    }
    if (field.state == release::FieldState::Absent)
        return std::nullopt;
    // The value is still returned after this note, so a number such as 12 goes through the
    // caller's further checks as the text "12".
    if (!field.was_string)
        findings.note(QStringLiteral("%1 is not a JSON string: the launcher reads it as the text \"%2\"").arg(label, field.value));
    return field.value;
}

void check_version(const Manifest& manifest, const QString& offered, Findings& findings)
{
    const QString missing = QStringLiteral("the launcher reports \"%1\" and installs nothing")
                                .arg(release::message_text(release::Message::VersionMissing));
    const std::optional<QString> version =
        read_text(manifest, "version", QStringLiteral("version"), Finding::Level::Error, missing, findings);
    if (!version) {
        if (release::text_field(manifest, "version").state == release::FieldState::Absent)
            findings.error(QStringLiteral("version is missing or empty: %1").arg(missing));
        return;
    }
    if (version->isEmpty()) {
        findings.error(QStringLiteral("version is missing or empty: %1").arg(missing));
        return;
    }
    if (version->trimmed() != *version) {
        // version.txt is read back without surrounding white space, so the two would never match.
        findings.error(QStringLiteral("version \"%1\" has white space at an end: the installed version is read back "
                                      "trimmed, so the launcher would offer this update again after every install")
                           .arg(*version));
        return;
    }
    findings.ok(QStringLiteral("version \"%1\": %2").arg(*version, offered));
}

// Asks whether there is a checksum text, not whether it is well formed; check_checksum judges the
// form. The answer decides in several places whether a plain http address may be used for the
// archive.
bool has_checksum(const Manifest& manifest)
{
    const std::optional<QString> checksum = release::text_value(manifest, "update_checksum_sha256");
    return checksum && !checksum->isEmpty();
}

// The scheme is judged before the file name, and each problem ends the check, so the URL gets one
// verdict: missing, unfit scheme, refused name or ok.
void check_update_url(const Manifest& manifest, Findings& findings)
{
    const QString missing = QStringLiteral("the launcher shows \"%1\" and installs nothing")
                                .arg(release::message_text(release::Message::UpdateUrlMissing));
    const std::optional<QString> url =
        read_text(manifest, "update_url", QStringLiteral("update_url"), Finding::Level::Error, missing, findings);
    if (!url || url->isEmpty()) {
        // Absent and empty both land here. A wrong type does too, but read_text has reported it,
        // so it is left out to avoid a second error.
        if (release::text_field(manifest, "update_url").state != release::FieldState::WrongType)
            findings.error(QStringLiteral("update_url is missing or empty: %1").arg(missing));
        return;
    }
    if (!net::is_https_url(*url)) {
        // may_fetch takes the checksum into account, so the same http URL is a warning with
        // update_checksum_sha256 present and an error without it.
        if (net::may_fetch(*url, has_checksum(manifest)))
            findings.warning(QStringLiteral("update_url is plain http: the launcher accepts it only because "
                                            "update_checksum_sha256 verifies the archive: %1").arg(*url));
        else
            findings.error(QStringLiteral("update_url is not an HTTPS URL: %1").arg(*url));
        return;
    }
    // The launcher saves the download under this name. Judged as on Windows, the players' usual system,
    // which refuses such a file name: there the update would end in "File Error".
    const QString name = release::download_file_name(*url);
    // A URL that ends in a query can leave a question mark in the name, a character Windows does
    // not allow in file names.
    if (release::windows_refuses_name(name)) {
        findings.error(QStringLiteral("update_url would be downloaded as \"%1\", a name Windows refuses: players there "
                                      "get \"File Error\"; serve the archive at a URL without a query or fragment")
                           .arg(name));
        return;
    }
    findings.ok(QStringLiteral("update_url %1, downloaded as \"%2\"").arg(*url, name));
}

// Each mirror by the update_url's scheme rule; an entry the launcher cannot use is an error, since
// players whose main download fails would find nothing there.
void check_mirror_entries(const Manifest& manifest, Findings& findings)
{
    // The list comes back in two parts: refused holds texts about entries that cannot be used,
    // urls the entries that can be read as addresses. The latter still have to pass the scheme
    // rule below.
    const release::MirrorList mirrors = release::mirror_list(manifest);
    for (const QString& refused : mirrors.refused)
        findings.error(QStringLiteral("%1: the launcher ignores it").arg(refused));
    for (const QString& url : mirrors.urls) {
        if (net::is_https_url(url))
            findings.ok(QStringLiteral("update_mirrors: %1").arg(url));
        else if (net::may_fetch(url, has_checksum(manifest)))
            findings.warning(QStringLiteral("update_mirrors: %1 is plain http: the launcher accepts it only because "
                                            "update_checksum_sha256 verifies the archive")
                                 .arg(url));
        else
            findings.error(QStringLiteral("update_mirrors: %1 is not an HTTPS URL: the launcher refuses it").arg(url));
    }
    // Works on a copy, so the loop's list stays as the manifest gives it. Repeated addresses count
    // once: seven entries with one address listed twice make six distinct mirrors, and six is
    // compared with the limit.
    QStringList distinct = mirrors.urls;
    distinct.removeDuplicates();
    if (distinct.size() > release::MAX_ARCHIVE_MIRRORS)
        findings.warning(QStringLiteral("update_mirrors lists %1 mirrors: the launcher uses only the first %2 of them")
                             .arg(distinct.size())
                             .arg(release::MAX_ARCHIVE_MIRRORS));
}

// A missing checksum is a warning and a malformed one an error, because the effects differ:
// without one the archive is installed unverified, with a bad one no download can ever pass.
void check_checksum(const Manifest& manifest, Findings& findings)
{
    const QString unverified = QStringLiteral("the launcher would install the archive without verifying it");
    const std::optional<QString> checksum = read_text(manifest, "update_checksum_sha256",
                                                      QStringLiteral("update_checksum_sha256"), Finding::Level::Warning,
                                                      unverified, findings);
    if (!checksum || checksum->isEmpty()) {
        // Keeps a checksum of the wrong type from being called missing as well, since read_text
        // has given its warning.
        if (release::text_field(manifest, "update_checksum_sha256").state != release::FieldState::WrongType)
            findings.warning(QStringLiteral("update_checksum_sha256 is missing: %1").arg(unverified));
        return;
    }
    if (!release::is_sha256_hex(*checksum)) {
        findings.error(QStringLiteral("update_checksum_sha256 is not 64 hexadecimal digits: every download would "
                                      "end in \"%1\"")
                           .arg(release::message_text(release::Message::VerificationFailed)));
        return;
    }
    findings.ok(QStringLiteral("update_checksum_sha256 is 64 hexadecimal digits"));
}

void check_size(const Manifest& manifest, Findings& findings)
{
    const release::SizeField size = release::size_field(manifest, "update_size_bytes");
    // Absent and WrongType return from inside the switch, so the code after it runs just for a
    // size that was read. All outcomes are warnings at worst, as the size serves the progress
    // display here.
    switch (size.state) {
    case release::FieldState::Absent:
        findings.warning(QStringLiteral("update_size_bytes is missing: download progress relies on the server's "
                                        "Content-Length header"));
        return;
    case release::FieldState::WrongType:
        findings.warning(QStringLiteral("update_size_bytes is not a whole number of bytes: %1: the launcher ignores it "
                                        "and takes the server's Content-Length header")
                             .arg(size.found));
        return;
    case release::FieldState::Value:
        break;
    }
    // Zero is a valid number but carries no information, so it must not get the ok line below.
    if (size.value == 0)
        findings.warning(QStringLiteral("update_size_bytes is 0, which means unknown: the download shows no percentage"));
    else
        findings.ok(QStringLiteral("update_size_bytes %1").arg(size.value));
}

// An optional URL of an image or a page: absent is fine, anything present should be usable.
void check_optional_url(const Manifest& object, const char* key, const QString& label, Findings& findings)
{
    // The object is a parameter because the same rule serves top-level keys such as background_url
    // and the image_url inside a server entry. The label then tells the reader which one is meant.
    const std::optional<QString> url =
        read_text(object, key, label, Finding::Level::Warning, QStringLiteral("it is ignored"), findings);
    if (!url || url->isEmpty())
        return;
    if (!net::is_https_url(*url))
        findings.warning(QStringLiteral("%1 is not an HTTPS URL: %2").arg(label, *url));
    else
        findings.ok(QStringLiteral("%1 %2").arg(label, *url));
}

void check_launcher_version(const Manifest& manifest, Findings& findings)
{
    const std::optional<QString> version =
        read_text(manifest, "launcher_version", QStringLiteral("launcher_version"), Finding::Level::Warning,
                  QStringLiteral("the launcher counts as current"), findings);
    if (!version || version->isEmpty())
        return;
    // The texts are compared character by character, with no ordering of versions: "1.2" and
    // "1.2.0" would differ. The other side is the version built into this tool, so a tool from
    // another build gives another answer.
    if (*version != QLatin1String(LOCAL_LAUNCHER_VERSION))
        findings.warning(QStringLiteral("launcher_version \"%1\" differs from this build's launcher (\"%2\"): players "
                                        "with that launcher cannot play until they update it")
                             .arg(*version, QLatin1String(LOCAL_LAUNCHER_VERSION)));
    else
        findings.ok(QStringLiteral("launcher_version \"%1\" matches this build's launcher").arg(*version));
}

// Gives every message about a server the same label. The index counts from 0 as in the JSON array,
// so the second entry named Test reads servers[1] ("Test"); without a name the index alone
// identifies it.
QString server_label(const Manifest& server, std::size_t index)
{
    const std::optional<QString> name = release::text_value(server, "name");
    if (name)
        return QStringLiteral("servers[%1] (\"%2\")").arg(index).arg(*name);
    return QStringLiteral("servers[%1]").arg(index);
}

// The server's program as the launcher finds it, relative to the game directory with "/" between
// components; no value when the launcher refuses it for lying outside. Judged as on Windows, the
// players' usual system, where "\\" separates too and a drive letter makes a path absolute; on other
// systems the launcher then refuses no less.
std::optional<QString> executable_in_release(const release::Server& server)
{
    // An empty folder of its own stands for the player's game directory: nothing in it is a link,
    // as nothing an extraction writes is.
    static const QTemporaryDir scratch;
    // The folder is created on the first call and shared by later ones. If it cannot be created, a
    // path in the system's temporary folder takes its place, since a base path is needed to judge
    // whether the program stays inside.
    const QString game_dir = scratch.isValid() ? scratch.path() : QDir::temp().filePath(QStringLiteral("vorlan-game"));
    const QString exe = release::server_executable(server, config_list(QStringLiteral("game_executables")));
    return release::executable_within(release::executable_path(game_dir, exe, true), game_dir, true);
}

// Takes the same entry twice: the JSON tells an absent key from one of the wrong type, while the
// parsed form gives the program that would be started. Both must come from the same index.
void check_server(const Manifest& server, const release::Server& read, std::size_t index, Findings& findings)
{
    const QString label = server_label(server, index);
    const QString unknown = release::message_text(release::Message::UnknownServer);
    const std::optional<QString> name = read_text(server, "name", label + QStringLiteral(" name"),
                                                  Finding::Level::Warning,
                                                  QStringLiteral("its card shows \"%1\"").arg(unknown), findings);
    // Absent and empty names differ in effect, so they get different warnings: an absent one is
    // replaced by a standard text, an empty one is shown as it is. A wrong type was reported by
    // read_text.
    if (release::text_field(server, "name").state == release::FieldState::Absent)
        findings.warning(QStringLiteral("%1 has no name: its card shows \"%2\"").arg(label, unknown));
    else if (name && name->isEmpty())
        findings.warning(QStringLiteral("%1 has an empty name: its card shows no name").arg(label));

    // Absence is tested first because check_optional_url treats it as fine and says nothing, while
    // for a server card it changes what players see.
    if (release::text_field(server, "image_url").state == release::FieldState::Absent)
        findings.warning(QStringLiteral("%1 has no image_url: its card gets a grey placeholder image").arg(label));
    else
        check_optional_url(server, "image_url", label + QStringLiteral(" image_url"), findings);

    const std::optional<QString> exe = read_text(server, "exe", label + QStringLiteral(" exe"), Finding::Level::Warning,
                                                 QStringLiteral("the launcher starts %1").arg(default_program()), findings);
    if (release::text_field(server, "exe").state == release::FieldState::Absent)
        findings.warning(QStringLiteral("%1 has no exe: the launcher starts %2 in the game directory").arg(label, default_program()));
    // Works from the parsed server, so it also covers an entry without exe, where the configured
    // program is used. In that case the message shows an empty exe.
    if (!executable_in_release(read)) {
        findings.error(QStringLiteral("%1: exe \"%2\" leaves the game directory: the launcher refuses to start it")
                           .arg(label, exe.value_or(QString())));
        return;
    }
    // An entry without exe text has already had its warning, so it gets no ok line.
    if (exe)
        findings.ok(QStringLiteral("%1 starts %2").arg(label, *exe));
}

void check_servers(const Manifest& manifest, Findings& findings)
{
    const auto servers = manifest.find("servers");
    // An absent key, a null and an empty array are treated alike. An empty object is not an array
    // and goes to the next warning, which shows the value found.
    if (servers == manifest.end() || servers->is_null() || (servers->is_array() && servers->empty())) {
        findings.warning(QStringLiteral("servers is missing or empty: the launcher shows \"%1\"")
                             .arg(release::message_text(release::Message::NoServers)));
        return;
    }
    if (!servers->is_array()) {
        findings.warning(QStringLiteral("servers is not a JSON array: %1: the launcher shows \"%2\"")
                             .arg(shown(*servers), release::message_text(release::Message::NoServers)));
        return;
    }
    // The loop indexes read and the JSON array with the same i. This relies on servers_from giving
    // one entry for each array element, in the same order; dropping one there would pair entries
    // wrongly and run past the end here.
    const std::vector<release::Server> read = release::servers_from(*servers);
    for (std::size_t i = 0; i < servers->size(); ++i)
        check_server((*servers)[i], read[i], i, findings);
}

// Parses a manifest body; on failure records why and gives no value.
std::optional<Manifest> parse_manifest(const QByteArray& body, Findings& findings)
{
    // The launcher's own reading: its size bound, its nesting bound, a JSON object at the top.
    try {
        // Thrown instead of reported directly, so that a body that is too large and one that does
        // not parse share the handler and the message below. The size is tested before any parsing
        // work is done.
        if (body.size() > release::MAX_MANIFEST_BYTES)
            throw std::runtime_error("manifest larger than " + std::to_string(release::MAX_MANIFEST_BYTES) + " bytes");
        return release::parse_manifest(body);
    } catch (const std::exception& failure) {
        findings.error(QStringLiteral("the manifest cannot be read (%1): the launcher reports \"%2\"")
                           .arg(QString::fromUtf8(failure.what()), release::message_text(release::Message::InvalidData)));
        return std::nullopt;
    }
}

// Divides by 1024 times 1024 and keeps one decimal: 1,572,864 bytes become "1.5".
QString mebibytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

// Downloads the archive the way the launcher will (plain http only with a checksum, the archive's
// stall bound, SHA-256 in the same pass) into `path`, then inspects it.
std::optional<ArchiveReport> download_and_inspect(const QString& url, const QString& path, const Manifest& manifest,
                                                  Findings& findings)
{
    // The bytes are hashed while they are written, and the digest is read at the end of the
    // function. Both objects must therefore outlive the call to net::stream, which works through
    // them.
    net::FileSink sink(path, net::FileSink::Policy::InPlace);
    net::DigestValidator digest(Digest::Algorithm::Sha256);
    sink.add_validator(&digest);

    const bool show_progress = stdout_is_terminal();
    const release::SizeField size = release::size_field(manifest, "update_size_bytes");
    // Zero stands for an unknown total, whether the key is absent, unreadable or 0. The manifest's
    // figure takes precedence; on_headers fills in the server's length just when there is none.
    qint64 total = size.state == release::FieldState::Value ? size.value : 0;
    qint64 received = 0;
    int shown_percent = -1;
    net::StreamCallbacks callbacks;
    callbacks.on_headers = [&total](const net::HttpResult& headers) {
        if (total <= 0 && headers.content_length)
            total = *headers.content_length;
    };
    callbacks.on_progress = [&](qint64 done) {
        received = done;
        // 50 MiB of 200 MiB give 25. An unknown total gives -1, which also guards against a
        // division by zero.
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : -1;
        // Prints when the whole percentage changes, not at each block received. An unknown total
        // keeps percent at -1, the starting value of shown_percent, so no progress line appears
        // then. The carriage return in the text writes over the previous line.
        if (show_progress && percent != shown_percent) {
            shown_percent = percent;
            std::printf("\rDownloading the archive: %d%% (%s of %s MiB)", percent, mebibytes(done).toUtf8().constData(),
                        mebibytes(total).toUtf8().constData());
            std::fflush(stdout);
        }
    };

    net::HttpOptions options = request_options();
    options.timeout_seconds = release::ARCHIVE_STALL_SECONDS;
    options.https_only = !net::plain_http_allowed(has_checksum(manifest));
    const net::StreamResult result = net::stream(url, options, sink, callbacks);
    // The progress line has no line end of its own. This closes it, if one was printed, so that
    // the findings start on a fresh line.
    if (show_progress && shown_percent != -1)
        std::printf("\n");
    // The endings are grouped by which side failed, since that decides the wording and where the
    // error text is: result.error for storing and validation, result.http.error for the transfer.
    switch (result.ending) {
    case net::StreamEnding::Committed:
        break;
    case net::StreamEnding::SinkFailed:
    case net::StreamEnding::NotCommitted:
        findings.error(QStringLiteral("cannot store the downloaded archive: %1").arg(result.error));
        return std::nullopt;
    case net::StreamEnding::Refused:
        findings.error(QStringLiteral("the downloaded archive was refused: %1").arg(result.error));
        return std::nullopt;
    case net::StreamEnding::Failed:
    case net::StreamEnding::TooLarge:
    case net::StreamEnding::Cancelled:
        findings.error(QStringLiteral("the archive could not be downloaded: %1").arg(result.http.error));
        return std::nullopt;
    }
    findings.ok(QStringLiteral("downloaded the archive: %1 bytes").arg(received));
    // Hands over the hash taken during the download. For an archive beside the manifest,
    // check_archive calls inspect_archive with the path alone.
    return inspect_archive(path, digest.hex());
}

// Before uploading, the publisher has the files a manifest names beside it, under the last
// segment of their URLs (the name the launcher gives a download). The path, or nothing (noted).
std::optional<QString> file_beside(const QString& manifest_path, const QString& url, const QString& what,
                                   Findings& findings)
{
    // The name may come out empty, and a folder may carry the same name. Both are treated as no
    // file found.
    const QString name = release::download_file_name(url);
    const QFileInfo beside(QFileInfo(manifest_path).dir(), name);
    if (!name.isEmpty() && beside.isFile()) {
        findings.note(QStringLiteral("checking the %1 beside the manifest: %2").arg(what, beside.filePath()));
        return beside.filePath();
    }
    // Both outcomes are notes, so a manifest checked on its own does not fail for lack of its
    // files. The caller takes the missing path as a sign to skip that part.
    findings.note(QStringLiteral("no %1 named \"%2\" beside the manifest; check the published manifest's URL to "
                                 "verify the %1")
                      .arg(what, name));
    return std::nullopt;
}

std::optional<QByteArray> read_index_beside(const QString& manifest_path, const QString& index_url, Findings& findings)
{
    // No path means file_beside has noted it. A file that is there but cannot be opened is an
    // error, because then the publisher's own copy is at fault.
    const std::optional<QString> path = file_beside(manifest_path, index_url, QStringLiteral("update index"), findings);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        findings.error(QStringLiteral("cannot read the update index %1: %2").arg(*path, file.errorString()));
        return std::nullopt;
    }
    // One byte past the bound is enough to see it is too large.
    return file.read(release::MAX_UPDATE_INDEX_BYTES + 1);
}

// Fetches the update index as the launcher would: within its bounds, plain http allowed, since the
// manifest's update_index_checksum verifies what arrives.
std::optional<QByteArray> fetch_index(const QString& url, Findings& findings)
{
    net::HttpOptions options = release::bounded(request_options(), release::UPDATE_INDEX_FETCH);
    // The argument stands for "a checksum covers this". It can be a plain true because
    // check_archive calls here after names_update_index has found a checksum.
    options.https_only = !net::plain_http_allowed(true);
    const net::MemoryBody fetched = net::fetch_into_memory(url, options, release::UPDATE_INDEX_FETCH.max_bytes);
    // Too large has its own message because raising the launcher's bound or shrinking the index is
    // a different matter from a server that cannot be reached.
    switch (fetched.ending) {
    case net::MemoryBody::Ending::Complete:
        break;
    case net::MemoryBody::Ending::TooLarge:
        findings.error(QStringLiteral("the update index is larger than %1 bytes: the launcher refuses it")
                           .arg(release::MAX_UPDATE_INDEX_BYTES));
        return std::nullopt;
    case net::MemoryBody::Ending::Cancelled:
    case net::MemoryBody::Ending::Failed:
        findings.error(QStringLiteral("the update index could not be downloaded: %1").arg(fetched.http.error));
        return std::nullopt;
    }
    findings.ok(QStringLiteral("downloaded the update index: %1 bytes").arg(fetched.body.size()));
    return fetched.body;
}

// Where each piece list of an index comes from: fetched beside the index's URL as the launcher
// fetches it (within the index's bounds and the list's largest size), or read beside the manifest,
// where the index was found.
PieceListSource piece_list_source(const QString& manifest_or_url, bool is_url, const QString& index_url)
{
    if (is_url) {
        return [index_url](const release::IndexMember& member, Findings& findings) -> std::optional<QByteArray> {
            const QString url = release::piece_list_url(index_url, member.pieces_sha256);
            net::HttpOptions options = release::bounded(request_options(), release::UPDATE_INDEX_FETCH);
            options.https_only = !net::plain_http_allowed(true);
            const net::MemoryBody fetched =
                net::fetch_into_memory(url, options, release::max_piece_list_bytes(member.size));
            switch (fetched.ending) {
            case net::MemoryBody::Ending::Complete:
                return fetched.body;
            case net::MemoryBody::Ending::TooLarge:
                findings.error(QStringLiteral("the piece list of \"%1\" at %2 is larger than a list for its size can "
                                              "be: launchers refuse it")
                                   .arg(member.path, url));
                return std::nullopt;
            case net::MemoryBody::Ending::Cancelled:
            case net::MemoryBody::Ending::Failed:
                break;
            }
            findings.error(QStringLiteral("the piece list of \"%1\" could not be downloaded from %2: %3")
                               .arg(member.path, url, fetched.http.error));
            return std::nullopt;
        };
    }
    const QDir folder = QFileInfo(manifest_or_url).dir();
    return [folder](const release::IndexMember& member, Findings& findings) -> std::optional<QByteArray> {
        const QString path = folder.filePath(release::piece_list_file_name(member.pieces_sha256));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            findings.error(QStringLiteral("the piece list of \"%1\" cannot be read: %2: %3; upload it beside the index")
                               .arg(member.path, path, file.errorString()));
            return std::nullopt;
        }
        // One byte past the bound is enough to see it is too large.
        return file.read(release::max_piece_list_bytes(member.size) + 1);
    };
}

// Counts the body and lets the validators see it; keeps nothing.
class CountingSink : public net::Sink {
public:
    QString open() override { return {}; }
    bool write(const char* data, std::size_t size) override
    {
        // Passing the bytes on is this method's task. Without the call the digest in fetch_mirrors
        // would see no data and its hash would match no archive.
        feed_validators(data, size);
        bytes_ += static_cast<qint64>(size);
        return true;
    }
    QString finish() override { return {}; }
    qint64 bytes() const { return bytes_; }

private:
    qint64 bytes_ = 0;
};

}  // namespace

// A mirror that serves anything else than the record's archive fails every player who is sent to it.
void fetch_mirrors(const Manifest& record, Findings& findings)
{
    QStringList ignored;  // reported by check_update_record
    const UpdateRecord archive = release::update_record_from(record, ignored);
    const std::optional<QString>& checksum = archive.checksum;
    const qint64 size = archive.size.value_or(0);
    const bool sized = size > 0;
    // Only those the launcher would try.
    for (const QString& url : archive.mirrors.mid(0, release::MAX_ARCHIVE_MIRRORS)) {
        if (!net::may_fetch(url, has_checksum(record)))
            continue;   // judged above
        CountingSink sink;
        net::DigestValidator digest(Digest::Algorithm::Sha256);
        sink.add_validator(&digest);
        net::StreamCallbacks callbacks;
        if (sized)
            callbacks.max_bytes = size;
        net::HttpOptions options = request_options();
        options.timeout_seconds = release::ARCHIVE_STALL_SECONDS;
        options.https_only = !net::plain_http_allowed(has_checksum(record));
        const net::StreamResult result = net::stream(url, options, sink, callbacks);
        switch (result.ending) {
        case net::StreamEnding::Committed:
            break;
        case net::StreamEnding::TooLarge:
            findings.error(QStringLiteral("mirror %1 serves more than the %2 bytes of update_size_bytes").arg(url).arg(size));
            continue;
        case net::StreamEnding::Failed:
        case net::StreamEnding::Cancelled:
            findings.error(QStringLiteral("mirror %1 could not be downloaded: %2").arg(url, result.http.error));
            continue;
        case net::StreamEnding::SinkFailed:
        case net::StreamEnding::Refused:
        case net::StreamEnding::NotCommitted:
            findings.error(QStringLiteral("mirror %1 could not be downloaded: %2").arg(url, result.error));
            continue;
        }
        if (sized && sink.bytes() != size) {
            findings.error(QStringLiteral("mirror %1 serves %2 bytes, not the %3 of update_size_bytes")
                               .arg(url).arg(sink.bytes()).arg(size));
            continue;
        }
        if (checksum && !checksum->isEmpty() && checksum->toLower() != digest.hex()) {
            findings.error(QStringLiteral("mirror %1 serves another archive: its SHA-256 is %2, not "
                                          "update_checksum_sha256; players sent there get \"%3\"")
                               .arg(url, digest.hex(), release::message_text(release::Message::VerificationFailed)));
            continue;
        }
        findings.ok(QStringLiteral("mirror %1 serves the same archive: %2 bytes").arg(url).arg(sink.bytes()));
    }
}

namespace {

// The images only decorate the window, so a failure is worth a warning, never an error.
void fetch_images(const Manifest& manifest, Findings& findings)
{
    // Collected first and fetched in one loop afterwards, so that the background, the icon and
    // each server image share the same limits and the same wording.
    std::vector<std::pair<QString, QString>> images;   // label, URL
    // Leaves out images the manifest does not give or gives as empty text, so no request is made
    // for an empty address.
    const auto add = [&images](const std::optional<QString>& url, const QString& label) {
        if (url && !url->isEmpty())
            images.emplace_back(label, *url);
    };
    const release::Release offered = release::release_from(manifest);
    add(offered.background_url, QStringLiteral("background_url"));
    add(offered.icon_url, QStringLiteral("icon"));
    // servers holds the parsed entries and server_list their JSON, which server_label needs. The
    // same index must refer to the same server in both.
    for (std::size_t i = 0; i < offered.servers.size(); ++i)
        add(offered.servers[i].image_url, server_label(offered.server_list[i], i) + QStringLiteral(" image_url"));
    // Within the launcher's bounds: what it would refuse, it shows no image for.
    const net::HttpOptions options = release::bounded(request_options(), release::IMAGE_FETCH);
    for (const auto& [label, url] : images) {
        const net::MemoryBody fetched = net::fetch_into_memory(url, options, release::IMAGE_FETCH.max_bytes);
        // Each case ends in break, so one image that fails does not keep the rest from being
        // tried.
        switch (fetched.ending) {
        case net::MemoryBody::Ending::Complete:
            findings.ok(QStringLiteral("%1 fetched: %2 bytes").arg(label).arg(fetched.body.size()));
            break;
        case net::MemoryBody::Ending::TooLarge:
            findings.warning(QStringLiteral("%1 is larger than %2 bytes: the launcher refuses it and shows no image")
                                 .arg(label)
                                 .arg(release::IMAGE_FETCH.max_bytes));
            break;
        case net::MemoryBody::Ending::Cancelled:
        case net::MemoryBody::Ending::Failed:
            findings.warning(QStringLiteral("%1 could not be fetched: %2").arg(label, fetched.http.error));
            break;
        }
    }
}

// The signature beside the manifest, judged by the launcher's own rules. False when the launcher
// would refuse the release (the finding says why).
bool check_signature(const QString& manifest_or_url, bool is_url, const QByteArray& body,
                     const std::vector<QByteArray>& keys, Findings& findings)
{
    // Stays without a value when there is no signature, which further down becomes the NoSignature
    // refusal. Cases where a signature may exist but cannot be obtained return false earlier, with
    // an error of their own.
    std::optional<QByteArray> signature;
    QString where;
    if (is_url) {
        where = release::signature_url(manifest_or_url);
        net::HttpOptions options = request_options();
        options.https_only = true;
        const net::MemoryBody fetched = net::fetch_into_memory(where, options, release::MAX_SIGNATURE_FILE_BYTES);
        switch (fetched.ending) {
        case net::MemoryBody::Ending::Complete:
            signature = fetched.body;
            break;
        case net::MemoryBody::Ending::TooLarge:
            findings.error(QStringLiteral("the launcher refuses the release: \"%1\" (the signature at %2 is larger than %3 bytes)")
                               .arg(release::refusal_message(release::Refusal::MalformedSignature), where)
                               .arg(release::MAX_SIGNATURE_FILE_BYTES));
            return false;
        case net::MemoryBody::Ending::Cancelled:
        case net::MemoryBody::Ending::Failed:
            // Status 404 and 410 say that the file is not there, so the code goes on and reports a
            // missing signature. After any other failure, such as a timeout, it is unknown whether
            // one exists, and the fetch error is reported instead.
            if (fetched.http.status != 404 && fetched.http.status != 410) {
                findings.error(QStringLiteral("the signature %1 could not be fetched: %2").arg(where, fetched.http.error));
                return false;
            }
            break;
        }
    } else {
        where = manifest_or_url + QStringLiteral(".sig");
        // The signature is expected under the manifest's full name plus ".sig", so manifest.json
        // goes with manifest.json.sig. Reading stops one byte past the bound, so a huge file is
        // not loaded whole.
        QFile file(where);
        if (file.open(QIODevice::ReadOnly))
            signature = file.read(release::MAX_SIGNATURE_FILE_BYTES + 1);
        else if (file.exists())
            findings.error(QStringLiteral("cannot read the signature %1: %2").arg(where, file.errorString()));
        // The file is there but could not be opened, which has just been reported. Going on would
        // add a second error claiming that there is no signature.
        if (file.exists() && !signature)
            return false;
    }
    // Verifies the bytes exactly as they were read, before any parsing. A body written out again
    // from parsed JSON could differ in spacing or key order and would no longer match.
    const release::SignatureCheck check =
        signature ? release::verify_signature(body, *signature, keys)
                  : release::SignatureCheck{release::Refusal::NoSignature, QStringLiteral("no signature at %1").arg(where), {}};
    if (check.refusal != release::Refusal::None) {
        findings.error(QStringLiteral("the launcher refuses the release: \"%1\" (%2)")
                           .arg(release::refusal_message(check.refusal), check.detail));
        return false;
    }
    findings.ok(QStringLiteral("signature: %1 verifies with key %2").arg(where, release::key_text(check.key)));
    return true;
}

// The URL a verified manifest names, by the launcher's rule: a checked URL must be that one; a file
// must name one, which the check cannot compare with anything.
void check_manifest_address(const Manifest& manifest, const QString& manifest_or_url, bool is_url, Findings& findings)
{
    // For a local file the manifest's own address is passed as the expected one, so it is compared
    // with itself. What remains to be found is an address that is missing or that the rule refuses
    // for its form.
    const std::optional<QString> named = release::text_value(manifest, release::MANIFEST_URL_KEY);
    const release::AddressCheck check =
        release::check_release_address(manifest, is_url ? manifest_or_url : named.value_or(QString()));
    if (check.refusal != release::Refusal::None) {
        findings.error(QStringLiteral("the launcher refuses the release: \"%1\" (%2)")
                           .arg(release::refusal_message(check.refusal), check.detail));
        return;
    }
    // Reads named without a test. This relies on check_release_address refusing a manifest that
    // has no manifest_url, so a change to that rule must be matched here.
    findings.note(QStringLiteral("manifest_url: %1 (launchers refuse the manifest fetched from anywhere else)").arg(*named));
}

// signed_at and expires of a verified manifest, by the launcher's rules, against the later of this
// machine's clock and the host's Date header.
void check_signing_times(const Manifest& manifest, const std::optional<QDateTime>& not_older_than,
                         const std::optional<QDateTime>& server_date, Findings& findings)
{
    // server_date has no value for a local manifest, which leaves this machine's clock. Taking the
    // later time keeps a clock that runs behind from making an expired manifest look current.
    const QDateTime now = release::best_known_time(QDateTime::currentDateTimeUtc(), server_date);
    const release::ReleaseTimes times = release::check_release_times(manifest, not_older_than, now);
    // The times are shown before the refusal and even when there is one, so the publisher can see
    // which values led to it.
    if (times.signed_at)
        findings.note(QStringLiteral("signed_at: %1").arg(release::time_text(*times.signed_at)));
    if (times.expires)
        findings.note(QStringLiteral("expires: %1").arg(release::time_text(*times.expires)));
    else if (times.refusal == release::Refusal::None)
        findings.note(QStringLiteral("expires: never"));
    if (times.refusal != release::Refusal::None)
        findings.error(QStringLiteral("the launcher refuses the release: \"%1\" (%2)")
                           .arg(release::refusal_message(times.refusal), times.detail));
}

}  // namespace

void check_update_record(const Manifest& record, const QString& offered, Findings& findings)
{
    check_version(record, offered, findings);
    check_update_url(record, findings);
    check_mirror_entries(record, findings);
    check_checksum(record, findings);
    check_size(record, findings);
    check_index_keys(record, findings);
}

void check_manifest(const Manifest& manifest, Findings& findings)
{
    check_update_record(manifest, QStringLiteral("players with any other installed version are offered it"), findings);
    check_launcher_version(manifest, findings);
    check_optional_url(manifest, "launcher_update_url", QStringLiteral("launcher_update_url"), findings);
    check_optional_url(manifest, "background_url", QStringLiteral("background_url"), findings);
    check_optional_url(manifest, "icon", QStringLiteral("icon"), findings);
    check_servers(manifest, findings);
    check_launcher_installers(manifest, findings);
    check_next_release(manifest, findings);
}

// Collects the program paths in the form executable_in_release gives them. Servers that share a
// program add one entry, and a program outside the game directory adds none. A missing servers key
// or one that is not an array gives an empty set.
std::set<QString> server_programs(const Manifest& manifest)
{
    std::set<QString> programs;
    const auto servers = manifest.find("servers");
    if (servers == manifest.end() || !servers->is_array())
        return programs;
    for (const release::Server& server : release::servers_from(*servers)) {
        if (const std::optional<QString> path = executable_in_release(server))
            programs.insert(*path);
    }
    return programs;
}

// files must hold paths relative to the game directory with "/" between components, as
// executable_in_release returns them. The lookup is exact, letter case included.
void check_server_executables(const Manifest& manifest, const std::set<QString>& files, Findings& findings)
{
    const auto servers = manifest.find("servers");
    if (servers == manifest.end() || !servers->is_array())
        return;
    // As in check_servers, parsed entries and JSON elements are matched by index: the parsed one
    // gives the path, the JSON one the label.
    const std::vector<release::Server> read = release::servers_from(*servers);
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const Manifest& server = (*servers)[i];
        const std::optional<QString> path = executable_in_release(read[i]);
        if (!path)
            continue;   // already reported as an error
        if (files.count(*path) == 0)
            findings.error(QStringLiteral("%1: exe \"%2\" is not in the release: PLAY would show \"%3\"")
                               .arg(server_label(server, i), *path,
                                    release::message_text(release::Message::ExecutableNotFound)));
    }
}

namespace {

// The manifest's bytes and, when fetched, the host's clock; or the exit code that ends the check here.
struct ManifestSource {
    // If exit_code is set, the reason has already been printed and the body must not be used.
    // Otherwise body holds the raw bytes, which check_signature needs unchanged.
    QByteArray body;
    // Filled from the response when the manifest is fetched. It stays empty for a local file, and
    // check_signing_times accepts that.
    std::optional<QDateTime> server_date;
    std::optional<int> exit_code;
};

// On failure it prints the findings and the result line itself, because run_check returns at once
// when it sees an exit code and prints nothing more.
ManifestSource fetch_manifest(const QString& url, Findings& findings)
{
    ManifestSource source;
    // Tested before any request is sent. A wrong scheme is a mistake in the command's argument, so
    // it ends with EXIT_USAGE, while a manifest that cannot be fetched or is too large ends with
    // EXIT_FAILED.
    if (!net::is_https_url(url)) {
        print_error(QStringLiteral("the launcher fetches its manifest over HTTPS only: %1").arg(url));
        source.exit_code = EXIT_USAGE;
        return source;
    }
    // Within the launcher's bounds, so that check never passes a manifest the launcher refuses.
    net::HttpOptions options = release::bounded(request_options(), release::MANIFEST_FETCH);
    // The address was checked above; this option sets the same rule for the transfer itself.
    options.https_only = true;
    const net::MemoryBody fetched = net::fetch_into_memory(url, options, release::MANIFEST_FETCH.max_bytes);
    switch (fetched.ending) {
    case net::MemoryBody::Ending::Complete:
        break;
    case net::MemoryBody::Ending::TooLarge:
        findings.error(QStringLiteral("the manifest cannot be read (manifest larger than %1 bytes, decoded): the "
                                      "launcher reports \"%2\"")
                           .arg(QString::number(release::MANIFEST_FETCH.max_bytes),
                                release::message_text(release::Message::InvalidData)));
        findings.print();
        std::printf("result: %zu error(s); fix them before publishing\n", findings.error_count());
        source.exit_code = EXIT_FAILED;
        return source;
    case net::MemoryBody::Ending::Cancelled:
    case net::MemoryBody::Ending::Failed:
        findings.error(QStringLiteral("the manifest could not be fetched: %1").arg(fetched.http.error));
        findings.print();
        std::printf("result: the launcher would show \"%s\"\n",
                    release::message_text(release::Message::Offline).toUtf8().constData());
        source.exit_code = EXIT_FAILED;
        return source;
    }
    source.body = fetched.body;
    source.server_date = fetched.http.date;
    return source;
}

// Hides from run_check where the manifest comes from. Both ways report through the same struct,
// and a local file that cannot be opened counts as wrong usage.
ManifestSource read_manifest(const QString& manifest_or_url, bool is_url, Findings& findings)
{
    if (is_url)
        return fetch_manifest(manifest_or_url, findings);
    ManifestSource source;
    QFile file(manifest_or_url);
    if (!file.open(QIODevice::ReadOnly)) {
        print_error(QStringLiteral("cannot read the manifest %1: %2").arg(manifest_or_url, file.errorString()));
        source.exit_code = EXIT_USAGE;
        return source;
    }
    // Reads the file whole, whatever its size. The launcher's size bound is applied afterwards in
    // parse_manifest.
    source.body = file.readAll();
    return source;
}

}  // namespace

void check_record_archive(const Manifest& record, const Manifest* servers, const QString& manifest_or_url, bool is_url,
                          Findings& findings)
{
    const QString update_url = release::text_value(record, "update_url").value_or(QString());
    if (!net::may_fetch(update_url, has_checksum(record)))
        return;
    std::optional<ArchiveReport> report;
    QString archive_path;
    QTemporaryDir download_folder;  // holds a downloaded archive until the check of it ends
    if (is_url) {
        if (download_folder.isValid()) {
            archive_path = download_folder.filePath(QStringLiteral("archive.zip"));
            report = download_and_inspect(update_url, archive_path, record, findings);
        } else {
            findings.error(QStringLiteral("cannot create a temporary folder for the archive: %1")
                               .arg(download_folder.errorString()));
        }
    } else {
        const std::optional<QString> beside = file_beside(manifest_or_url, update_url, QStringLiteral("archive"), findings);
        if (beside) {
            archive_path = *beside;
            report = inspect_archive(archive_path);
        }
    }
    if (!report)
        return;
    check_archive_against_manifest(record, *report, findings);
    if (servers != nullptr && report->error.isEmpty())
        check_server_executables(*servers, report->files, findings);
    // A damaged archive is checked against the index too: its pieces tell where the damage lies.
    if (names_update_index(record)) {
        const QString index_url = release::text_value(record, "update_index_url").value_or(QString());
        const std::optional<QByteArray> body = is_url ? fetch_index(index_url, findings)
                                                      : read_index_beside(manifest_or_url, index_url, findings);
        if (body)
            check_update_index(record, *body, archive_path, *report,
                               piece_list_source(manifest_or_url, is_url, index_url), findings);
    }
}

int run_check(const QString& manifest_or_url, const CheckOptions& check_options)
{
    use_utf8_locale();
    Findings findings;
    const bool is_url = manifest_or_url.contains(QStringLiteral("://"));
    const ManifestSource source = read_manifest(manifest_or_url, is_url, findings);
    if (source.exit_code)
        return *source.exit_code;

    // A launcher with keys reads nothing of a manifest it refuses, so neither does the check.
    const bool verify = !check_options.keys.empty();
    if (verify && !check_signature(manifest_or_url, is_url, source.body, check_options.keys, findings)) {
        findings.print();
        std::printf("result: the launcher would refuse the release and install nothing\n");
        return EXIT_FAILED;
    }
    const std::optional<Manifest> manifest = parse_manifest(source.body, findings);
    if (manifest && verify) {
        check_manifest_address(*manifest, manifest_or_url, is_url, findings);
        check_signing_times(*manifest, check_options.not_older_than, source.server_date, findings);
    }
    if (manifest) {
        check_manifest(*manifest, findings);
        findings.print();
        check_record_archive(*manifest, &*manifest, manifest_or_url, is_url, findings);
        verify_launcher_installers(*manifest, manifest_or_url, is_url, verify, findings);
        if (is_url) {
            fetch_mirrors(*manifest, findings);
            fetch_images(*manifest, findings);
        }
        verify_next_release(*manifest, manifest_or_url, is_url, findings);
    }
    findings.print();

    if (findings.has_errors()) {
        std::printf("result: %zu error(s); fix them before publishing\n", findings.error_count());
        return EXIT_FAILED;
    }
    QString result = QStringLiteral("result: the launcher would install version \"%1\"")
                         .arg(release::text_value(*manifest, "version").value_or(QString()));
    const release::Release offered = release::release_from(*manifest);
    if (offered.next)
        result += QStringLiteral(", and pre-load version \"%1\"").arg(offered.next->update.version.value_or(QString()));
    std::printf("%s\n", result.toUtf8().constData());
    return EXIT_OK;
}

}  // namespace publish
