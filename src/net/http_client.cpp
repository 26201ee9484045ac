// The libcurl wrapper: one GET per call, redirects checked hop by hop, a stall watch, chunked delivery.
#include "net/http_client.h"

#include "core/launcher_version.h"
#include "net/url_rule.h"
#include "platform/platform.h"

#include <QFile>
#include <QList>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// An HTTP Date header ("Sun, 06 Nov 1994 08:49:37 GMT" and the older forms), read by curl's own
// date parser; nothing for an empty or unreadable one.
std::optional<QDateTime> server_date(const QByteArray& header)
{
    if (header.isEmpty())
        return std::nullopt;
    const time_t seconds = curl_getdate(header.constData(), nullptr);
    if (seconds == -1)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC);
}

// True when a Content-Range header value names exactly `range` ("bytes first-last/total").
bool content_range_matches(const QByteArray& value, const ByteRange& range)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return false;
    const QByteArray spec = text.mid(6).trimmed();
    const int dash = spec.indexOf('-');
    const int slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return false;
    bool first_ok = false;
    bool last_ok = false;
    const qint64 first = spec.left(dash).toLongLong(&first_ok);
    const qint64 last = spec.mid(dash + 1, slash - dash - 1).toLongLong(&last_ok);
    if (!first_ok || !last_ok || first != range.first || last != range.last)
        return false;
    if (range.total < 0)
        return true;
    bool total_ok = false;
    const qint64 total = spec.mid(slash + 1).toLongLong(&total_ok);
    return total_ok && total == range.total;
}

// True when a Content-Range header value names the rest of a resource from byte `from` on
// ("bytes from-(total-1)/total"), of `expected_total` bytes unless that is -1.
bool content_range_continues(const QByteArray& value, qint64 from, qint64 expected_total)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return false;
    const QByteArray spec = text.mid(6).trimmed();
    const int slash = spec.indexOf('/');
    bool total_ok = false;
    const qint64 total = slash > 0 ? spec.mid(slash + 1).toLongLong(&total_ok) : -1;
    if (!total_ok || total <= from || (expected_total >= 0 && total != expected_total))
        return false;
    return content_range_matches(value, ByteRange{from, total - 1, total});
}

bool is_entity_tag(const QByteArray& validator)
{
    return validator.startsWith('"') || validator.startsWith("W/");
}

void global_init_once()
{
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// Parses `url` and accepts it only when the URL rule lets this request fetch it; on refusal `error`
// gets a readable text.
CurlUrl checked_url(const QString& url, bool https_only, bool is_redirect, bool& is_plain_http, QString& error)
{
    const auto refuse = [&](const QString& what) {
        error = is_redirect ? QStringLiteral("Refused redirect to %1").arg(what)
                            : what.left(1).toUpper() + what.mid(1);
        return CurlUrl();
    };
    const UrlKind kind = url_kind(url);
    if (kind == UrlKind::Empty) {
        error = QStringLiteral("No URL given");
        return nullptr;
    }
    CurlUrl handle(curl_url());
    if (!handle)
        return refuse(QStringLiteral("URL '%1': out of memory").arg(url));
    const QByteArray bytes = url.toUtf8();
    if (kind == UrlKind::Unreadable
        || curl_url_set(handle.get(), CURLUPART_URL, bytes.constData(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return refuse(QStringLiteral("invalid URL '%1'").arg(url));
    if (kind == UrlKind::OtherScheme)
        return refuse(QStringLiteral("unsupported URL '%1' (only https and http)").arg(url));
    if (kind == UrlKind::PlainHttp && https_only)
        return refuse(QStringLiteral("plain http URL '%1' (https required)").arg(url));
    is_plain_http = kind == UrlKind::PlainHttp;
    return handle;
}

QString standard_reason(long status)
{
    switch (status) {
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 408: return QStringLiteral("Request Timeout");
    case 410: return QStringLiteral("Gone");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    default: return {};
    }
}

// What the body of the answer in hand is for; decided when its first bytes arrive.
enum class BodyMode { Undecided, Discard, Deliver, Failed };

// State of one call, shared with curl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    const HttpOptions* options = nullptr;
    const HeadersCallback* on_headers = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    HttpResult* result = nullptr;

    BodyMode mode = BodyMode::Undecided;
    bool headers_delivered = false;
    bool stopped = false;
    bool stalled = false;
    bool overtime = false;
    bool connected = false;
    bool range_ignored = false;
    bool overlong = false;               // the answer went on past the range asked for
    qint64 delivered = 0;                // body bytes of the answer in hand handed on
    QString reason;                      // reason phrase of the answer in hand
    QByteArray content_range;            // Content-Range header of the answer in hand
    QByteArray etag;                     // ETag header of the answer in hand
    QByteArray last_modified;            // Last-Modified header of the answer in hand
    QByteArray date;                     // Date header of the answer in hand
    curl_off_t speed_limit = 0;          // the receive limit set on the handle
    Clock::time_point last_activity = Clock::now();
    std::optional<Clock::time_point> deadline;  // of the whole request, when bounded
    std::exception_ptr failure;          // thrown by a caller's callback, rethrown after curl returns

    long response_code() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    bool redirect_pending() const
    {
        char* target = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
        return target != nullptr;
    }

    void fill_headers()
    {
        result->status = response_code();
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            result->content_length = static_cast<qint64>(length);
        else
            result->content_length.reset();
        result->partial = result->status == 206;
        result->etag = etag;
        result->last_modified = last_modified;
        result->date = server_date(date);
    }

    // False when a range was asked for and this answer is not exactly that range.
    bool range_answered() const
    {
        if (options->resume) {
            const HttpOptions::Resume& resume = *options->resume;
            if (response_code() == 200)
                return true;
            // If-Range already asks the server to compare; a server that ignored it is caught here.
            const bool same_tag = etag.isEmpty() || !is_entity_tag(resume.if_range) || etag == resume.if_range;
            return response_code() == 206 && same_tag && content_range_continues(content_range, resume.from, resume.total);
        }
        return !options->range || (response_code() == 206 && content_range_matches(content_range, *options->range));
    }

    // Returns false when the caller's callback threw, or the answer is not the range asked for.
    bool deliver_headers()
    {
        headers_delivered = true;
        if (!range_answered()) {
            range_ignored = true;
            return false;
        }
        fill_headers();
        if (on_headers == nullptr || !*on_headers)
            return true;
        try {
            (*on_headers)(*result);
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
        return true;
    }

    void decide()
    {
        const long code = response_code();
        if (code >= 300 && code < 400 && redirect_pending())
            mode = BodyMode::Discard;
        else if (code >= 400)
            mode = BodyMode::Failed;
        else
            mode = BodyMode::Deliver;
    }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    t->last_activity = Clock::now();
    const QByteArray line = QByteArray(data, static_cast<int>(length)).trimmed();
    // A status line opens the headers of a new answer (a redirect hop, or the final one).
    if (line.startsWith("HTTP/")) {
        t->mode = BodyMode::Undecided;
        t->content_range.clear();
        t->etag.clear();
        t->last_modified.clear();
        t->date.clear();
        const QList<QByteArray> parts = line.split(' ');
        t->reason = parts.size() > 2 ? QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2)) : QString();
    } else if (line.size() > 14 && line.left(14).toLower() == "content-range:") {
        t->content_range = line.mid(14);
    } else if (line.size() > 5 && line.left(5).toLower() == "etag:") {
        t->etag = line.mid(5).trimmed();
    } else if (line.size() > 14 && line.left(14).toLower() == "last-modified:") {
        t->last_modified = line.mid(14).trimmed();
    } else if (line.size() > 5 && line.left(5).toLower() == "date:") {
        t->date = line.mid(5).trimmed();
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    t->last_activity = Clock::now();
    if (t->mode == BodyMode::Undecided)
        t->decide();
    switch (t->mode) {
    case BodyMode::Discard:
        return length;
    case BodyMode::Failed:
        return 0;  // the status decides the outcome; its body is of no use
    case BodyMode::Undecided:
    case BodyMode::Deliver:
        break;
    }
    if (!t->headers_delivered && !t->deliver_headers())
        return 0;
    // A range is read to its length: the first byte beyond refuses the answer, however long it
    // claims to be (or does not claim at all).
    if (t->options->range) {
        const qint64 wanted = t->options->range->last - t->options->range->first + 1;
        if (t->delivered + static_cast<qint64>(length) > wanted) {
            t->overlong = true;
            return 0;
        }
    }
    t->delivered += static_cast<qint64>(length);
    const size_t max_chunk = std::max<size_t>(1, t->options->max_chunk_size);
    for (size_t offset = 0; offset < length; offset += max_chunk) {
        const size_t piece = std::min(max_chunk, length - offset);
        if (t->on_chunk == nullptr || !*t->on_chunk)
            continue;
        try {
            if (!(*t->on_chunk)(data + offset, piece)) {
                t->stopped = true;
                return 0;
            }
        } catch (...) {
            t->failure = std::current_exception();
            return 0;
        }
    }
    return length;
}

// Called once the connection (and its TLS handshake) is up, before the request goes out: from here
// on the stall watch bounds each wait for data.
int on_connected(void* user, char*, char*, int, int)
{
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// curl calls this at least once a second; it ends the transfer when asked to stop, or when no data
// came for the time-out.
// The receive limit as asked for now; curl's own limit keeps the average below it.
void apply_speed_limit(Transfer& t)
{
    if (t.options->max_receive_speed == nullptr)
        return;
    const curl_off_t wanted = std::max<curl_off_t>(0, t.options->max_receive_speed->load());
    if (wanted == t.speed_limit)
        return;
    t.speed_limit = wanted;
    curl_easy_setopt(t.curl, CURLOPT_MAX_RECV_SPEED_LARGE, wanted);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    apply_speed_limit(*t);
    // curl calls this during name resolution, connection set-up and the TLS handshake too, so a stop
    // ends a request whatever stage a silent server holds it in.
    if (t->options->stop_flag != nullptr && t->options->stop_flag->load()) {
        t->stopped = true;
        return 1;
    }
    if (t->deadline && Clock::now() >= *t->deadline) {
        t->overtime = true;
        return 1;
    }
    if (!t->connected)
        return 0;  // CURLOPT_CONNECTTIMEOUT bounds the set-up
    const auto idle = Clock::now() - t->last_activity;
    if (idle >= std::chrono::seconds(std::max(1, t->options->timeout_seconds))) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

void set_common_options(CURL* curl, const HttpOptions& options, Transfer& transfer, char* error_buffer)
{
    const QByteArray user_agent = QByteArray("VorlanLauncher/") + LOCAL_LAUNCHER_VERSION;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.constData());
    // Redirects are followed here, hop by hop, so that each target's scheme is checked first.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (options.resume) {
        // Counted in bytes of the resource as stored, as for a range below.
        const QByteArray range = QByteArray::number(options.resume->from) + '-';
        curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
    } else if (options.range) {
        // The range counts bytes of the resource as stored: no encoding asked for, none undone.
        const QByteArray range = QByteArray::number(options.range->first) + '-' + QByteArray::number(options.range->last);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());  // curl copies the text
    } else {
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this curl can undo
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(1, options.timeout_seconds)));
    const long buffer = static_cast<long>(std::clamp<size_t>(options.max_chunk_size, 16384, 524288));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, buffer);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    transfer.speed_limit = 0;
    apply_speed_limit(transfer);
}

void set_trust(CURL* curl, const QByteArray& ca_bundle)
{
    if (ca_bundle.isEmpty()) {
        // The system's trust: curl's built-in bundle, or on Windows (where an OpenSSL build has no
        // bundle of its own) the operating system's certificate store.
        if constexpr (platform::is_windows)
            curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        return;
    }
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.constData());
    // Only the named bundle is trusted, not the system folder beside it.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
}

HttpResult fail(HttpResult result, const QString& error)
{
    result.ok = false;
    result.error = error;
    return result;
}

HttpResult range_refused(HttpResult result, long status)
{
    result.range_ignored = true;
    return fail(result, QStringLiteral("The server did not send the byte range asked for (HTTP %1)").arg(status));
}

}  // namespace

struct ConnectionAccess {
    // The connection's handle, made on first use and cleared of the last request's settings
    // (curl keeps the open connection, its TLS session and the resolved name).
    static CURL* handle(HttpConnection& connection)
    {
        if (connection.handle_ == nullptr)
            connection.handle_ = curl_easy_init();
        else
            curl_easy_reset(static_cast<CURL*>(connection.handle_));
        return static_cast<CURL*>(connection.handle_);
    }
    // Drops the pointers into a finished request's stack frame; the connection stays open.
    static void release(HttpConnection& connection)
    {
        if (connection.handle_ != nullptr)
            curl_easy_reset(static_cast<CURL*>(connection.handle_));
    }
};

HttpConnection::~HttpConnection()
{
    if (handle_ != nullptr)
        curl_easy_cleanup(static_cast<CURL*>(handle_));
}

namespace {

// The curl handle one request runs on: its connection's (kept open for the next request, cleared of
// this request's pointers at the end) or one of its own.
class RequestHandle {
public:
    explicit RequestHandle(HttpConnection* connection) : connection_(connection)
    {
        if (connection_ == nullptr)
            owned_.reset(curl_easy_init());
        handle_ = connection_ != nullptr ? ConnectionAccess::handle(*connection_) : owned_.get();
    }
    ~RequestHandle()
    {
        if (connection_ != nullptr)
            ConnectionAccess::release(*connection_);
    }
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;

    CURL* get() const { return handle_; }

private:
    HttpConnection* connection_;
    CurlEasy owned_;
    CURL* handle_ = nullptr;
};

using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// Sets everything a request asks for on `handle`. curl keeps the header list it returns: it must live
// as long as the handle's use.
HeaderList prepare(CURL* handle, const HttpOptions& options, Transfer& transfer, char* error_buffer)
{
    if (options.total_timeout_seconds > 0)
        transfer.deadline = Clock::now() + std::chrono::seconds(options.total_timeout_seconds);
    set_common_options(handle, options, transfer, error_buffer);
    HeaderList headers(nullptr, curl_slist_free_all);
    if (options.resume && !options.resume->if_range.isEmpty()) {
        const QByteArray line = "If-Range: " + options.resume->if_range;
        headers.reset(curl_slist_append(nullptr, line.constData()));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }
    // curl copies the text. OpenSSL on Windows opens a UTF-8 name as UTF-16; the ANSI code page
    // cannot spell every folder.
    set_trust(handle, platform::is_windows ? options.ca_bundle.toUtf8() : QFile::encodeName(options.ca_bundle));
    return headers;
}

// One hop: the request to `target` as far as its answer goes. Rethrows what a callback threw.
CURLcode perform_hop(CURL* handle, CURLU* target, Transfer& transfer, char* error_buffer)
{
    error_buffer[0] = '\0';
    transfer.mode = BodyMode::Undecided;
    transfer.connected = false;
    transfer.stalled = false;
    transfer.reason.clear();
    curl_easy_setopt(handle, CURLOPT_CURLU, target);
    const CURLcode code = curl_easy_perform(handle);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    return code;
}

// The failure that ends the request after a hop whose answer had `status`, if any.
std::optional<HttpResult> hop_failure(const Transfer& transfer, const HttpOptions& options, CURLcode code, long status,
                                      const char* error_buffer, HttpResult result)
{
    if (transfer.range_ignored || (options.resume && status == 416))
        return range_refused(result, status);
    if (transfer.overlong) {
        return fail(result, QStringLiteral("The server sent more than the %1 bytes of the range asked for")
                                .arg(options.range->last - options.range->first + 1));
    }
    if (transfer.stopped) {
        result.stopped = true;
        return fail(result, QStringLiteral("Transfer stopped"));
    }
    if (transfer.overtime)
        return fail(result, QStringLiteral("Timed out: no complete answer within %1 s").arg(options.total_timeout_seconds));
    if (transfer.stalled) {
        result.stalled = true;
        return fail(result, QStringLiteral("Timed out: no data received for %1 s").arg(std::max(1, options.timeout_seconds)));
    }
    if (status >= 400 && status <= 599) {
        const QString reason = transfer.reason.isEmpty() ? standard_reason(status) : transfer.reason;
        return fail(result, reason.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                             : QStringLiteral("HTTP %1 %2").arg(status).arg(reason));
    }
    if (code != CURLE_OK) {
        const QString text = error_buffer[0] != '\0' ? QString::fromUtf8(error_buffer).trimmed()
                                                     : QString::fromUtf8(curl_easy_strerror(code));
        return fail(result, text);
    }
    return std::nullopt;
}

// Where the answer in hand (of `status`) redirects to, when it does; null otherwise.
const char* redirect_target(CURL* handle, long status)
{
    char* next = nullptr;
    if (status >= 300 && status < 400 && curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) == CURLE_OK)
        return next;
    return nullptr;
}

}  // namespace

HttpResult get_streamed(const QString& url, const HttpOptions& options, const HeadersCallback& on_headers,
                        const ChunkCallback& on_chunk)
{
    global_init_once();
    HttpResult result;

    bool plain = false;
    QString error;
    CurlUrl target = checked_url(url, options.https_only, false, plain, error);
    if (!target)
        return fail(result, error);
    result.used_plain_http = plain;

    // Declared before the handle, so that they outlive it: curl keeps pointers to both.
    char error_buffer[CURL_ERROR_SIZE];
    Transfer transfer;
    const RequestHandle request(options.connection);
    CURL* const handle = request.get();
    if (handle == nullptr)
        return fail(result, QStringLiteral("Cannot start an HTTP request"));

    transfer.curl = handle;
    transfer.options = &options;
    transfer.on_headers = &on_headers;
    transfer.on_chunk = &on_chunk;
    transfer.result = &result;
    const HeaderList headers = prepare(handle, options, transfer, error_buffer);

    for (int hops = 0;; ++hops) {
        const CURLcode code = perform_hop(handle, target.get(), transfer, error_buffer);
        const long status = transfer.response_code();
        if (status != 0)
            result.status = status;
        if (std::optional<HttpResult> failed = hop_failure(transfer, options, code, status, error_buffer, result))
            return *failed;

        if (const char* next = redirect_target(handle, status)) {
            if (hops >= options.max_redirects)
                return fail(result, QStringLiteral("Too many redirects (more than %1)").arg(options.max_redirects));
            CurlUrl next_target = checked_url(QString::fromUtf8(next), options.https_only, true, plain, error);
            if (!next_target)
                return fail(result, error);
            result.used_plain_http = result.used_plain_http || plain;
            target = std::move(next_target);
            continue;
        }

        // An empty body never reaches the write callback; its headers are due all the same.
        if (!transfer.headers_delivered && !transfer.deliver_headers()) {
            if (transfer.failure)
                std::rethrow_exception(transfer.failure);
            return range_refused(result, status);
        }
        result.ok = true;
        result.error.clear();
        return result;
    }
}

HttpResult get(const QString& url, const HttpOptions& options)
{
    QByteArray body;
    HttpResult result = get_streamed(url, options, HeadersCallback(), [&body](const char* data, std::size_t size) {
        body.append(data, static_cast<int>(size));
        return true;
    });
    if (result.ok)
        result.body = std::move(body);
    return result;
}

}  // namespace net
