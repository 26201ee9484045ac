// The one hash wrapper: SHA-256 and MD5 through OpenSSL's EVP, fed piece by piece, hex at the end;
// and the one loop that feeds a file to a hash block by block.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

class QIODevice;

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

// How far hash_file read.
struct FileHashing {
    enum class Ending {
        End,        // the file ended, or `limit` bytes were read
        Stopped,    // `add` asked to stop
        Cancelled,  // `cancelled` said so before a block
        Failed,     // a read failed: the file's errorString() says why
    };
    Ending ending = Ending::End;
    qint64 bytes = 0;  // handed to `add`
};

// Feeds `file` to a hash from where it stands, one block (up to buffer.size() bytes) at a time:
// each block goes to `add`, which returns false to stop, until the file ends or `limit` bytes were
// read (-1: no limit). `cancelled`, when given, is asked before each block. How the file is opened
// (a regular file only, not blocking) is the caller's; the buffer is too, so that a thread hashing
// many files reuses one.
FileHashing hash_file(QIODevice& file, std::vector<char>& buffer, const std::function<bool(const char*, std::size_t)>& add,
                      qint64 limit = -1, const std::function<bool()>& cancelled = {});
