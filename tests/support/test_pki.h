// A throw-away certificate authority for tests: a CA and server certificates made with OpenSSL at run time.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Creates a CA key and a self-signed CA certificate in `directory` ("<name>-ca.pem", "<name>-ca.key").
// Everything lives in memory and in that folder; nothing is read from the source tree.
class TestPki {
public:
    struct Leaf {
        QString cert_path;  // PEM: the server certificate followed by nothing else
        QString key_path;   // PEM: its private key, unencrypted
    };

    TestPki(const QString& directory, const QString& name);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // The CA certificate as a PEM file: what VORLAN_CA_BUNDLE names to trust this CA.
    QString ca_cert_path() const { return ca_cert_path_; }

    // Issues a server certificate signed by this CA for the given host names and IP addresses,
    // written as "<base_name>.pem" and "<base_name>.key" beside the CA.
    Leaf issue(const QString& base_name, const QStringList& dns_names, const QStringList& ip_addresses) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    QString directory_;
    QString ca_cert_path_;
};
