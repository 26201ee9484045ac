// The launcher's HTTP(S) client: GET with a read time-out, redirects, decoding and TLS checks.
// The only code that includes curl lives behind this header.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

namespace net {

// Keeps one connection (and its TLS session) open from one request to the next, for many small
// requests to the same server in a row. Used by one thread at a time.
class HttpConnection {
public:
    HttpConnection() = default;
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

private:
    friend struct ConnectionAccess;
    void* handle_ = nullptr;  // the curl handle, made by the first request
};

// Bytes first..last (both included) of a resource whose whole length is `total` (-1: not checked).
struct ByteRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
};

struct HttpOptions {
    // Bounds the connection set-up and each wait for data, not the whole transfer.
    int timeout_seconds = 15;
    // Bounds the whole request, redirects included, for a server that keeps the stall watch quiet
    // by dripping; 0 = no bound (a large archive may take as long as it needs).
    int total_timeout_seconds = 0;
    // Refuse plain http for the request and for every redirect it follows.
    bool https_only = false;
    // A PEM file of the only CAs to trust; empty: the system's trust store. The caller decides (this
    // layer reads no settings or environment of its own).
    QString ca_bundle;
    // Largest piece handed to a chunk callback.
    std::size_t max_chunk_size = 65536;
    int max_redirects = 10;
    // When set and true, the request stops (stopped = true) at its next check, at most about a second
    // later, in any stage: connecting, the TLS handshake, waiting for headers or for body data.
    const std::atomic<bool>* stop_flag = nullptr;
    // Asks for this part of the body only, without content encoding. Only a 206 answer whose
    // Content-Range names exactly this part is taken; any other answer (a 200 with the whole
    // body, another part) ends the request with range_ignored set. The body is read to the range's
    // length: an answer that goes on beyond it fails at its first byte beyond.
    std::optional<ByteRange> range;
    // Sends the request over this connection, kept open for the next one; null: a connection of
    // its own.
    HttpConnection* connection = nullptr;
    // Continues a body from byte `from` ("Range: bytes=from-", no content encoding), with If-Range
    // when a validator is given. Taken are a 206 whose Content-Range runs from `from` to the end of
    // the resource (of `total` bytes when that is not -1) and whose ETag, when both sides have one,
    // is the validator; and a 200, the whole body, which the caller takes from byte 0 (the resource
    // changed). A 416 or any other part ends the request with range_ignored set.
    struct Resume {
        qint64 from = 0;
        QByteArray if_range;  // an ETag ("\"...\"") or an HTTP date; empty: none sent
        qint64 total = -1;
    };
    std::optional<Resume> resume;
    // Bytes per second the body may arrive at (0: no limit). Read again while the transfer runs, so a
    // change applies within about a second. Null: no limit.
    const std::atomic<qint64>* max_receive_speed = nullptr;
};

struct HttpResult {
    bool ok = false;
    QString error;                          // short, readable failure text when !ok
    long status = 0;                        // last HTTP status seen, 0 when none
    std::optional<qint64> content_length;   // the final answer's Content-Length header
    bool used_plain_http = false;           // the request or a redirect went over http
    bool stopped = false;                   // the chunk callback asked to stop
    bool stalled = false;                   // no data came for timeout_seconds
    bool range_ignored = false;             // a range was asked for and the server did not send it
    bool partial = false;                   // the final answer was a 206: the body starts at the range asked for
    QByteArray etag;                        // the final answer's ETag header, as sent
    QByteArray last_modified;               // the final answer's Last-Modified header, as sent
    std::optional<QDateTime> date;          // the final answer's Date header (the server's clock), when readable
    QByteArray body;                        // filled by get() only
};

// Called once, when the final answer's headers are in and before its first chunk (also for an empty
// body); never for an answer with a status from 400 to 599, whose body is not handed on.
using HeadersCallback = std::function<void(const HttpResult& headers)>;
// Called for every piece of the decoded body, in order; return false to stop the transfer.
using ChunkCallback = std::function<bool(const char* data, std::size_t size)>;

// GET with the body read whole.
HttpResult get(const QString& url, const HttpOptions& options = {});

// GET with the body streamed to `on_chunk` in pieces of at most options.max_chunk_size bytes.
// Both callbacks run on the calling thread; an exception they throw ends the transfer and is
// rethrown to the caller. Failure texts are short: curl's message, or "HTTP 404 Not Found".
HttpResult get_streamed(const QString& url, const HttpOptions& options, const HeadersCallback& on_headers,
                        const ChunkCallback& on_chunk);

}  // namespace net
