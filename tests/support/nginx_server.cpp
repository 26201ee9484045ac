// Runs Debian's nginx in the foreground with a private prefix, a generated CA and a random loopback port.
#include "support/nginx_server.h"

#include "support/test_pki.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

QString nginx_program()
{
    const QString configured = qEnvironmentVariable("VORLAN_NGINX");
    return configured.isEmpty() ? QStringLiteral("/usr/sbin/nginx") : configured;
}

// A port that was free a moment ago; nginx may still lose a race for it, so the caller retries.
int pick_free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool accepts_connections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

QString quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

}  // namespace

bool NginxServer::available()
{
    return QFileInfo(nginx_program()).isExecutable();
}

NginxServer::NginxServer()
{
    if (!dir_.isValid())
        throw std::runtime_error("nginx fixture: no temporary folder");
    const QDir prefix(dir_.path());
    for (const char* sub : {"html", "logs", "conf", "tmp/client_body", "tmp/proxy", "tmp/fastcgi", "tmp/uwsgi", "tmp/scgi"})
        prefix.mkpath(QString::fromLatin1(sub));
    pki_ = std::make_unique<TestPki>(prefix.filePath(QStringLiteral("conf")), QStringLiteral("nginx"));

    QString why;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start_once(why))
            return;
    }
    throw std::runtime_error(("nginx fixture: nginx did not start: " + why).toStdString());
}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::start_once(QString& why)
{
    const QDir prefix(dir_.path());
    port_ = pick_free_port();
    const TestPki::Leaf leaf =
        pki_->issue(QStringLiteral("server"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});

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
    file.close();

    // Everything the child needs is prepared before fork(): after it, only async-signal-safe calls.
    const std::string program = QFile::encodeName(nginx_program()).toStdString();
    std::vector<std::string> args = {program, "-p", QFile::encodeName(dir_.path() + '/').toStdString(), "-c",
                                     QFile::encodeName(conf_path).toStdString(), "-e",
                                     QFile::encodeName(error_log_path()).toStdString()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string output = QFile::encodeName(prefix.filePath(QStringLiteral("logs/output.log"))).toStdString();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        why = QStringLiteral("fork failed");
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    for (int i = 0; i < 200; ++i) {
        if (accepts_connections(port_))
            return true;
        if (exited(50))
            break;
    }
    stop();
    QFile log(error_log_path());
    why = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QStringLiteral("no error log");
    return false;
}

// Reaps nginx if it has ended within `wait_ms`.
bool NginxServer::exited(int wait_ms)
{
    if (pid_ < 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != 0) {
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void NginxServer::stop()
{
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGTERM);  // nginx's fast shutdown
    if (!exited(5000)) {
        ::kill(pid_, SIGKILL);
        exited(5000);
    }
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
