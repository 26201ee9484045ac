// The one hash wrapper: SHA-256 and MD5 through OpenSSL's EVP, fed piece by piece, hex at the end.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

struct evp_md_ctx_st;

class Digest {
public:
    enum class Algorithm { Sha256, Md5 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(const char* data, std::size_t size);
    // Lower-case hexadecimal digits of the digest; call once, after the last add().
    QString hex();

    static QString of(Algorithm algorithm, const QByteArray& bytes);

private:
    evp_md_ctx_st* context_;
};
