// The publisher's check and the launcher judge releases alike: check accepts exactly what the launcher installs, signed or not.
#include "platform/platform.h"
#include "release/executable.h"
#include "release/fetch_bounds.h"
#include "release/manifest.h"
#include "release/accepted_releases.h"
#include "release/names.h"
#include "release/release_signature.h"
#include "settings/app_config.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/signed_release.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "support/zip_builder.h"
#include "tasks/check_for_updates_worker.h"
#include "tasks/update_download_worker.h"
#include "tasks/update_extract_worker.h"
#include "ui/utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

using zip_fixture::Member;
using zip_fixture::Method;

// One row of the release table, run twice: through the publishing tool and through the launcher's
// own workers. The tool's verdict has to equal `good` on every platform. The launcher's has to
// equal it too, except away from Windows, where `windows_refuses` turns a refusal into an install
// and `only_windows_finds` turns an install into a failure. Card images are judged apart from
// that, so a row can be `good` and still have `images_shown` false.
struct ReleaseCase {
    const char* label;
    std::vector<Member> members;
    // Fills in the manifest; `url` is the archive's URL, `archive` its bytes.
    std::function<Manifest(const QString& url, const QByteArray& archive)> manifest;
    bool good;  // what both must conclude (the launcher as on Windows)
    // Refused by Windows alone (a file name it does not take): the check refuses, as it judges for
    // Windows players, while the launcher installs elsewhere.
    bool windows_refuses = false;
    // Found by Windows alone (a name with "\" between folders): the check accepts, as it judges for
    // Windows players, while the launcher elsewhere does not find the program.
    bool only_windows_finds = false;
    // Further files the case's server serves beside the archive (the images).
    std::vector<std::pair<QString, Reply>> served = {};
    // Whether the launcher shows the servers' card images; check warns about each one it would not.
    bool images_shown = true;
};

QString sha256_hex(const QByteArray& bytes)
{
    // toHex gives lower-case digits, 64 of them for SHA-256, which is the form the manifest's
    // checksum field carries in these tests.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The manifest `vorlan-publish build` would write, one server starting `exe`.
Manifest standard_manifest(const QString& url, const QByteArray& archive, const QString& exe = "game.exe")
{
    // Size and checksum are taken from the very bytes the server hands out, so the result
    // describes a consistent release. The cases that need a fault start from it and change one
    // field.
    Manifest manifest = Manifest::object();
    manifest["version"] = "2.0";
    manifest["update_url"] = url.toStdString();
    manifest["update_checksum_sha256"] = sha256_hex(archive).toStdString();
    manifest["update_size_bytes"] = archive.size();
    // The explicit array keeps the single server as a list entry. Helpers and cases that edit
    // `manifest["servers"][0]` depend on that shape.
    manifest["servers"] = Manifest::array({Manifest{{"name", "Alpha"}, {"exe", exe.toStdString()}}});
    return manifest;
}

// The name matches the default `exe` of the standard manifest. Its content matters little: the
// launcher side here looks for the file and does not start it.
const Member kGame = zip_fixture::file("game.exe", "#!/bin/sh\n");

// A URL beside the archive's.
QString beside(const QString& archive_url, const QString& name)
{
    return archive_url.section('/', 0, -2) + "/" + name;
}

// The standard manifest whose one server shows the card image served as "card.png".
Manifest with_card_image(const QString& url, const QByteArray& zip)
{
    Manifest manifest = standard_manifest(url, zip);
    // The name has to equal the one in the row's `served` list; otherwise the image request would
    // find no route and the case would test a missing file instead of a bound.
    manifest["servers"][0]["image_url"] = beside(url, "card.png").toStdString();
    return manifest;
}

// Sends one byte every 100 ms, ten bytes a second, so the body's length sets how long the transfer
// lasts. Data keeps arriving throughout, which leaves the total time as the limit that ends it.
// The case using it sends ten bytes for each allowed second plus 50, and so would run about five
// seconds over.
Reply dripping(const QByteArray& body)
{
    Reply reply = Reply::ok(body, "image/png");
    reply.drip_bytes = 1;
    reply.drip_interval_ms = 100;
    return reply;
}

// Builds the table. The manifests are functions because a row's URL and archive bytes exist only
// once the test has picked its folder and built the zip. Values after `good` are positional, in
// the order `windows_refuses`, `only_windows_finds`, `served`, `images_shown`, so a row that sets
// a later one must spell out those before it.
std::vector<ReleaseCase> cases()
{
    Member xz = zip_fixture::file("data/level.dat", QByteArray("level ").repeated(100), Method::Xz);
    Member encrypted = zip_fixture::file("data/secret.dat", "secret", Method::Stored);
    // The member is an ordinary stored one apart from this flag, so the flag is what the refusal
    // has to rest on.
    encrypted.encrypted_flag = true;
    Member damaged = zip_fixture::file("data/level.dat", QByteArray("level ").repeated(100));
    // The archive's checksum in the manifest is computed over the zip with the wrong CRC already
    // in it. The download therefore matches, and the damage has to be noticed when the member is
    // read.
    damaged.wrong_crc = true;
    Member climbing = zip_fixture::file("../../outside.txt", "up");
    Member absolute = zip_fixture::file("/etc/vorlan.txt", "abs");
    return {
        {"good release", {kGame, zip_fixture::file("data/a.txt", "a")},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip); }, true},
        {"xz member", {kGame, xz},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip); }, false},
        {"encrypted member", {kGame, encrypted},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip); }, false},
        {"damaged member", {kGame, damaged},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip); }, false},
        // Traversal names land inside the game directory all the same.
        {"traversal names", {kGame, climbing, absolute},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip); }, true},
        {"bad checksum", {kGame},
         [](const QString& url, const QByteArray& zip) {
             Manifest manifest = standard_manifest(url, zip);
             // A well-formed digest of other bytes: the refusal has to come from comparing it with
             // the archive, not from a malformed field.
             manifest["update_checksum_sha256"] = sha256_hex("other").toStdString();
             return manifest;
         },
         false},
        {"missing exe", {kGame},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip, "bin/client.exe"); }, false},
        {"exe outside the game directory", {kGame},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip, "../game.exe"); }, false},
        {"whole float size", {kGame},
         [](const QString& url, const QByteArray& zip) {
             Manifest manifest = standard_manifest(url, zip);
             // The same size held as a floating-point number, say 412.0 in place of 412. Both
             // sides must take a whole value like this as a size.
             manifest["update_size_bytes"] = static_cast<double>(zip.size());
             return manifest;
         },
         true},
        {"query string", {kGame},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url + "?token=abc", zip); }, false,
         true},
        {"version as a number", {kGame},
         [](const QString& url, const QByteArray& zip) {
             Manifest manifest = standard_manifest(url, zip);
             // A number where the standard manifest has text. The launcher side stops on an empty
             // version, so reading the record has to turn this into usable text for the case to
             // pass.
             manifest["version"] = 2;
             return manifest;
         },
         true},
        // Where a program may lie: one rule for PLAY and for check.
        {"server without exe starts the default program", {kGame},
         [](const QString& url, const QByteArray& zip) {
             Manifest manifest = standard_manifest(url, zip);
             // With no `exe`, the program comes from the configured `game_executables`. The
             // archive holds just game.exe, so the fallback has to lead there.
             manifest["servers"][0].erase("exe");
             return manifest;
         },
         true},
        {"exe with a drive letter", {kGame},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip, "C:/game.exe"); }, false},
        {"exe at an absolute path", {kGame},
         [](const QString& url, const QByteArray& zip) {
             // On Unix-like systems this file really exists, so the refusal cannot rest on the
             // program being absent from the machine. It has to follow from where the path lies.
             return standard_manifest(url, zip, QFileInfo("/bin/sh").absoluteFilePath());
         },
         false},
        {"exe with Windows separators", {kGame, zip_fixture::file("bin/client.exe", "#!/bin/sh\n")},
         [](const QString& url, const QByteArray& zip) { return standard_manifest(url, zip, "bin\\client.exe"); }, true,
         false, true},
        // The launcher's download bounds, which check fetches within.
        {"manifest beyond its size bound", {kGame},
         [](const QString& url, const QByteArray& zip) {
             Manifest manifest = standard_manifest(url, zip);
             // The padding alone is as long as the whole bound, so the braces, keys and remaining
             // fields push the served manifest past it, whatever the bound is set to.
             manifest["notes"] = std::string(static_cast<std::size_t>(release::MANIFEST_FETCH.max_bytes), ' ');
             return manifest;
         },
         false},
        {"card image within the bounds", {kGame}, with_card_image, true, false, false,
         {{"card.png", Reply::ok("png", "image/png")}}},
        {"card image beyond its size bound", {kGame}, with_card_image, true, false, false,
         {{"card.png", Reply::ok(QByteArray(static_cast<int>(release::IMAGE_FETCH.max_bytes) + 1, 'p'), "image/png")}},
         false},
        {"card image beyond its time bound", {kGame}, with_card_image, true, false, false,
         {{"card.png", dripping(QByteArray(release::IMAGE_FETCH.total_timeout_seconds * 10 + 50, 'p'))}}, false},
    };
}

// Runs one task on a pool of its own and returns the steps it reported.
template <class Task>
QStringList run_task(Task& task)
{
    // Connected before the task starts, so that no early signal is missed.
    TaskRecorder recorder(task.signals);
    QThreadPool pool;
    // The task is a local object of the caller, so its type must have QRunnable's auto-delete
    // turned off, or the pool would delete something it does not own.
    pool.start(&task);
    EXPECT_TRUE(recorder.wait_finished());
    // The finished signal can arrive while the task's run is still returning. Waiting for the pool
    // makes sure the thread is done with the task before the steps are read and the caller lets
    // the task go.
    pool.waitForDone();
    return recorder.steps();
}

// The launcher: the manifest check, the update record, the download, the extraction, then each
// server's program where PLAY would look for it.
bool launcher_installs(const QString& manifest_url, const Manifest& manifest, const QString& game_dir,
                       const QString& ca_bundle, const release::ReleaseTrust& trust = release::ReleaseTrust{})
{
    // Follows the launcher's stages in order, and the first one that fails decides the answer.
    // This stage does not go through run_task because its verdict lies in the recorded errors, not
    // in the steps. The worker fetches the manifest from the URL, so size bounds and signatures
    // are tested here.
    CheckForUpdatesWorker check(manifest_url, trust);
    check.set_ca_bundle(ca_bundle);
    TaskRecorder recorder(check.signals);
    QThreadPool pool;
    pool.start(&check);
    EXPECT_TRUE(recorder.wait_finished());
    pool.waitForDone();
    if (!recorder.errors().empty())
        return false;
    // Read from the manifest in memory, which must be the one published at `manifest_url`; the
    // worker's fetched copy is not handed on.
    const UpdateRecord record = release::update_record_from(manifest);
    if (!record.version || record.version->isEmpty() || !record.url || record.url->isEmpty())
        return false;
    // The local name is derived from the URL, so a URL with a query string can lead to a file name
    // Windows does not take.
    const QString archive = QDir(game_dir).filePath(release::download_file_name(*record.url));
    UpdateDownloadWorker download(*record.url, archive, record.checksum, record.size, 5);
    download.set_ca_bundle(ca_bundle);
    // Has to be set before the task runs. The mirror test depends on it, as its main URL is down
    // by then.
    download.set_mirrors(record.mirrors);
    // A "completed" step is what counts as success; a run that finishes without reporting it is a
    // failed download.
    if (!run_task(download).contains("completed"))
        return false;
    UpdateExtractWorker extract(archive, game_dir);
    if (!run_task(extract).contains("completed"))
        return false;
    const QStringList executables = config_list("game_executables");
    // One server whose program is out of place fails the whole release, while an empty list
    // passes.
    for (const release::Server& server : release::servers_from(manifest["servers"])) {
        const QString path = release::executable_path(game_dir, release::server_executable(server, executables));
        // Both conditions are needed: "../game.exe" is refused for lying outside the game
        // directory, and "bin/client.exe" for not being in the archive.
        if (!release::executable_within(path, game_dir) || !QFileInfo(path).isFile())
            return false;
    }
    return true;
}

// Whether the launcher shows every server's card image (fetched into a cache of the case's own).
bool launcher_shows_images(const Manifest& manifest, const QString& cache_dir)
{
    bool shown = true;
    for (const release::Server& server : release::servers_from(manifest["servers"])) {
        // A server without an image URL counts as shown, so manifests that name no image give
        // true, in line with the default of `images_shown`.
        const std::optional<QString>& url = server.image_url;
        if (url && !download_generic_image(url, cache_dir, "server"))
            shown = false;
    }
    return shown;
}

// The publisher: `vorlan-publish check` on the published manifest; exit code 0 means "ok".
bool check_accepts(const QString& manifest_url, const QString& ca_bundle, QString& output, const QStringList& options = {})
{
    QProcess tool;
    // The tool is a process of its own and takes its certificate bundle from the environment.
    // Starting from the system environment keeps whatever else it needs to run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VORLAN_CA_BUNDLE", ca_bundle);
    // Both spellings are set because HTTP clients differ in which one they read. The test server
    // is local and must be reached directly, even on a machine with a proxy configured.
    environment.insert("no_proxy", "127.0.0.1");
    environment.insert("NO_PROXY", "127.0.0.1");
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(VORLAN_PUBLISH_BINARY), QStringList{"check", manifest_url} + options);
    EXPECT_TRUE(tool.waitForFinished(60000));
    // Standard output comes first and errors after it, not in the order they were written. The
    // tests only search this text for messages, so the order does not matter to them.
    output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    // The exit code means something only after a normal exit, so a crashed tool counts as a
    // refusal.
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

TEST(ReleaseAgreement, CheckAcceptsExactlyTheReleasesTheLauncherInstalls)
{
    HttpsServer server;
    ScopedEnv env;
    env.unset_proxies();
    // The window's image fetches trust what the settings name, as the check's do.
    env.set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
    LogCapture log;
    QTemporaryDir root;

    int index = 0;
    for (const ReleaseCase& c : cases()) {
        // A folder for each case, such as "/case-0", keeps one case's routes and installed files
        // from satisfying another.
        const QString folder = QString("/case-%1").arg(index++);
        const QByteArray archive = zip_fixture::build_zip(c.members);
        // The archive has to be built first, since the manifest records its size and digest.
        const Manifest manifest = c.manifest(server.url(folder + "/vorlan-2.0.zip"), archive);
        server.route(folder + "/vorlan-2.0.zip", Reply::ok(archive, "application/zip"));
        server.route(folder + "/launcher_version.json", Reply::json(200, QByteArray::fromStdString(manifest.dump())));
        for (const auto& [name, reply] : c.served)
            server.route(folder + "/" + name, reply);

        QString output;
        const QString manifest_url = server.url(folder + "/launcher_version.json");
        const bool accepted = check_accepts(manifest_url, server.ca_bundle_path(), output);
        // Dropping the leading slash matters: QDir::filePath returns an absolute path unchanged,
        // so "/case-0" would land outside the temporary directory.
        const QString game_dir = QDir(root.path()).filePath(folder.mid(1));
        const bool installed = launcher_installs(manifest_url, manifest, game_dir, server.ca_bundle_path());
        // Asked whether or not the install succeeded, so refused releases are held to
        // `images_shown` as well.
        const bool shown = launcher_shows_images(manifest, QDir(game_dir).filePath("images"));
        std::printf("%-48s check %-8s launcher %s%s\n", c.label, accepted ? "accepts" : "refuses",
                    installed ? "installs" : "does not install", shown ? "" : ", shows no card image");
        EXPECT_EQ(accepted, c.good) << c.label << "\n" << output.toStdString();
        const bool elsewhere = !platform::is_windows;
        // Traced away from Windows: the query string row has `good` false and `windows_refuses`
        // true, so an install is expected; the row with Windows separators has `good` true and
        // `only_windows_finds` true, so none is. On Windows both terms drop out and `good` alone
        // decides.
        EXPECT_EQ(installed, (c.good && !(c.only_windows_finds && elsewhere)) || (c.windows_refuses && elsewhere))
            << c.label << "\n" << output.toStdString();
        EXPECT_EQ(shown, c.images_shown) << c.label;
        // Compared both ways: a missing warning fails the case, and so does a warning about an
        // image the launcher does show.
        EXPECT_EQ(output.contains("image_url is larger than") || output.contains("image_url could not be fetched"),
                  !c.images_shown)
            << c.label << "\n" << output.toStdString();
    }
}

// A mirror check accepts is one the launcher installs from when the main URL is down, and the
// other way round.
TEST(ReleaseAgreement, CheckAcceptsExactlyTheMirrorsTheLauncherInstallsFrom)
{
    struct MirrorCase {
        const char* label;
        std::function<Manifest(const QString& mirror_url)> entry;  // the update_mirrors entry
        std::function<Reply(const QByteArray& archive)> served;    // what the mirror serves
        bool good;
    };
    HttpsServer server(HttpsServer::Options{HttpsServer::Certificate::Trusted, true});
    const auto same = [](const QByteArray& archive) { return Reply::ok(archive, "application/zip"); };
    // One extra byte changes both the digest and the size, so this archive disagrees with the
    // manifest on each.
    const auto other = [](const QByteArray& archive) { return Reply::ok(archive + "x", "application/zip"); };
    const auto url_entry = [](const QString& mirror) { return Manifest(mirror.toStdString()); };
    // The same path on the server's plain http port: with the archive's checksum, the launcher fetches it.
    const auto plain_entry = [&server](const QString& mirror) {
        // Swaps just the server's base address and keeps the path, so the request reaches the
        // route registered for the https mirror.
        return Manifest(QString(mirror).replace(server.url(""), server.plain_url("")).toStdString());
    };
    const std::vector<MirrorCase> cases = {
        {"mirror serving the same archive", url_entry, same, true},
        {"mirror serving another archive", url_entry, other, false},
        {"plain http mirror serving the same archive", plain_entry, same, true},
        {"plain http mirror serving another archive", plain_entry, other, false},
        {"mirror answering 404", url_entry, [](const QByteArray&) { return Reply::json(404, "{}"); }, false},
        {"mirror entry that is no text", [](const QString&) { return Manifest(5); }, same, false},
        {"mirror entry with another scheme",
         [](const QString& mirror) { return Manifest(QString(mirror).replace("https:", "ftp:").toStdString()); }, same,
         false},
    };
    ScopedEnv env;
    env.unset_proxies();
    LogCapture log;
    QTemporaryDir root;
    int index = 0;
    for (const MirrorCase& c : cases) {
        const QString folder = QString("/mirror-%1").arg(index++);
        const QByteArray archive = zip_fixture::build_zip({kGame});
        Manifest manifest = standard_manifest(server.url(folder + "/vorlan-2.0.zip"), archive);
        // A single entry, so once the main URL is down an unusable mirror leaves the launcher with
        // no source at all.
        manifest["update_mirrors"] = Manifest::array({c.entry(server.url(folder + "/mirror/vorlan-2.0.zip"))});
        server.route(folder + "/vorlan-2.0.zip", Reply::ok(archive, "application/zip"));
        server.route(folder + "/mirror/vorlan-2.0.zip", c.served(archive));
        server.route(folder + "/launcher_version.json", Reply::json(200, QByteArray::fromStdString(manifest.dump())));
        const QString manifest_url = server.url(folder + "/launcher_version.json");

        QString output;
        // Runs while the main URL still serves the right archive. A refusal here is therefore
        // about the mirror, and the order of this call and the rerouting below must stay.
        const bool accepted = check_accepts(manifest_url, server.ca_bundle_path(), output);
        // The main URL goes down: whatever the launcher installs now came from the mirror.
        server.route(folder + "/vorlan-2.0.zip", Reply::json(503, "{}"));
        const bool installed = launcher_installs(manifest_url, manifest, QDir(root.path()).filePath(folder.mid(1)),
                                                 server.ca_bundle_path());
        std::printf("%-40s check %-8s launcher %s\n", c.label, accepted ? "accepts" : "refuses",
                    installed ? "installs" : "does not install");
        EXPECT_EQ(accepted, c.good) << c.label << "\n" << output.toStdString();
        EXPECT_EQ(installed, c.good) << c.label;
    }
}

TEST(ReleaseAgreement, CheckWithKeysRefusesExactlyTheSignedReleasesTheLauncherRefuses)
{
    HttpsServer server;
    ScopedEnv env;
    env.unset_proxies();
    LogCapture log;
    QTemporaryDir root;
    SigningKeys keys;

    int index = 0;
    for (const SignedCase& c : signed_cases()) {
        const QString folder = QString("/signed-%1").arg(index++);
        const QByteArray archive = zip_fixture::build_zip({kGame});
        Manifest manifest = standard_manifest(server.url(folder + "/vorlan-2.0.zip"), archive);
        // The order counts: the case's edit works on the stamped manifest, and the bytes are
        // written out after it, so the signature covers the edited content.
        stamp_case(manifest, server.url(folder + "/launcher_version.json"));
        c.edit(manifest);
        // These exact bytes are both signed and served, indentation and final newline included.
        // Writing the manifest out a second time in another layout would no longer match the
        // signature.
        const QByteArray bytes = QByteArray::fromStdString(manifest.dump(2) + "\n");
        server.route(folder + "/vorlan-2.0.zip", Reply::ok(archive, "application/zip"));
        server.route(folder + "/launcher_version.json", Reply::json(200, bytes));
        // A case without a signature registers no .sig route, so the request for it finds nothing.
        if (const std::optional<QByteArray> signature = c.signature(bytes, keys))
            server.route(folder + "/launcher_version.json.sig", Reply::ok(*signature, "text/plain"));
        const QString url = server.url(folder + "/launcher_version.json");

        QStringList options{"--key", keys.setting()};
        const QString record = QDir(root.path()).filePath(folder.mid(1) + "-accepted.json");
        // Gives both sides the same history of an earlier accepted release: the launcher reads it
        // from the record file, the tool gets the time as an option. A negative offset puts that
        // acceptance before the case's signing time, a positive one after it.
        if (c.accepted_seconds_after_signed_at) {
            const QDateTime accepted = signed_case_time().addSecs(*c.accepted_seconds_after_signed_at);
            // An empty text means the record was written. Without it the launcher would have no
            // history to judge by, so the test stops here.
            ASSERT_EQ(release::record_accepted(record, url, accepted, QDateTime::currentDateTimeUtc()), "");
            options << "--not-older-than" << release::time_text(accepted);
        }
        QString output;
        const bool accepted = check_accepts(url, server.ca_bundle_path(), output, options);
        // The record path is passed in every case, including those for which no earlier acceptance
        // was written to it. The file lies beside the game directory, not inside it.
        const bool installed = launcher_installs(url, manifest, QDir(root.path()).filePath(folder.mid(1)),
                                                 server.ca_bundle_path(), release::ReleaseTrust{true, keys.set(), record});
        std::printf("%-32s check %-8s launcher %s\n", c.label, accepted ? "accepts" : "refuses",
                    installed ? "installs" : "does not install");
        const bool good = c.refusal == release::Refusal::None;
        EXPECT_EQ(accepted, good) << c.label << "\n" << output.toStdString();
        EXPECT_EQ(installed, good) << c.label;
        if (!good) {
            // A refusal for some unrelated reason would satisfy the two comparisons above, so the
            // tool's output must also carry the message of the expected one.
            EXPECT_TRUE(output.contains(release::refusal_message(c.refusal))) << c.label << "\n" << output.toStdString();
        }
    }
}

}  // namespace
