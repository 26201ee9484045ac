// The HTTPS client against the in-process server: bodies, statuses, redirects, schemes, TLS, stalls.
#include "net/http_client.h"
#include "platform/platform.h"
#include "settings/app_config.h"

#include "support/https_server.h"
#include "support/loopback.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


#include <stdexcept>
#include <vector>

namespace {

// Runs net::get and net::get_streamed against servers in the same process and checks the
// HttpResult they hand back: status, body, error text and flags. A typical test sets up routes,
// sends a request with the options of trusting() or quick(), then checks the result and, in
// places, the requests the server saw. Those options take the CA bundle's path when they are
// built, so VORLAN_CA_BUNDLE has to be set first; the fixture's constructor does that, while the
// TLS tests switch it themselves. pattern_bytes supplies bodies in which a lost or shifted piece
// shows.
QByteArray pattern_bytes(int size)
{
    QByteArray bytes(size, '\0');
    // The second term grows by one every 251 bytes, so the pattern does not repeat with the 256
    // values of a byte: byte 0 is 0, byte 1 is 7, byte 256 is (1792 + 1) & 0xFF = 1. A piece lost
    // or doubled at a round size therefore shows.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Default options trusting the CA that VORLAN_CA_BUNDLE names, as the launcher passes it on.
net::HttpOptions trusting()
{
    net::HttpOptions options;
    options.ca_bundle = ca_bundle_path();
    return options;
}

// One second of silence is enough to fail, which keeps tests of stalls and dead peers short. Plain
// http is allowed unless the caller says otherwise.
net::HttpOptions quick(bool https_only = false)
{
    net::HttpOptions options = trusting();
    options.timeout_seconds = 1;
    options.https_only = https_only;
    return options;
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() : server(HttpsServer::Options{HttpsServer::Certificate::Trusted, true})
    {
        env.set("VORLAN_CA_BUNDLE", server.ca_bundle_path());
        // A proxy named in the environment could take requests meant for the server on 127.0.0.1.
        env.unset_proxies();
    }
    HttpsServer server;
    ScopedEnv env;
};

TEST_F(HttpClientTest, ReadsBodiesWithAndWithoutLengthAndGzip)
{
    const QByteArray body = pattern_bytes(200000);
    Reply no_length = Reply::ok(body);
    no_length.send_length = false;
    Reply gzipped = Reply::ok(body);
    gzipped.gzip = true;
    server.route("/plain", Reply::ok(body));
    server.route("/no-length", no_length);
    server.route("/gzip", gzipped);

    const net::HttpResult plain = net::get(server.url("/plain"), trusting());
    EXPECT_TRUE(plain.ok) << plain.error.toStdString();
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, body);
    EXPECT_EQ(plain.content_length, std::optional<qint64>(body.size()));
    EXPECT_FALSE(plain.used_plain_http);

    const net::HttpResult unsized = net::get(server.url("/no-length"), trusting());
    EXPECT_TRUE(unsized.ok) << unsized.error.toStdString();
    EXPECT_EQ(unsized.body, body);
    EXPECT_FALSE(unsized.content_length.has_value());

    const net::HttpResult decoded = net::get(server.url("/gzip"), trusting());
    EXPECT_TRUE(decoded.ok) << decoded.error.toStdString();
    EXPECT_EQ(decoded.body, body);
    // The header names the encoded size, as sent.
    EXPECT_EQ(decoded.content_length, std::optional<qint64>(gzip_bytes(body).size()));
    const QByteArray asked = server.requests("/gzip").value(0).headers.value("accept-encoding");
    EXPECT_TRUE(asked.contains("gzip")) << asked.toStdString();
}

TEST_F(HttpClientTest, ErrorStatusesFailWithStatusAndReason)
{
    server.route("/missing", Reply::json(404, R"({"version": "9.9"})"));
    server.route("/busy", Reply::json(503, R"({"error": "maintenance"})"));
    // 418 stands for a status the client has no phrase for; the error then says just "Status".
    server.route("/teapot", Reply::json(418, "{}"));
    struct Case {
        const char* path;
        long status;
        const char* error;
    };
    for (const Case& c : {Case{"/missing", 404, "HTTP 404 Not Found"}, Case{"/busy", 503, "HTTP 503 Service Unavailable"},
                          Case{"/teapot", 418, "HTTP 418 Status"}}) {
        bool headers_seen = false;
        int chunks = 0;
        // Both callbacks only take notes. ++chunks > 0 is true each time, so a failure cannot come
        // from a stop asked for here.
        const net::HttpResult result = net::get_streamed(
            server.url(c.path), quick(), [&](const net::HttpResult&) { headers_seen = true; },
            [&](const char*, std::size_t) { return ++chunks > 0; });
        EXPECT_FALSE(result.ok) << c.path;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(headers_seen) << "an error answer's body is never handed on";
        EXPECT_EQ(chunks, 0);
    }
}

TEST_F(HttpClientTest, FollowsRedirectsWithinTheBound)
{
    server.route("/final", Reply::ok("landed"));
    server.route("/one", Reply::redirect(server.url("/final"), 301));
    // Three redirects lead from /chain1 to /final, by relative and by full URL. The default bound
    // lets them pass, while max_redirects = 2 refuses the third.
    server.route("/chain1", Reply::redirect("/chain2", 302));
    server.route("/chain2", Reply::redirect("/chain3", 307));
    server.route("/chain3", Reply::redirect(server.url("/final"), 308));
    server.route("/loop-a", Reply::redirect("/loop-b"));
    server.route("/loop-b", Reply::redirect("/loop-a"));

    const net::HttpResult one = net::get(server.url("/one"), trusting());
    EXPECT_TRUE(one.ok) << one.error.toStdString();
    EXPECT_EQ(one.body, "landed");
    EXPECT_EQ(one.status, 200);

    const net::HttpResult chain = net::get(server.url("/chain1"), trusting());
    EXPECT_TRUE(chain.ok) << chain.error.toStdString();
    EXPECT_EQ(chain.body, "landed");

    net::HttpOptions tight = quick();
    tight.max_redirects = 2;
    const net::HttpResult too_long = net::get(server.url("/chain1"), tight);
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(too_long.error, "Too many redirects (more than 2)");

    const net::HttpResult loop = net::get(server.url("/loop-a"), trusting());
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(loop.error, "Too many redirects (more than 10)");
    // The first request and the ten redirects followed make 11; the eleventh answer is one more
    // redirect, and that is not followed.
    EXPECT_EQ(server.request_count("/loop-a") + server.request_count("/loop-b"), 11);
}

TEST_F(HttpClientTest, PlainHttpIsReportedAndRefusedWhenHttpsIsRequired)
{
    server.route("/final", Reply::ok("over http"));
    server.route("/downgrade", Reply::redirect(server.plain_url("/final")));

    const net::HttpResult allowed = net::get(server.url("/downgrade"), quick());
    EXPECT_TRUE(allowed.ok) << allowed.error.toStdString();
    EXPECT_TRUE(allowed.used_plain_http);
    EXPECT_EQ(allowed.body, "over http");

    const net::HttpResult refused = net::get(server.url("/downgrade"), quick(true));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QString("Refused redirect to plain http URL '%1' (https required)").arg(server.plain_url("/final")));

    const net::HttpResult direct = net::get(server.plain_url("/final"), quick(true));
    EXPECT_FALSE(direct.ok);
    EXPECT_EQ(direct.error, QString("Plain http URL '%1' (https required)").arg(server.plain_url("/final")));
    // One request is the allowed download above. The count has to be taken here, since the next
    // call fetches /final again.
    EXPECT_EQ(server.request_count("/final"), 1) << "a refused URL is never requested";

    const net::HttpResult direct_allowed = net::get(server.plain_url("/final"), quick());
    EXPECT_TRUE(direct_allowed.ok);
    EXPECT_TRUE(direct_allowed.used_plain_http);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsUrlsAreUsable)
{
    server.route("/to-file", Reply::redirect("file:///etc/passwd"));
    server.route("/to-ftp", Reply::redirect("ftp://127.0.0.1/x.zip"));
    struct Case {
        QString url;
        QString error;
    };
    // Text without a scheme is invalid, a URL with a scheme other than http or https is
    // unsupported, and a redirect to one is refused in words of its own. Apart from the empty
    // ones, the error repeats the URL in full.
    const QList<Case> cases = {
        {"", "No URL given"},
        {"   ", "No URL given"},
        {"launcher.example/launcher_version.json", "Invalid URL 'launcher.example/launcher_version.json'"},
        {"ftp://127.0.0.1/x.zip", "Unsupported URL 'ftp://127.0.0.1/x.zip' (only https and http)"},
        {"file:///etc/passwd", "Unsupported URL 'file:///etc/passwd' (only https and http)"},
        {server.url("/to-file"), "Refused redirect to unsupported URL 'file:///etc/passwd' (only https and http)"},
        {server.url("/to-ftp"), "Refused redirect to unsupported URL 'ftp://127.0.0.1/x.zip' (only https and http)"},
    };
    for (const Case& c : cases) {
        const net::HttpResult result = net::get(c.url, quick());
        EXPECT_FALSE(result.ok) << c.url.toStdString();
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(HttpClientTls, UntrustedCaWrongHostAndMissingBundleFail)
{
    HttpsServer untrusted(HttpsServer::Options{HttpsServer::Certificate::UntrustedCa, false});
    HttpsServer wrong_host(HttpsServer::Options{HttpsServer::Certificate::WrongHost, false});
    HttpsServer trusted;
    for (HttpsServer* server : {&untrusted, &wrong_host, &trusted})
        server->route("/x", Reply::ok("secret"));

    ScopedEnv env;
    env.set("VORLAN_CA_BUNDLE", trusted.ca_bundle_path());
    // Only the third server's CA is trusted at this point, so this one's signer is unknown and the
    // request fails before any body arrives.
    const net::HttpResult bad_ca = net::get(untrusted.url("/x"), quick());
    EXPECT_FALSE(bad_ca.ok);
    EXPECT_TRUE(bad_ca.error.contains("certificate")) << bad_ca.error.toStdString();
    EXPECT_TRUE(bad_ca.body.isEmpty());

    // Each server has its own CA; trust the one that signed the misnamed certificate.
    env.set("VORLAN_CA_BUNDLE", wrong_host.ca_bundle_path());
    const net::HttpResult bad_name = net::get(wrong_host.url("/x"), quick());
    EXPECT_FALSE(bad_name.ok);
    // The signer is trusted now, so the name is what fails, and the error gives the host that was
    // asked for.
    EXPECT_TRUE(bad_name.error.contains("127.0.0.1")) << bad_name.error.toStdString();

    // The counterpart to the failures: same options, right bundle and right name. Without it a
    // client that refuses everything would pass.
    env.set("VORLAN_CA_BUNDLE", trusted.ca_bundle_path());
    const net::HttpResult good = net::get(trusted.url("/x"), quick());
    EXPECT_TRUE(good.ok) << good.error.toStdString();

    // Without the variable only the system bundle counts, which does not hold the test CA.
    env.unset("VORLAN_CA_BUNDLE");
    const net::HttpResult system_only = net::get(trusted.url("/x"), quick());
    EXPECT_FALSE(system_only.ok);
    EXPECT_TRUE(system_only.error.contains("certificate")) << system_only.error.toStdString();
}

// A bundle in a folder whose name the ANSI code page cannot spell, as a Windows user's profile may be.
TEST(HttpClientTls, TheBundleMayLieInAFolderWithAnyName)
{
    HttpsServer trusted;
    trusted.route("/x", Reply::ok("secret"));
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("Spiele Über ключ"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString bundle = QDir(folder).filePath(QStringLiteral("ca.pem"));
    ASSERT_TRUE(QFile::copy(trusted.ca_bundle_path(), bundle));
    ScopedEnv env;
    // The system's roots do not hold the server's CA, so the request succeeds only if the bundle
    // was read through this path.
    env.set("VORLAN_CA_BUNDLE", bundle);
    const net::HttpResult good = net::get(trusted.url("/x"), quick());
    EXPECT_TRUE(good.ok) << good.error.toStdString();
}

// Without VORLAN_CA_BUNDLE Windows trusts its certificate store (the user's roots included).
TEST(HttpClientTls, WindowsTrustsItsCertificateStoreWithoutABundle)
{
    if (!platform::is_windows)
        GTEST_SKIP() << "the Windows certificate store";
    HttpsServer trusted;
    trusted.route("/x", Reply::ok("secret"));
    ScopedEnv env;
    env.unset("VORLAN_CA_BUNDLE");
    // Shows that the store does not hold the CA beforehand; otherwise success after adding it
    // would prove nothing.
    EXPECT_FALSE(net::get(trusted.url("/x"), quick()).ok);
    // Wine's trusted roots are the host's certificate list, read once per process: a root added at
    // run time reaches the store's registry copy but never the list that programs enumerate.
    if (running_under_wine())
        GTEST_SKIP() << "Wine's trusted roots take no additions";
    {
        // Lives only to the end of this block. The request after it must fail again, so trust has
        // to end with the root and not linger from the earlier success.
        const UserTrustedRoot root(trusted.ca_bundle_path());
        ASSERT_TRUE(root.added());
        const net::HttpResult good = net::get(trusted.url("/x"), quick());
        EXPECT_TRUE(good.ok) << good.error.toStdString();
    }
    EXPECT_FALSE(net::get(trusted.url("/x"), quick()).ok);
}

TEST_F(HttpClientTest, StallsTimeOutButASlowSteadyTransferDoesNot)
{
    const QByteArray body = pattern_bytes(3000);
    Reply after_headers = Reply::ok(body);
    after_headers.stall_at = 0;
    Reply mid_body = Reply::ok(body);
    mid_body.stall_at = 1000;
    Reply drip = Reply::ok(body);
    drip.drip_bytes = 300;
    drip.drip_interval_ms = 300;  // ten pieces over about 2.7 s, each wait well under the 1 s time-out
    server.route("/after-headers", after_headers);
    server.route("/mid-body", mid_body);
    server.route("/drip", drip);

    for (const char* path : {"/after-headers", "/mid-body"}) {
        QByteArray received;
        const net::HttpResult result =
            net::get_streamed(server.url(path), quick(), {}, [&](const char* data, std::size_t size) {
                received.append(data, static_cast<int>(size));
                return true;
            });
        EXPECT_FALSE(result.ok) << path;
        EXPECT_EQ(result.error, "Timed out: no data received for 1 s") << path;
        // What came before the stall has already been handed on although the result is a failure,
        // so a caller must expect partial data: 1000 bytes for /mid-body, none for /after-headers.
        EXPECT_EQ(received, body.left(QString(path) == "/mid-body" ? 1000 : 0)) << path;
    }

    const net::HttpResult slow = net::get(server.url("/drip"), quick());
    EXPECT_TRUE(slow.ok) << slow.error.toStdString();
    EXPECT_EQ(slow.body, body);
}

TEST_F(HttpClientTest, BrokenTransferIsAFailure)
{
    Reply cut = Reply::ok(pattern_bytes(100000));
    // The transfer breaks off after 40000 of 100000 bytes. stopped has to stay false, as that flag
    // tells a callback's own decision from a failure.
    cut.cut_at = 40000;
    server.route("/cut", cut);
    const net::HttpResult result = net::get(server.url("/cut"), quick());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_FALSE(result.stopped);
}

TEST_F(HttpClientTest, StreamsBoundedChunksAfterOneHeadersCall)
{
    // Not a multiple of any chunk size below, so the body cannot be split into full chunks alone:
    // 300001 is 300 times 1000 and one byte more.
    const QByteArray body = pattern_bytes(300001);
    server.route("/big", Reply::ok(body));
    server.route("/empty", Reply::ok(""));

    for (const std::size_t max_chunk : {std::size_t(8192), std::size_t(65536), std::size_t(1000)}) {
        net::HttpOptions options = quick();
        options.max_chunk_size = max_chunk;
        QByteArray received;
        int headers_calls = 0;
        std::size_t largest = 0;
        const net::HttpResult result = net::get_streamed(
            server.url("/big"), options,
            [&](const net::HttpResult& headers) {
                ++headers_calls;
                EXPECT_TRUE(received.isEmpty()) << "headers come before the first chunk";
                EXPECT_EQ(headers.status, 200);
                EXPECT_EQ(headers.content_length, std::optional<qint64>(body.size()));
            },
            [&](const char* data, std::size_t size) {
                largest = std::max(largest, size);
                received.append(data, static_cast<int>(size));
                return true;
            });
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(headers_calls, 1);
        EXPECT_LE(largest, max_chunk);
        EXPECT_EQ(received, body);
        EXPECT_TRUE(result.body.isEmpty()) << "streaming never collects the body";
    }

    // An empty body still brings the headers call but no chunk, so work needed for an empty
    // download too belongs in the headers callback. A length of 0 is a known length, not an unset
    // one.
    int headers_calls = 0;
    int chunks = 0;
    const net::HttpResult empty = net::get_streamed(
        server.url("/empty"), quick(), [&](const net::HttpResult& headers) {
            ++headers_calls;
            EXPECT_EQ(headers.content_length, std::optional<qint64>(0));
        },
        [&](const char*, std::size_t) { return ++chunks > 0; });
    EXPECT_TRUE(empty.ok) << empty.error.toStdString();
    EXPECT_EQ(headers_calls, 1);
    EXPECT_EQ(chunks, 0);
}

TEST_F(HttpClientTest, CallbackCanStopTheTransferAndItsExceptionsPassThrough)
{
    const QByteArray body = pattern_bytes(500000);
    server.route("/big", Reply::ok(body));
    net::HttpOptions options = quick();
    options.max_chunk_size = 4096;

    int chunks = 0;
    // False on the third chunk ends the transfer. At 4096 bytes at most the body needs 123 chunks
    // or more, so a count of exactly 3 shows that none is delivered after the stop.
    const net::HttpResult stopped =
        net::get_streamed(server.url("/big"), options, {}, [&](const char*, std::size_t) { return ++chunks < 3; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(chunks, 3);
    EXPECT_EQ(stopped.error, "Transfer stopped");

    // Exceptions from either callback come out of get_streamed with their type and are not turned
    // into an error result, so a caller has to be ready for both.
    EXPECT_THROW(net::get_streamed(server.url("/big"), options, {},
                                   [](const char*, std::size_t) -> bool { throw std::runtime_error("disk on fire"); }),
                 std::runtime_error);
    EXPECT_THROW(net::get_streamed(
                     server.url("/big"), options, [](const net::HttpResult&) { throw std::runtime_error("bad length"); },
                     [](const char*, std::size_t) { return true; }),
                 std::runtime_error);
}

TEST(HttpClientConnect, RefusedAndSilentPeersFail)
{
    // A port that listens but never accepts: the TCP handshake completes, TLS never starts.
    int silent_port = 0;
    const loopback::Socket listener = loopback::listen_on_any_port(silent_port);

    const net::HttpResult silent = net::get(QString("https://127.0.0.1:%1/x").arg(silent_port), quick());
    EXPECT_FALSE(silent.ok);
    EXPECT_TRUE(silent.error.contains("timed out", Qt::CaseInsensitive) || silent.error.contains("timeout", Qt::CaseInsensitive))
        << silent.error.toStdString();
    loopback::close_socket(listener);

    // Closed now, so nothing listens there.
    const net::HttpResult refused = net::get(QString("https://127.0.0.1:%1/x").arg(silent_port), quick());
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.isEmpty());
    // Status 0 goes with a request that never got an HTTP answer.
    EXPECT_EQ(refused.status, 0);
}

}  // namespace

// An answer is taken only if status, first and last byte and total match what was asked. HTTP lets
// a server answer a range request with the whole file, and its first bytes would then pass for the
// wanted part.
TEST_F(HttpClientTest, RangeIsTakenOnlyWhenTheAnswerIsExactlyThatRange)
{
    const QByteArray body = pattern_bytes(5000);
    // Takes the announced range and the bytes apart, so a row can make them disagree.
    const auto partial = [&](const QByteArray& content_range, const QByteArray& bytes) {
        Reply reply = Reply::ok(bytes);
        reply.status = 206;
        reply.headers << qMakePair(QByteArray("Content-Range"), content_range);
        return reply;
    };
    // The right part announced, then far more than it: hundreds of megabytes for all the server cares.
    Reply overlong = partial("bytes 100-199/5000", body.mid(100, 100) + pattern_bytes(1 << 20));
    // With no length announced the excess shows only by counting bytes as they arrive; the next
    // reply announces 1048676 bytes where 100 were asked for.
    overlong.send_length = false;
    Reply overlong_sized = partial("bytes 100-199/5000", body.mid(100, 100) + pattern_bytes(1 << 20));
    struct Case {
        const char* path;
        Reply reply;
        bool taken;
        const char* refusal = "The server did not send the byte range asked for";
    };
    // /other-range has the right size and the wrong place, /other-total the right bytes but of a
    // file of 6000 bytes instead of 5000, and /no-content-range the right bytes with nothing to
    // prove it.
    const std::vector<Case> cases = {
        {"/exact", partial("bytes 100-199/5000", body.mid(100, 100)), true},
        {"/longer-without-length", overlong, false, "The server sent more than the 100 bytes of the range asked for"},
        {"/longer-with-length", overlong_sized, false, "The server sent more than the 100 bytes of the range asked for"},
        {"/whole", Reply::ok(body), false},
        {"/other-range", partial("bytes 0-99/5000", body.left(100)), false},
        {"/other-total", partial("bytes 100-199/6000", body.mid(100, 100)), false},
        {"/no-content-range", [&] { Reply r = Reply::ok(body.mid(100, 100)); r.status = 206; return r; }(), false},
    };
    // Declared outside the loop because the options hold a pointer to it. Sharing it also means
    // that a refused answer must not leave anything behind that spoils the next row.
    net::HttpConnection connection;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.route(c.path, c.reply);
        net::HttpOptions options = trusting();
        // Both ends count: 199 - 100 + 1 = 100 bytes, the same as body.mid(100, 100), out of 5000.
        options.range = net::ByteRange{100, 199, 5000};
        options.connection = &connection;  // one connection for all, as a run of ranges uses it
        QByteArray received;
        const net::HttpResult result = net::get_streamed(server.url(c.path), options, {}, [&](const char* data, std::size_t size) {
            received.append(data, static_cast<int>(size));
            return true;
        });
        EXPECT_EQ(result.ok, c.taken) << result.error.toStdString();
        if (!c.taken) {
            EXPECT_TRUE(result.error.contains(c.refusal)) << result.error.toStdString();
        }
        // range_ignored is expected for refused answers that do not announce the range asked for.
        // The two /longer replies announce the right one but carry too much, so for them the flag
        // stays false.
        const bool other_part = !c.taken && !QString(c.path).startsWith("/longer");
        EXPECT_EQ(result.range_ignored, other_part);
        // Nothing of an answer that is not the range reaches the caller, and nothing beyond the range ever does.
        if (c.taken || other_part) {
            EXPECT_EQ(received, c.taken ? body.mid(100, 100) : QByteArray());
        } else {
            // How much is handed on before the excess is noticed is left open: nothing, or a
            // beginning of the 100 bytes, but no other byte.
            EXPECT_TRUE(body.mid(100, 100).startsWith(received));
        }
        const SeenRequest seen = server.requests(c.path).value(0);
        EXPECT_EQ(seen.headers.value("range"), "bytes=100-199");
        // With a content encoding the range would count encoded bytes, not the file's own.
        EXPECT_FALSE(seen.headers.contains("accept-encoding"));
    }
}
