// An in-process HTTPS (and optional plain HTTP) server on 127.0.0.1 for fault tests: canned answers,
// redirects, gzip, stalls, cut connections and slow drips, with a CA generated for each instance.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// One answer, described declaratively. Every connection serves one request and is then closed.
struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/octet-stream";
    QList<QPair<QByteArray, QByteArray>> headers;  // extra headers, e.g. Location
    bool send_length = true;   // false: no Content-Length, the body ends when the connection closes
    bool gzip = false;         // send the body gzip-compressed with Content-Encoding: gzip
    // Body bytes (of what goes on the wire) after which the server stops sending and holds the
    // connection open until the client leaves or the server stops; 0 = right after the headers.
    qint64 stall_at = -1;
    // Body bytes after which the connection is closed abruptly (Content-Length still announces all).
    qint64 cut_at = -1;
    // Send the body in pieces of drip_bytes with drip_interval_ms between them (0 = all at once).
    int drip_bytes = 0;
    int drip_interval_ms = 0;
    QByteArray reason;         // the status line's reason phrase; empty = the standard one

    static Reply ok(const QByteArray& body, const QByteArray& content_type = "application/octet-stream");
    static Reply json(int status, const QByteArray& body);
    static Reply redirect(const QString& location, int status = 302);
};

// What the server saw of a request.
struct SeenRequest {
    QByteArray method;
    QByteArray target;                     // path with query, as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    bool over_tls = true;
};

class HttpsServer {
public:
    // Which certificate the HTTPS listener presents. ca_bundle_path() always names the trusted CA.
    enum class Certificate {
        Trusted,      // signed by the trusted CA for 127.0.0.1 and localhost
        UntrustedCa,  // signed by another CA that no bundle holds
        WrongHost,    // signed by the trusted CA, but for the name "wrong-host.example" only
    };
    struct Options {
        Certificate certificate = Certificate::Trusted;
        bool plain_http = false;  // also listen for plain http on a second port (plain_url)
    };

    HttpsServer();
    explicit HttpsServer(const Options& options);
    ~HttpsServer();  // stops both listeners and ends every open connection
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Routes match the request path without its query. Unknown paths get a 404 with a JSON body.
    void route(const QString& path, const Reply& reply);
    void route(const QString& path, std::function<Reply(const SeenRequest&)> handler);

    QString url(const QString& path) const;        // https://127.0.0.1:<port><path>
    QString plain_url(const QString& path) const;  // http://127.0.0.1:<plain port><path>; needs plain_http
    int port() const;
    // The PEM file of the trusted CA, for VORLAN_CA_BUNDLE.
    QString ca_bundle_path() const;

    // Requests seen for a path (query ignored), in arrival order.
    int request_count(const QString& path) const;
    QList<SeenRequest> requests(const QString& path) const;

    // Stops early (the destructor calls it too); idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// gzip-compresses bytes (what the server sends for Reply::gzip).
QByteArray gzip_bytes(const QByteArray& data);
