// The hash wrapper over OpenSSL EVP, which uses the CPU's SHA instructions (far faster than QCryptographicHash).
#include "core/digest.h"

#include <QIODevice>

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

// A Digest owns one OpenSSL context for a single hash: the constructor starts it, add() feeds it
// in order and hex() finishes it, after which the object takes no more data. hash_file is
// independent of it, reading a device block by block and handing the bytes to a callback, which
// can be a Digest's add().
Digest::Digest(Algorithm algorithm) : context_(EVP_MD_CTX_new())
{
    const EVP_MD* md = algorithm == Algorithm::Sha256 ? EVP_sha256() : EVP_md5();
    if (context_ == nullptr || EVP_DigestInit_ex(context_, md, nullptr) != 1)
        throw std::runtime_error("the digest could not be started");
}

Digest::~Digest()
{
    EVP_MD_CTX_free(context_);
}

void Digest::add(const char* data, std::size_t size)
{
    EVP_DigestUpdate(context_, data, size);
}

QString Digest::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1)
        throw std::runtime_error("the digest could not be finished");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

QString Digest::of(Algorithm algorithm, const QByteArray& bytes)
{
    Digest digest(algorithm);
    digest.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return digest.hex();
}

// The buffer's size sets the block size, so it must not be empty. A negative limit reads to the
// end of the file.
FileHashing hash_file(QIODevice& file, std::vector<char>& buffer, const std::function<bool(const char*, std::size_t)>& add,
                      qint64 limit, const std::function<bool()>& cancelled)
{
    FileHashing hashing;
    const qint64 block = static_cast<qint64>(buffer.size());
    while (limit < 0 || hashing.bytes < limit) {
        if (cancelled && cancelled()) {
            hashing.ending = FileHashing::Ending::Cancelled;
            return hashing;
        }
        // The last read is cut to fit: with limit 10 and a 4-byte buffer the reads ask for 4, 4
        // and 2.
        const qint64 got = file.read(buffer.data(), limit < 0 ? block : std::min(block, limit - hashing.bytes));
        if (got < 0) {
            hashing.ending = FileHashing::Ending::Failed;
            return hashing;
        }
        if (got == 0)
            break;
        // Counted before add() runs, so a block that add() refuses is included.
        hashing.bytes += got;
        if (!add(buffer.data(), static_cast<std::size_t>(got))) {
            hashing.ending = FileHashing::Ending::Stopped;
            return hashing;
        }
    }
    // End of file and reaching the limit both arrive here, so only the byte count reveals a short
    // file.
    return hashing;
}
