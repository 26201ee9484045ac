// Real nginx on 127.0.0.1 over HTTPS for end-to-end tests: its own prefix, configuration, CA and
// document root in a temporary folder, stopped by the destructor.
#pragma once

#include "support/nginx_process.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TestPki;

class NginxServer {
public:
    // Starts nginx (/usr/sbin/nginx, or VORLAN_NGINX) in the foreground as the current user and waits
    // until it accepts connections. Throws std::runtime_error with nginx's error log when it cannot.
    // nginx is killed with the test program if that ends without running the destructor (a crash);
    // construct it on the thread that runs the test, since that thread's exit counts as the end.
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // The document root; files placed here are served at url("/<relative path>"). Below
    // "no-ranges/" nginx ignores Range headers and sends whole files.
    QString root_dir() const;
    // https://127.0.0.1:<port><path>
    QString url(const QString& path) const;
    int port() const { return port_; }
    // The PEM file of the CA that signed nginx's certificate, for VORLAN_CA_BUNDLE.
    QString ca_bundle_path() const;
    // nginx's error log, for failure messages.
    QString error_log_path() const;
    // The access log's lines for requests of `path` (method, path, status and bytes sent in each).
    QStringList requests_for(const QString& path) const;

    // True when nginx is found on this machine (tests may skip otherwise).
    static bool available();

    void stop();

private:
    bool start_once(QString& why);
    QTemporaryDir dir_;
    std::unique_ptr<TestPki> pki_;
    NginxProcess process_;
    int port_ = 0;
};
