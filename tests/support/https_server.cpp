// The in-process test server: loopback sockets and OpenSSL, one thread per connection, one request each.
#include "support/https_server.h"

#include "support/loopback.h"
#include "support/test_pki.h"

#include <QDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Runs loopback listeners that answer with scripted HTTP replies, including slow and broken ones.
// Each listener has an acceptor thread that adds a Connection to a shared list and starts a
// worker; the worker does the TLS handshake if needed, reads the request head, records it, looks
// up a route and writes the Reply with its faults. One mutex guards the routes, recorded requests,
// connection list and stop flag. Shutdown has a fixed order: set the flag, join the acceptors,
// unblock and join the workers, then release the listening sockets and the TLS context.
QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

quint32 crc32_of(const QByteArray& data)
{
    // Built once, on the first call; C++ makes that initialisation safe when several connection
    // threads arrive together. Each entry holds the result of eight single-bit steps, so the loop
    // below needs one lookup per byte.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the starting value for empty input, which therefore gives 0.
    return crc ^ 0xFFFFFFFFu;
}

// Writes the lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void append_le32(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One accepted connection, TLS or not.
struct Connection {
    loopback::Socket fd = loopback::kNoSocket;
    SSL* ssl = nullptr;
    // Written and read under Impl::mutex; once true, the worker no longer needs the mutex and can
    // be joined by a thread holding it.
    bool done = false;
    std::thread thread;

    // Loops because a write may take only part of the data; false means the connection failed and
    // some bytes may already have gone out.
    bool send_all(const char* data, qint64 size)
    {
        while (size > 0) {
            // Capping a piece at 65536 bytes keeps the 64-bit size within the int these calls
            // take: 150000 bytes go as 65536, 65536 and 18928 when each write is complete.
            const int piece = static_cast<int>(std::min<qint64>(size, 1 << 16));
            int written;
            if (ssl != nullptr)
                written = SSL_write(ssl, data, piece);
            else
                written = loopback::send_some(fd, data, piece);
            if (written <= 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }

    int receive(char* buffer, int size)
    {
        if (ssl != nullptr)
            return SSL_read(ssl, buffer, size);
        return loopback::receive_some(fd, buffer, size);
    }
};

}  // namespace

Reply Reply::ok(const QByteArray& body, const QByteArray& content_type)
{
    Reply reply;
    reply.body = body;
    reply.content_type = content_type;
    return reply;
}

Reply Reply::json(int status, const QByteArray& body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.content_type = "application/json";
    return reply;
}

Reply Reply::redirect(const QString& location, int status)
{
    Reply reply;
    reply.status = status;
    reply.content_type = "text/plain";
    reply.headers.append({"Location", location.toUtf8()});
    return reply;
}

QByteArray gzip_bytes(const QByteArray& data)
{
    // qCompress gives a 4-byte length, then a zlib stream: a 2-byte header, raw deflate, an Adler-32.
    const QByteArray zlib = qCompress(data, 6);
    // Drops 6 bytes in front (4 + 2) and 4 at the end, so a 100-byte result leaves 90 bytes of raw
    // deflate.
    const QByteArray deflate = zlib.mid(6, zlib.size() - 6 - 4);
    // The explicit length is needed because the header contains zero bytes, which would otherwise
    // end the string early.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out.append(deflate);
    // The gzip trailer describes the uncompressed data: its CRC-32, then its length modulo 2^32.
    append_le32(out, crc32_of(data));
    append_le32(out, static_cast<quint32>(data.size()));
    return out;
}

struct HttpsServer::Impl {
    QTemporaryDir dir;
    std::unique_ptr<TestPki> pki;
    // Shared by all TLS workers, so it may be freed only after they are joined.
    SSL_CTX* ctx = nullptr;
    loopback::Socket tls_fd = loopback::kNoSocket;
    loopback::Socket plain_fd = loopback::kNoSocket;
    int tls_port = 0;
    int plain_port = 0;
    std::thread tls_acceptor;
    std::thread plain_acceptor;

    // Guards stopping, routes, seen, connections and each Connection's done flag. It is not
    // recursive, so code holding it must not call a method that locks it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<QString, std::function<Reply(const SeenRequest&)>> routes;
    std::map<QString, QList<SeenRequest>> seen;
    // A list, because each worker keeps a reference to its element, which must survive insertions
    // and removals of others.
    std::list<Connection> connections;

    void accept_loop(loopback::Socket listen_fd, bool tls);
    void serve(Connection& connection, bool tls);
    // Sleeps up to `ms`; returns false when the server is stopping.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before sleeping and after each wake-up, so an earlier stop
        // returns at once and a spurious wake-up does not shorten the pause.
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }
    bool is_stopping() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }
    // The caller must hold the mutex. Joining under it cannot deadlock, since a worker sets done
    // as its last step under the same mutex and has released it by the time done is seen here.
    void reap_finished_locked()
    {
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                loopback::close_socket(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
};

void HttpsServer::Impl::accept_loop(loopback::Socket listen_fd, bool tls)
{
    while (!is_stopping()) {
        // Waiting in 100 ms slices lets the loop notice a stop without anyone closing the
        // listening socket under it.
        if (!loopback::wait_readable(listen_fd, 100))
            continue;
        const loopback::Socket fd = loopback::accept_one(listen_fd);
        if (fd == loopback::kNoSocket)
            continue;
        std::lock_guard<std::mutex> lock(mutex);
        // Finished connections are cleaned up only here, when a new one arrives, or in stop().
        reap_finished_locked();
        // A stop may have begun after the loop condition was tested, so the flag is checked again
        // under the lock that guards the list.
        if (stopping) {
            loopback::close_socket(fd);
            break;
        }
        Connection& connection = connections.emplace_back();
        connection.fd = fd;
        // The mutex is still held while the thread is assigned, so a fast worker cannot set done
        // before connection.thread is valid.
        connection.thread = std::thread([this, &connection, tls] {
            serve(connection, tls);
            std::lock_guard<std::mutex> done_lock(mutex);
            connection.done = true;
        });
    }
}

void HttpsServer::Impl::serve(Connection& connection, bool tls)
{
    loopback::set_timeouts(connection.fd, 10);
    // Every exit from serve goes through this. A graceful end sends the TLS close_notify; without
    // it the client sees the stream break off. SSL_free leaves the descriptor open, as SSL_set_fd
    // does not hand over ownership.
    const auto finish = [&connection](bool graceful) {
        if (connection.ssl != nullptr) {
            if (graceful)
                SSL_shutdown(connection.ssl);
            SSL_free(connection.ssl);
            connection.ssl = nullptr;
        }
        // The descriptor is closed by its owner after this thread is joined.
        loopback::shutdown_both(connection.fd);
    };

    if (tls) {
        connection.ssl = SSL_new(ctx);
        SSL_set_fd(connection.ssl, static_cast<int>(connection.fd));
        // A failed handshake, such as one where the client rejects the certificate, ends before
        // anything is recorded and so does not count as a request.
        if (SSL_accept(connection.ssl) <= 0) {
            ERR_clear_error();
            finish(false);
            return;
        }
    }

    QByteArray head;
    char buffer[4096];
    // Reads until the blank line that ends the head. A request body is neither awaited nor
    // recorded.
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
        const int got = connection.receive(buffer, sizeof buffer);
        if (got <= 0) {
            finish(false);
            return;
        }
        head.append(buffer, got);
    }

    SeenRequest request;
    request.over_tls = tls;
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    // value() yields an empty array for a missing part, so a short request line leaves fields
    // empty instead of reading out of range.
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    request.method = request_line.value(0);
    request.target = request_line.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Splits at the first colon only, so "Host: a:80" is stored as "host" with "a:80". Lines
        // without a name are skipped, and a repeated header keeps its last value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Cuts the query off for lookup: "/a?x=1" is routed and counted as "/a", while request.target
    // keeps the full text.
    const QString path = QString::fromUtf8(request.target.left(request.target.indexOf('?') >= 0
                                                                    ? request.target.indexOf('?')
                                                                    : request.target.size()));

    std::function<Reply(const SeenRequest&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before any answer is sent, so a client that has its reply can rely on the
        // request being counted. Paths without a route are recorded too.
        seen[path].append(request);
        const auto found = routes.find(path);
        if (found != routes.end())
            handler = found->second;
    }
    // Runs on the copied handler without the lock, so a slow handler does not block other
    // connections and a handler may itself call route() or requests().
    const Reply reply = handler ? handler(request) : Reply::json(404, R"({"error": "not found"})");

    // From here on sizes refer to the bytes sent, so stall_at and cut_at count compressed bytes
    // when gzip is set.
    const QByteArray body = reply.gzip ? gzip_bytes(reply.body) : reply.body;
    QByteArray header = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                        + (reply.reason.isEmpty() ? reason_phrase(reply.status) : reply.reason) + "\r\n";
    header += "Content-Type: " + reply.content_type + "\r\n";
    if (reply.send_length)
        header += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (reply.gzip)
        header += "Content-Encoding: gzip\r\n";
    for (const auto& [name, value] : reply.headers)
        header += name + ": " + value + "\r\n";
    header += "Connection: close\r\n\r\n";
    if (!connection.send_all(header.constData(), header.size())) {
        finish(false);
        return;
    }

    // A stall takes precedence over a cut. With a 1000-byte body and cut_at 300, end is 300 while
    // Content-Length still says 1000.
    qint64 end = body.size();
    if (reply.stall_at >= 0)
        end = std::min(end, reply.stall_at);
    else if (reply.cut_at >= 0)
        end = std::min(end, reply.cut_at);
    // Without dripping, one step covers everything. A 10-byte body with drip_bytes 4 goes out as
    // 4, 4 and 2, with a pause before the second and third pieces.
    const qint64 step = reply.drip_bytes > 0 ? reply.drip_bytes : std::max<qint64>(end, 1);
    for (qint64 offset = 0; offset < end; offset += step) {
        if (offset > 0 && reply.drip_interval_ms > 0 && !pause(reply.drip_interval_ms)) {
            finish(false);
            return;
        }
        if (!connection.send_all(body.constData() + offset, std::min(step, end - offset))) {
            finish(false);
            return;
        }
    }

    // Applies even when stall_at exceeds the body: the whole body is sent, and the connection is
    // then held open.
    if (reply.stall_at >= 0) {
        // Hold the connection until the client gives up (anything readable means it left) or we stop.
        while (!is_stopping()) {
            if (loopback::wait_readable(connection.fd, 100))
                break;
        }
        finish(false);
        return;
    }
    // A cut skips close_notify, even if cut_at lies beyond the end of the body.
    finish(reply.cut_at < 0);
}

HttpsServer::HttpsServer() : HttpsServer(Options{}) {}

HttpsServer::HttpsServer(const Options& options) : impl_(std::make_unique<Impl>())
{
    Impl& d = *impl_;
    if (!d.dir.isValid())
        throw std::runtime_error("test server: no temporary folder");
    d.pki = std::make_unique<TestPki>(d.dir.path(), QStringLiteral("trusted"));
    TestPki::Leaf leaf;
    std::unique_ptr<TestPki> other;
    // The untrusted CA lives in a subfolder and its certificate never reaches ca_bundle_path(),
    // which reads d.pki. WrongHost uses the trusted CA, so the chain verifies and only the name
    // check can fail.
    switch (options.certificate) {
    case Certificate::Trusted:
        leaf = d.pki->issue(QStringLiteral("server"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
        break;
    case Certificate::UntrustedCa:
        other = std::make_unique<TestPki>(QDir(d.dir.path()).filePath(QStringLiteral("untrusted")),
                                          QStringLiteral("untrusted"));
        leaf = other->issue(QStringLiteral("server"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
        break;
    case Certificate::WrongHost:
        leaf = d.pki->issue(QStringLiteral("server"), {QStringLiteral("wrong-host.example")}, {});
        break;
    }

    d.ctx = SSL_CTX_new(TLS_server_method());
    // The certificate is loaded first so that OpenSSL can check the private key against it.
    if (d.ctx == nullptr || SSL_CTX_use_certificate_chain_file(d.ctx, leaf.cert_path.toLocal8Bit().constData()) != 1
        || SSL_CTX_use_PrivateKey_file(d.ctx, leaf.key_path.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test server: TLS set-up failed");

    d.tls_fd = loopback::listen_on_any_port(d.tls_port);
    // The lambda refers to the Impl object, not to the local reference, so it stays valid after
    // the constructor returns; stop() joins the thread before Impl goes away.
    d.tls_acceptor = std::thread([&d] { d.accept_loop(d.tls_fd, true); });
    if (options.plain_http) {
        d.plain_fd = loopback::listen_on_any_port(d.plain_port);
        d.plain_acceptor = std::thread([&d] { d.accept_loop(d.plain_fd, false); });
    }
}

HttpsServer::~HttpsServer()
{
    stop();
}

void HttpsServer::stop()
{
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.stopping)
            return;
        // Set under the mutex so that a worker about to sleep in pause() cannot miss the
        // notification.
        d.stopping = true;
    }
    d.wake.notify_all();
    if (d.tls_acceptor.joinable())
        d.tls_acceptor.join();
    if (d.plain_acceptor.joinable())
        d.plain_acceptor.join();
    // No new connections now; unblock the open ones and wait for their threads.
    std::list<Connection> open;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // Splicing moves list nodes without relocating the elements, so the workers' references
        // hold. The joins below must run without the mutex, because each worker takes it to set
        // done.
        open.splice(open.end(), d.connections);
    }
    // All sockets are shut down before the first join, so blocked workers wind down together and
    // not one after another.
    for (Connection& connection : open)
        loopback::shutdown_both(connection.fd);
    for (Connection& connection : open) {
        connection.thread.join();
        loopback::close_socket(connection.fd);
    }
    for (loopback::Socket fd : {d.tls_fd, d.plain_fd})
        if (fd != loopback::kNoSocket)
            loopback::close_socket(fd);
    d.tls_fd = d.plain_fd = loopback::kNoSocket;
    if (d.ctx != nullptr)
        SSL_CTX_free(d.ctx);
    d.ctx = nullptr;
}

void HttpsServer::route(const QString& path, const Reply& reply)
{
    // The lambda owns a copy of the reply, so the caller's object may change or go away.
    route(path, [reply](const SeenRequest&) { return reply; });
}

void HttpsServer::route(const QString& path, std::function<Reply(const SeenRequest&)> handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Registering a path again replaces its handler; requests already holding a copy finish with
    // the old one.
    impl_->routes[path] = std::move(handler);
}

QString HttpsServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(impl_->tls_port).arg(path);
}

QString HttpsServer::plain_url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(impl_->plain_port).arg(path);
}

int HttpsServer::port() const
{
    return impl_->tls_port;
}

QString HttpsServer::ca_bundle_path() const
{
    return impl_->pki->ca_cert_path();
}

int HttpsServer::request_count(const QString& path) const
{
    return requests(path).size();
}

QList<SeenRequest> HttpsServer::requests(const QString& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto found = impl_->seen.find(path);
    // Returns a copy made under the lock, so the caller can walk it while new requests arrive; an
    // unseen path gives an empty list.
    return found == impl_->seen.end() ? QList<SeenRequest>() : found->second;
}
