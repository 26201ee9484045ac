// The manifest check task: emissions and their order, the three error pairs, the log, and real nginx.
#include "settings/app_config.h"
#include "release/accepted_releases.h"
#include "tasks/check_for_updates_worker.h"

#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/signed_release.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the update check against local HTTPS servers and compares what it emits, in order, with a
// written-out list of strings. run_check drives one worker on a thread pool, turns each signal
// into an entry of events on the calling thread, and returns the last release and record it was
// handed. The fixture sets the CA bundle variable before a test body runs; tests without the
// fixture set it themselves before calling run_check. The fixture's log capture lives for a whole
// test, so counts taken from it add up over the cases of a loop. The signed cases also follow a
// record file of accepted release times.
struct CheckRun {
    QStringList events;  // one entry per emission, in delivery order
    std::optional<release::Release> release;
    // Stays empty unless update_info was delivered, so has_value() tells "never emitted" apart
    // from "emitted with empty fields".
    std::optional<UpdateRecord> record;
    bool signalsreleased = false;
};

// Runs one check on a pool of its own, the way the window does, with the handlers on this thread.
CheckRun run_check(const QString& url, int timeout_seconds = 1, const release::ReleaseTrust& trust = {})
{
    CheckRun run;
    // A private pool means waitForDone() below waits for this one task and nothing else.
    QThreadPool pool;
    QObject receiver;
    QEventLoop loop;
    auto worker = std::make_shared<CheckForUpdatesWorker>(url, trust, timeout_seconds);
    worker->set_ca_bundle(ca_bundle_path());
    // Taken while the worker is still alive: after worker.reset() the member can no longer be
    // read, and the QPointer turns null by itself once the signal object is deleted.
    QPointer<CheckSignals> signalsobject = worker->signals;
    CheckSignals* s = worker->signals;
    // The receiver lives on this thread while the worker emits from a pool thread, so Qt queues
    // each call and the handlers run inside loop.exec(). That is why they can write to run and to
    // the loop without a lock, and why delivery order matches emission order.
    QObject::connect(s, &CheckSignals::server_data, &receiver, [&](const release::Release& release) {
        run.events << "server_data";
        run.release = release;
    });
    QObject::connect(s, &CheckSignals::background_url_found, &receiver,
                     [&](const QString& value) { run.events << "background:" + value; });
    QObject::connect(s, &CheckSignals::icon_url_found, &receiver, [&](const QString& value) { run.events << "icon:" + value; });
    QObject::connect(s, &CheckSignals::update_info, &receiver, [&](const UpdateRecord& record) {
        run.events << "update_info";
        run.record = record;
    });
    // The pair is flattened to "error:<kind>|<message>"; the expected strings throughout the tests
    // are spelled in this form.
    QObject::connect(s, &CheckSignals::error, &receiver, [&](FailureKind kind, const QString& message) {
        run.events << "error:" + failure_type_name(kind) + "|" + message;
    });
    QObject::connect(s, &CheckSignals::finished, &receiver, [&] {
        run.events << "finished";
        loop.quit();
    });
    // A fallback for a run whose finished never arrives: the loop ends after 30 s and the
    // comparison fails because "finished" is absent from the list. It does not interrupt the
    // worker, which waitForDone() still waits for.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // The lambda holds its own shared_ptr, so the worker outlives run() whatever happens here.
    // Once the pool is done that copy is gone, and worker.reset() drops the last reference on this
    // thread.
    pool.start([worker] { worker->run(); });
    loop.exec();
    pool.waitForDone();
    worker.reset();
    // Anything emitted after finished would show up here, after it.
    QCoreApplication::processEvents();
    // processEvents() does not deliver deferred deletions when called outside an event loop, so
    // they are sent explicitly. Without this line signalsobject would still be set and
    // signalsreleased would be false.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    run.signalsreleased = signalsobject.isNull();
    return run;
}

class CheckForUpdatesTest : public ::testing::Test {
protected:
    // The server has to exist before its bundle path can be exported. Members are destroyed in
    // reverse order, so the environment is restored while the server is still there.
    CheckForUpdatesTest() : server(HttpsServer::Options{HttpsServer::Certificate::Trusted, true})
    {
        env.set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
    }
    HttpsServer server;
    ScopedEnv env;
    LogCapture log;
};

// Log constants begin with the level, as LogCapture renders a message, and serve as prefixes; the
// event constants below are complete entries in the form run_check builds.
const QString kNetworkLog = "ERROR: Network error checking updates: ";
const QString kParseLog = "ERROR: Error processing server data: ";
const QString kMissingVersion = "error:Server Data Error|Version info missing from server response.";
const QString kInvalidData = "error:Server Data Error|Invalid data format received.";

TEST_F(CheckForUpdatesTest, CompleteManifestInOrderWithTheDumpLogged)
{
    // The values are chosen to show that nothing is normalised: an upper-case extension and
    // checksum, a trailing space and a non-ASCII letter in the server name, and an unknown
    // "custom" object whose keys are not in alphabetical order.
    const QByteArray manifest = R"({"version": "2.4", "update_url": "https://cdn.example/game-2.4.zip",
        "update_checksum_sha256": "ABCDEF", "update_size_bytes": 1234567,
        "background_url": "https://cdn.example/bg.PNG", "icon": "https://cdn.example/icon.ico",
        "launcher_version": "1.0.1", "custom": {"z": 1, "a": [true, null]},
        "servers": [{"name": "Über Server #2 ", "exe": "bin/game.exe", "image_url": "https://cdn.example/a"}]})";
    server.route("/launcher_version.json", Reply::json(200, manifest));

    const CheckRun run = run_check(server.url("/launcher_version.json"));
    EXPECT_EQ(run.events, QStringList({"server_data", "background:https://cdn.example/bg.PNG",
                                       "icon:https://cdn.example/icon.ico", "update_info", "finished"}));
    ASSERT_TRUE(run.release.has_value());
    EXPECT_EQ(run.release->launcher_version, QString("1.0.1"));
    // Asserted rather than expected, because the next lines index servers[0].
    ASSERT_EQ(run.release->servers.size(), 1u);
    EXPECT_EQ(run.release->servers[0].name, QString::fromUtf8("Über Server #2 "));
    EXPECT_EQ(run.release->servers[0].exe, QString("bin/game.exe"));
    EXPECT_EQ(run.release->servers[0].image_url, QString("https://cdn.example/a"));
    // The server list is kept as received, for the record beside the installed release.
    EXPECT_EQ(run.release->server_list, Manifest::parse(manifest.toStdString()).at("servers"));
    ASSERT_TRUE(run.record.has_value());
    EXPECT_EQ(run.record->version, QString("2.4"));
    EXPECT_EQ(run.record->url, QString("https://cdn.example/game-2.4.zip"));
    EXPECT_EQ(run.record->checksum, QString("ABCDEF"));
    EXPECT_EQ(run.record->size, std::optional<qint64>(1234567));
    EXPECT_TRUE(run.signalsreleased) << "the signal object is released on this thread after the run";

    EXPECT_EQ(log.messages_starting_with("INFO: Checking for updates at "),
              QStringList({QString("INFO: Checking for updates at %1...").arg(server.url("/launcher_version.json"))}));
    const QString dump = "Received server data: {\n"
                         "  \"version\": \"2.4\",\n"
                         "  \"update_url\": \"https://cdn.example/game-2.4.zip\",\n"
                         "  \"update_checksum_sha256\": \"ABCDEF\",\n"
                         "  \"update_size_bytes\": 1234567,\n"
                         "  \"background_url\": \"https://cdn.example/bg.PNG\",\n"
                         "  \"icon\": \"https://cdn.example/icon.ico\",\n"
                         "  \"launcher_version\": \"1.0.1\",\n"
                         "  \"custom\": {\n"
                         "    \"z\": 1,\n"
                         "    \"a\": [\n"
                         "      true,\n"
                         "      null\n"
                         "    ]\n"
                         "  },\n"
                         "  \"servers\": [\n"
                         "    {\n"
                         "      \"name\": \"\\u00dcber Server #2 \",\n"
                         "      \"exe\": \"bin/game.exe\",\n"
                         "      \"image_url\": \"https://cdn.example/a\"\n"
                         "    }\n"
                         "  ]\n"
                         "}";
    EXPECT_EQ(log.messages_starting_with("INFO: Received server data: "), QStringList({"INFO: " + dump})) << log.messages().join(QLatin1Char('\n')).toStdString();
    for (const LogRecord& record : log.records()) {
        EXPECT_EQ(record.source, "check_for_updates_worker");
        EXPECT_EQ(record.level, "INFO") << record.message.toStdString();
    }
}

TEST_F(CheckForUpdatesTest, ValidManifestsWithoutAUsableVersion)
{
    struct Case {
        QByteArray body;
        QStringList events;
    };
    // A version that is absent, null, empty or an object gives the same error, after server_data
    // has gone out. Null and empty URLs emit nothing, while the fourth case shows that a usable
    // icon is still announced ahead of the version error.
    const QList<Case> cases = {
        {"{}", {"server_data", kMissingVersion, "finished"}},
        {R"({"version": null, "background_url": null, "icon": null})", {"server_data", kMissingVersion, "finished"}},
        {R"({"version": "", "background_url": "", "icon": ""})", {"server_data", kMissingVersion, "finished"}},
        {R"({"version": "", "icon": "https://x/i.png"})", {"server_data", "icon:https://x/i.png", kMissingVersion, "finished"}},
        {R"({"version": {"major": 2}})", {"server_data", kMissingVersion, "finished"}},
    };
    for (const Case& c : cases) {
        // The same path is routed again on each pass, so the next run gets the new body.
        server.route("/m.json", Reply::json(200, c.body));
        const CheckRun run = run_check(server.url("/m.json"));
        EXPECT_EQ(run.events, c.events) << c.body.toStdString();
        EXPECT_FALSE(run.record.has_value());
    }
    EXPECT_TRUE(log.messages_starting_with("ERROR").isEmpty()) << "a missing version is not logged";
}

TEST_F(CheckForUpdatesTest, MalformedDataIsOnePairAndALogLine)
{
    // In turn: an empty body, text that is not JSON, two valid JSON values that are not objects,
    // an object cut off before its closing brace, and a string holding a byte that is not valid
    // UTF-8.
    for (const QByteArray& body : {QByteArray(""), QByteArray("not json"), QByteArray("[1, 2]"), QByteArray("\"2.4\""),
                                   QByteArray("{\"version\": \"2.4\""), QByteArray("{\"a\": \"\xff\"}")}) {
        server.route("/m.json", Reply::json(200, body));
        const CheckRun run = run_check(server.url("/m.json"));
        EXPECT_EQ(run.events, QStringList({kInvalidData, "finished"})) << body.toStdString();
        EXPECT_FALSE(run.release.has_value());
    }
    const QStringList lines = log.messages_starting_with(kParseLog);
    // The capture spans the loop, so six lines means one for each body. Index 2 is the "[1, 2]"
    // body; value() yields an empty string if the line is absent, which fails the comparison
    // instead of reading past the end.
    EXPECT_EQ(lines.size(), 6);
    EXPECT_EQ(lines.value(2), kParseLog + "expected a JSON object at the top level, got array");
}

TEST_F(CheckForUpdatesTest, NetworkFailuresCarryTheClientText)
{
    Reply stall = Reply::json(200, R"({"version": "1"})");
    stall.stall_at = 0;
    // The error replies carry valid manifests on purpose: if their bodies were used, server_data
    // would show up in the events.
    server.route("/missing.json", Reply::json(404, R"({"version": "9"})"));
    server.route("/busy.json", Reply::json(503, R"({"version": "9"})"));
    server.route("/stall.json", stall);
    server.route("/good.json", Reply::json(200, R"({"version": "1"})"));
    server.route("/downgrade.json", Reply::redirect(server.plain_url("/good.json")));

    struct Case {
        QString url;
        QString error;
    };
    // The "1 s" in the stall text is run_check's default timeout, so changing that default changes
    // the expected message. The last two cases both lead to the plain http address of /good.json,
    // one directly and one by a redirect from https.
    const QList<Case> cases = {
        {server.url("/missing.json"), "HTTP 404 Not Found"},
        {server.url("/busy.json"), "HTTP 503 Service Unavailable"},
        {server.url("/stall.json"), "Timed out: no data received for 1 s"},
        {"", "No URL given"},
        {"ftp://127.0.0.1/launcher_version.json", "Unsupported URL 'ftp://127.0.0.1/launcher_version.json' (only https and http)"},
        {server.plain_url("/good.json"), QString("Plain http URL '%1' (https required)").arg(server.plain_url("/good.json"))},
        {server.url("/downgrade.json"),
         QString("Refused redirect to plain http URL '%1' (https required)").arg(server.plain_url("/good.json"))},
    };
    for (const Case& c : cases) {
        const CheckRun run = run_check(c.url);
        EXPECT_EQ(run.events, QStringList({"error:Network Error|" + c.error, "finished"})) << c.url.toStdString();
        EXPECT_TRUE(log.messages().contains(kNetworkLog + c.error)) << c.error.toStdString();
    }
    EXPECT_EQ(server.request_count("/good.json"), 0) << "the manifest is never fetched over plain http";
}

// Nested arrays (or objects under the key "a") `levels` deep, the outermost being the top-level object.
QByteArray nested_manifest(int levels, bool objects)
{
    QByteArray body = R"({"version": "1", "x": )";
    // The top-level object counts as level one, so the loop opens levels - 1 containers. With
    // levels = 3 and arrays the result is {"version": "1", "x": [[1]]}; with levels = 64 there are
    // 63 arrays inside the object.
    for (int i = 1; i < levels; ++i)
        body += objects ? R"({"a": )" : "[";
    body += "1";
    for (int i = 1; i < levels; ++i)
        body += objects ? "}" : "]";
    return body + "}";
}

// A valid manifest of exactly `size` bytes.
QByteArray padded_manifest(qint64 size)
{
    const QByteArray head = R"({"version": "1", "pad": ")";
    const QByteArray tail = R"("})";
    // The head is 25 bytes and the tail 2, so a size of 100 gets 73 letters of padding. The size
    // must be at least 27 for the result to have exactly that length.
    return head + QByteArray(static_cast<int>(size - head.size() - tail.size()), 'a') + tail;
}

TEST_F(CheckForUpdatesTest, ManifestBoundsEndAsInvalidDataWithTheLimitLogged)
{
    const QString kDepthLog = kParseLog + "manifest nests deeper than 64 levels";
    // The limit is written out here, 4 * 1024 * 1024 = 4194304, whereas the two boundary cases
    // below take it from release::MAX_MANIFEST_BYTES.
    const QString kSizeLog = kParseLog + "manifest larger than 4194304 bytes (decoded)";
    // The padding is one repeated letter, so 64 MiB compresses to far less than the limit. Only a
    // check on the decoded bytes can refuse it, hence "(decoded)" in the expected log line.
    Reply bomb = Reply::json(200, padded_manifest(64 * 1024 * 1024));
    bomb.gzip = true;
    Reply endless = Reply::json(200, padded_manifest(8 * 1024 * 1024));
    // With no length announced, the size can be found too large only by counting what arrives.
    endless.send_length = false;
    // Sixty arrays inside the top-level object make 61 levels, within the limit of 64. The body is
    // only about 200 KB, but an indented dump puts each of its 100001 zeros on a line of its own
    // behind some 122 spaces, over 12 MB in total, so this manifest is accepted while its dump has
    // to be cut.
    QByteArray wide = R"({"version": "1", "x": )" + QByteArray(60, '[') + "0";
    for (int i = 0; i < 100000; ++i)
        wide += ",0";
    wide += QByteArray(60, ']') + "}";

    struct Case {
        const char* name;
        Reply reply;
        QStringList events;
        QString log;  // the one line expected to start with this
    };
    const QList<Case> cases = {
        {"64 levels of arrays", Reply::json(200, nested_manifest(64, false)), {"server_data", "update_info", "finished"},
         "INFO: Received server data: {"},
        {"65 levels of arrays", Reply::json(200, nested_manifest(65, false)), {kInvalidData, "finished"}, kDepthLog},
        {"100000 levels of arrays", Reply::json(200, nested_manifest(100000, false)), {kInvalidData, "finished"},
         kDepthLog},
        {"10000 levels of objects", Reply::json(200, nested_manifest(10000, true)), {kInvalidData, "finished"},
         kDepthLog},
        {"exactly the size limit", Reply::json(200, padded_manifest(release::MAX_MANIFEST_BYTES)),
         {"server_data", "update_info", "finished"}, "INFO: Received server data: {"},
        {"one byte over the limit", Reply::json(200, padded_manifest(release::MAX_MANIFEST_BYTES + 1)), {kInvalidData, "finished"},
         kSizeLog},
        {"8 MiB without a length", endless, {kInvalidData, "finished"}, kSizeLog},
        {"gzip bomb of 64 MiB", bomb, {kInvalidData, "finished"}, kSizeLog},
        {"100000 values 60 levels deep", Reply::json(200, wide), {"server_data", "update_info", "finished"},
         "INFO: Received server data: {"},
    };
    for (const Case& c : cases) {
        server.route("/m.json", c.reply);
        // A fresh capture for each case, so that the check for exactly one matching line is not
        // disturbed by lines from earlier cases.
        LogCapture case_log;
        const CheckRun run = run_check(server.url("/m.json"));
        EXPECT_EQ(run.events, c.events) << c.name;
        const QStringList lines = case_log.messages_starting_with(c.log);
        ASSERT_EQ(lines.size(), 1) << c.name;
        // However large or deep the manifest, its dump in the log stays bounded.
        EXPECT_LE(lines[0].size(), 1024 * 1024 + 100) << c.name;
        // QLatin1String makes this a comparison of the text; comparing the two char pointers
        // directly would compare addresses.
        if (c.name == QLatin1String("100000 values 60 levels deep")) {
            EXPECT_TRUE(lines[0].endsWith(" more bytes not logged)")) << lines[0].right(80).toStdString();
        }
    }
}

TEST(CheckForUpdatesTls, UntrustedCertificateIsANetworkError)
{
    HttpsServer untrusted(HttpsServer::Options{HttpsServer::Certificate::UntrustedCa, false});
    untrusted.route("/m.json", Reply::json(200, R"({"version": "1"})"));
    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", untrusted.ca_bundle_path());
    LogCapture log;
    const CheckRun run = run_check(untrusted.url("/m.json"));
    // The size is asserted before the entries are indexed.
    ASSERT_EQ(run.events.size(), 2);
    // Just the beginning of the message is fixed, which leaves the detail that follows it free to
    // vary.
    EXPECT_TRUE(run.events[0].startsWith("error:Network Error|SSL certificate problem")) << run.events[0].toStdString();
    EXPECT_EQ(run.events[1], "finished");
    EXPECT_EQ(log.messages_starting_with(kNetworkLog + "SSL certificate problem").size(), 1);
}

TEST(CheckForUpdatesLifetime, ATaskNeverStartedStillReleasesItsSignals)
{
    auto* worker = new CheckForUpdatesWorker("https://127.0.0.1:1/launcher_version.json", release::ReleaseTrust{});
    QPointer<CheckSignals> signalsobject = worker->signals;
    // With autoDelete off a thread pool does not delete the worker after running it; its owner
    // does. That is what lets run_check keep the worker in a shared_ptr.
    EXPECT_FALSE(worker->autoDelete());
    delete worker;
    EXPECT_FALSE(signalsobject.isNull()) << "released through the event loop, not at once";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(signalsobject.isNull());
}

TEST(UpdateRecordFrom, ValuesOfEveryJsonType)
{
    struct Case {
        const char* manifest;
        // An empty optional means the manifest gave no usable value, which is different from an
        // empty string or a size of 0.
        std::optional<QString> version;
        std::optional<QString> url;
        std::optional<qint64> size;
    };
    const std::optional<QString> none;
    const std::optional<qint64> no_size;
    // Numbers and booleans become their JSON text (2 gives "2", true gives "true"), while null,
    // arrays and objects give no value. A size counts if it is a non-negative whole number, even
    // when written as 1.5e6 or 1048576.0; 1.5, -5 and the string "100" do not. 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so the size would come out wrong if it passed through
    // one.
    const QList<Case> cases = {
        {R"({"version": "1.0", "update_size_bytes": 0})", QString("1.0"), none, qint64(0)},
        {R"({"version": "1.0", "update_size_bytes": null, "update_url": null})", QString("1.0"), none, no_size},
        {R"({"version": 2, "update_url": "", "update_size_bytes": 9007199254740993})", QString("2"), QString(""),
         qint64(9007199254740993)},
        {R"({"version": 2.5, "update_url": true})", QString("2.5"), QString("true"), no_size},
        {R"({"version": [], "update_url": {"a": 1}, "update_size_bytes": -5})", none, none, no_size},
        {R"({"version": "x", "update_size_bytes": 1.5})", QString("x"), none, no_size},
        {R"({"version": "x", "update_size_bytes": 1.5e6})", QString("x"), none, qint64(1500000)},
        {R"({"version": "x", "update_size_bytes": 1048576.0})", QString("x"), none, qint64(1048576)},
        {R"({"version": "x", "update_size_bytes": "100"})", QString("x"), none, no_size},
    };
    for (const Case& c : cases) {
        const UpdateRecord record = release::update_record_from(Manifest::parse(c.manifest));
        EXPECT_EQ(record.version, c.version) << c.manifest;
        EXPECT_EQ(record.url, c.url) << c.manifest;
        EXPECT_EQ(record.size, c.size) << c.manifest;
    }
}

TEST(CheckForUpdatesNginx, ManifestFromRealNginx)
{
    if (!NginxServer::available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    // Long enough for nginx to gzip it, so decoding is part of the path.
    QByteArray manifest = R"({"version": "3.1", "update_url": "https://cdn.example/u.zip", "update_size_bytes": 0,
        "icon": "https://cdn.example/i.ico", "servers": [)";
    // The comma goes in front of each entry but the first, which keeps the array valid JSON with
    // no trailing comma.
    for (int i = 0; i < 20; ++i)
        manifest += QByteArray(i ? "," : "") + R"({"name": "Server )" + QByteArray::number(i) + R"(", "exe": "game.exe"})";
    manifest += "]}";
    write_text_file(nginx.root_dir() + "/launcher_version.json", manifest);

    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", nginx.ca_bundle_path());
    LogCapture log;
    const CheckRun run = run_check(nginx.url("/launcher_version.json"));
    EXPECT_EQ(run.events, QStringList({"server_data", "icon:https://cdn.example/i.ico", "update_info", "finished"}));
    ASSERT_TRUE(run.record.has_value());
    EXPECT_EQ(run.record->version, QString("3.1"));
    // The manifest says 0, and that must arrive as a present value. The checksum key is left out
    // altogether, so its optional stays empty.
    EXPECT_EQ(run.record->size, std::optional<qint64>(0));
    EXPECT_FALSE(run.record->checksum.has_value());
    ASSERT_TRUE(run.release.has_value());
    EXPECT_EQ(run.release->servers.size(), 20u);

    const CheckRun missing = run_check(nginx.url("/nothing.json"));
    EXPECT_EQ(missing.events, QStringList({"error:Network Error|HTTP 404 Not Found", "finished"}));
}

// Signed releases: the check with release keys, over real HTTPS.

// The manifest every signed case starts from, signed for `url`; the cases edit it and sign its bytes.
Manifest signed_manifest(const QString& url)
{
    Manifest manifest = Manifest::object();
    manifest["version"] = "2.0";
    manifest["update_url"] = "https://127.0.0.1:1/vorlan-2.0.zip";
    manifest["icon"] = "https://127.0.0.1:1/icon.png";
    // The stamp depends on the URL and has to be in place before the manifest is dumped and
    // signed, because the signature covers the dumped bytes.
    stamp_case(manifest, url);
    return manifest;
}

QDateTime signed_at_of(const Manifest& manifest)
{
    // Needs a manifest whose signed_at is present and readable: at() throws on an absent key, and
    // the parsed result is dereferenced without a check. The signed cases call it just for
    // releases that were accepted.
    return *release::parse_time(QString::fromStdString(manifest.at("signed_at").get<std::string>()));
}

TEST_F(CheckForUpdatesTest, SignedCheckTakesOnlyVerifiedCurrentReleases)
{
    SigningKeys keys;
    QTemporaryDir settings;
    int index = 0;
    for (const SignedCase& c : signed_cases()) {
        // Each case gets its own folder, and with it its own URL and record file, so a time
        // accepted in one case cannot influence the next.
        const QString folder = QString("/signed-%1").arg(index++);
        const QString url = server.url(folder + "/launcher_version.json");
        Manifest manifest = signed_manifest(url);
        c.edit(manifest);
        // The bytes are fixed once, final newline included, then both served and signed. Dumping
        // the manifest a second time for either purpose would risk a mismatch.
        const QByteArray bytes = QByteArray::fromStdString(manifest.dump(2) + "\n");
        server.route(folder + "/launcher_version.json", Reply::json(200, bytes));
        // A case without a signature adds no route, so the check finds nothing at the .sig
        // address.
        if (const std::optional<QByteArray> signature = c.signature(bytes, keys))
            server.route(folder + "/launcher_version.json.sig", Reply::ok(*signature, "text/plain"));
        const QString record = settings.filePath(folder.mid(1) + "/accepted_releases.json");
        std::optional<QDateTime> before;
        // Some cases start with a release already accepted. The offset is relative to the common
        // signing time, so 60 would record a release one minute newer than the one about to be
        // offered. Otherwise before stays empty, meaning no accepted time is on record.
        if (c.accepted_seconds_after_signed_at) {
            before = signed_case_time().addSecs(*c.accepted_seconds_after_signed_at);
            ASSERT_EQ(release::record_accepted(record, url, *before, QDateTime::currentDateTimeUtc()), "");
        }
        // The log runs on through the whole loop, so the counts are taken just before the run and
        // compared by difference afterwards.
        const int verified = log.messages_starting_with("INFO: Release signature verified with key ").size();
        const int refused = log.messages_starting_with("ERROR: Release refused: ").size();
        const int received = log.messages_starting_with("INFO: Received server data").size();

        const CheckRun run = run_check(url, 5, release::ReleaseTrust{true, keys.set(), record});
        if (c.refusal == release::Refusal::None) {
            EXPECT_EQ(run.events, (QStringList{"server_data", "icon:https://127.0.0.1:1/icon.png", "update_info", "finished"}))
                << c.label;
            EXPECT_EQ(log.messages_starting_with("INFO: Release signature verified with key ").size(), verified + 1) << c.label;
            // Acceptance moves the record on to the signing time of this very manifest, read after
            // the case's edit.
            EXPECT_EQ(release::newest_accepted(record, url, QDateTime::currentDateTimeUtc()), signed_at_of(manifest)) << c.label;
        } else {
            // Nothing of the manifest reaches the window: one error pair, and the log says why.
            EXPECT_EQ(run.events, (QStringList{"error:Signature Error|" + release::refusal_message(c.refusal), "finished"}))
                << c.label;
            EXPECT_EQ(log.messages_starting_with("ERROR: Release refused: ").size(), refused + 1) << c.label;
            EXPECT_EQ(log.messages_starting_with("INFO: Received server data").size(), received) << c.label;
            // A refusal must leave the record as it was: the seeded time if there was one,
            // otherwise still nothing.
            EXPECT_EQ(release::newest_accepted(record, url, QDateTime::currentDateTimeUtc()), before) << c.label;
        }
    }
}

TEST_F(CheckForUpdatesTest, UnsignedCheckNeverAsksForASignature)
{
    server.route("/launcher_version.json", Reply::json(200, R"({"version": "2.0"})"));
    const CheckRun run = run_check(server.url("/launcher_version.json"), 5, release::ReleaseTrust{});
    EXPECT_EQ(run.events, (QStringList{"server_data", "update_info", "finished"}));
    // Events alone would not reveal a needless request, so the server's own list of requests is
    // checked.
    EXPECT_TRUE(server.requests("/launcher_version.json.sig").isEmpty());
}

TEST_F(CheckForUpdatesTest, SignatureServerFailureIsANetworkErrorAndDamagedRecordIsRebuilt)
{
    SigningKeys keys;
    QTemporaryDir settings;
    const QString url = server.url("/ok/launcher_version.json");
    const QByteArray bytes = QByteArray::fromStdString(signed_manifest(url).dump(2) + "\n");
    server.route("/down/launcher_version.json", Reply::json(200, bytes));
    // The manifest itself arrives and the signature request gets a 503. That has to be reported as
    // a network failure, not as a refused signature.
    server.route("/down/launcher_version.json.sig", Reply::json(503, "{}"));
    const QString record = settings.filePath("accepted_releases.json");
    const CheckRun down = run_check(server.url("/down/launcher_version.json"), 5, release::ReleaseTrust{true, keys.set(), record});
    ASSERT_EQ(down.events.size(), 2);
    EXPECT_TRUE(down.events[0].startsWith("error:Network Error|")) << down.events[0].toStdString();

    // A damaged record is no reason to refuse a signed release; the accepted time replaces it. So is
    // a time from the future (accepted before such times were refused): it would turn every real
    // release away as older.
    server.route("/ok/launcher_version.json", Reply::json(200, bytes));
    server.route("/ok/launcher_version.json.sig", Reply::ok(keys.trusted.signature_file(bytes), "text/plain"));
    // The first record is JSON cut off in the middle of a key. The second is well-formed and names
    // this URL, but with a time in 2099.
    const QByteArray damages[] = {"{\"https://127.0.0.1", QString("{\"%1\": \"2099-01-01T00:00:00Z\"}").arg(url).toUtf8()};
    int warned = 0;
    for (const QByteArray& damage : damages) {
        // Written again on each pass, because the run before it replaced the file with a good
        // record.
        write_text_file(record, damage);
        const CheckRun run = run_check(url, 5, release::ReleaseTrust{true, keys.set(), record});
        EXPECT_EQ(run.events.first(), "server_data") << damage.toStdString();
        // The pre-increment expects exactly one more warning per pass: 1 after the first record, 2
        // after the second.
        EXPECT_EQ(log.messages_starting_with("WARNING: Ignoring the damaged record of accepted releases ").size(), ++warned);
        EXPECT_EQ(release::newest_accepted(record, url, QDateTime::currentDateTimeUtc()), signed_case_time());
        EXPECT_FALSE(read_text_file(record).contains("2099"));
    }
}

// The best known time is the later of the player's clock and the server's: a release signed two days
// ahead of this machine's clock is current when the server's Date says it is that day already.
TEST_F(CheckForUpdatesTest, TheServersDateVouchesForAClockThatIsBehind)
{
    SigningKeys keys;
    QTemporaryDir settings;
    const QDateTime server_now = QDateTime::currentDateTimeUtc().addDays(2);
    // The C locale gives English day and month names whatever the system language. GMT is quoted
    // literal text and correct because server_now is in UTC.
    const QByteArray http_date = QLocale::c().toString(server_now, "ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1();
    // Both passes sign for the same moment, two days ahead of the local clock, and differ in the
    // Date header added to the reply. The undated one is refused as signed in the future, the
    // dated one accepted.
    for (const bool with_date : {false, true}) {
        const QString path = with_date ? "/dated/launcher_version.json" : "/undated/launcher_version.json";
        const QString url = server.url(path);
        Manifest manifest = signed_manifest(url);
        // Replaces the time set by signed_manifest, and must come before the dump so that the
        // signature covers the new value.
        manifest["signed_at"] = release::time_text(server_now).toStdString();
        const QByteArray bytes = QByteArray::fromStdString(manifest.dump(2) + "\n");
        Reply reply = Reply::json(200, bytes);
        if (with_date)
            reply.headers.append(qMakePair(QByteArray("Date"), http_date));
        server.route(path, reply);
        server.route(path + ".sig", Reply::ok(keys.trusted.signature_file(bytes), "text/plain"));
        const CheckRun run = run_check(url, 5, release::ReleaseTrust{true, keys.set(), settings.filePath("accepted.json")});
        if (with_date)
            EXPECT_EQ(run.events.first(), "server_data");
        else
            EXPECT_EQ(run.events.first(), "error:Signature Error|" + release::refusal_message(release::Refusal::SignedInFuture));
    }
}

}  // namespace
