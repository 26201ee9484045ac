// Runs Debian's nginx in the foreground with a private prefix, a generated CA and a random loopback port.
#include "support/nginx_server.h"

#include "support/loopback.h"
#include "support/nginx_process.h"
#include "support/test_pki.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

// A path in nginx's configuration, as nginx sees it.
QString quoted(const QString& path)
{
    // The quotes keep a path with spaces together as one value in the configuration.
    return QLatin1Char('"') + NginxProcess::host_path(path) + QLatin1Char('"');
}

}  // namespace

bool NginxServer::available()
{
    return NginxProcess::available();
}

// Prepares once what the attempts share, the folders and the CA, then tries up to five times. Each
// attempt takes a new port, issues a certificate and rewrites the configuration; the exception
// carries the reason of the last one.
NginxServer::NginxServer()
{
    if (!dir_.isValid())
        throw std::runtime_error("nginx fixture: no temporary folder");
    const QDir prefix(dir_.path());
    for (const char* sub : {"html", "logs", "conf", "tmp/client_body", "tmp/proxy", "tmp/fastcgi", "tmp/uwsgi", "tmp/scgi"})
        prefix.mkpath(QString::fromLatin1(sub));
    pki_ = std::make_unique<TestPki>(prefix.filePath(QStringLiteral("conf")), QStringLiteral("nginx"));

    QString why;
    // The picked port is free again before nginx binds it, so another process can take it in
    // between; a new attempt picks another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start_once(why))
            return;
    }
    throw std::runtime_error(("nginx fixture: nginx did not start: " + why).toStdString());
}

// Ends nginx before the members are destroyed and dir_ removes the folder it works in.
NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::start_once(QString& why)
{
    const QDir prefix(dir_.path());
    port_ = loopback::pick_free_port();
    const TestPki::Leaf leaf =
        pki_->issue(QStringLiteral("server"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});

    // With daemon and master process off, nginx stays in the one process that was started, so
    // process_ watches the server itself. The first arg() call fills %1 to %9 and the second %10
    // to %12; %10 is read as ten, not as %1 and a zero.
    const QString conf = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1;
error_log %2 warn;
events { worker_connections 256; }
http {
    access_log %3;
    client_body_temp_path %4;
    proxy_temp_path %5;
    fastcgi_temp_path %6;
    uwsgi_temp_path %7;
    scgi_temp_path %8;
    types {
        application/json json;
        application/zip zip;
        image/png png;
        image/jpeg jpg jpeg;
        image/x-icon ico;
        text/plain txt;
    }
    default_type application/octet-stream;
    sendfile on;
    gzip on;
    gzip_types application/json text/plain;
    gzip_min_length 64;
    server {
        listen 127.0.0.1:%9 ssl;
        server_name localhost;
        ssl_certificate %10;
        ssl_certificate_key %11;
        root %12;
        # A server that ignores byte ranges: whole files only.
        location /no-ranges/ { max_ranges 0; }
    }
}
)")
                             .arg(quoted(prefix.filePath("logs/nginx.pid")), quoted(prefix.filePath("logs/error.log")),
                                  quoted(prefix.filePath("logs/access.log")), quoted(prefix.filePath("tmp/client_body")),
                                  quoted(prefix.filePath("tmp/proxy")), quoted(prefix.filePath("tmp/fastcgi")),
                                  quoted(prefix.filePath("tmp/uwsgi")), quoted(prefix.filePath("tmp/scgi")),
                                  QString::number(port_))
                             .arg(quoted(leaf.cert_path), quoted(leaf.key_path), quoted(prefix.filePath("html")));
    const QString conf_path = prefix.filePath(QStringLiteral("conf/nginx.conf"));
    QFile file(conf_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) < 0) {
        why = QStringLiteral("cannot write ") + conf_path;
        return false;
    }
    // Closing writes out buffered text, so nginx finds the whole configuration when it starts.
    file.close();

    // The -e option names the error log before the configuration is read, so complaints about the
    // configuration itself land there too.
    const QStringList arguments = {QStringLiteral("-p"), NginxProcess::host_path(dir_.path()) + '/', QStringLiteral("-c"),
                                   NginxProcess::host_path(conf_path), QStringLiteral("-e"),
                                   NginxProcess::host_path(error_log_path())};
    if (!process_.start(arguments, prefix.filePath(QStringLiteral("logs/output.log")),
                        prefix.filePath(QStringLiteral("logs/nginx.pid")), why))
        return false;
    // Up to 200 rounds of at most about 50 ms give nginx some ten seconds. exited() returns early
    // when the process ends, so a failed start is noticed quickly.
    for (int i = 0; i < 200; ++i) {
        if (loopback::accepts_connections(port_))
            return true;
        if (process_.exited(50))
            break;
    }
    // Stopped before the log is read, so its text is final and the next attempt starts with no
    // process left over.
    stop();
    QFile log(error_log_path());
    why = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QStringLiteral("no error log");
    return false;
}

// Can be called repeatedly. The folder stays until destruction, so the logs can still be read
// afterwards.
void NginxServer::stop()
{
    process_.stop();
}

QString NginxServer::root_dir() const
{
    return QDir(dir_.path()).filePath(QStringLiteral("html"));
}

QString NginxServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path);
}

QString NginxServer::ca_bundle_path() const
{
    return pki_->ca_cert_path();
}

QString NginxServer::error_log_path() const
{
    return QDir(dir_.path()).filePath(QStringLiteral("logs/error.log"));
}

QStringList NginxServer::requests_for(const QString& path) const
{
    QFile log(QDir(dir_.path()).filePath(QStringLiteral("logs/access.log")));
    QStringList lines;
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        // In a line such as "GET /a.json HTTP/1.1" the path stands between spaces, so /a.json
        // matches neither /a.json.bak nor /a.json?x=1.
        if (line.contains(QLatin1Char(' ') + path + QLatin1Char(' ')))
            lines << line;
    }
    return lines;
}
