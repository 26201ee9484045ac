// ZIP archives built at test time: a byte-level writer for exact headers and faults, and libarchive's writer.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zip_fixture {

// Xz is a method the launcher does not take (for a fault case).
enum class Method : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Lzma = 14, Xz = 95 };

struct Member {
    QByteArray name;                 // bytes exactly as stored; a trailing "/" makes a folder member
    QByteArray data;                 // uncompressed content
    Method method = Method::Deflate;
    bool utf8_flag = true;           // general-purpose bit 11 (name is UTF-8); off means code page 437
    // Unix st_mode (type and permission bits), recorded with host "Unix"; without it the member is
    // recorded as made on MS-DOS/Windows, which carries no Unix mode.
    std::optional<std::uint32_t> unix_mode;

    // Faults, for the byte-level writer only.
    bool encrypted_flag = false;                     // bit 0 set, data left as it is
    bool wrong_crc = false;                          // CRC field off by one
    std::optional<std::uint16_t> method_id;          // method number written instead of `method`'s
    bool corrupt_data = false;                       // compressed bytes scrambled after the first few
    // Deflate only: these compressed bytes are written as they are (a member written as pieces).
    std::optional<QByteArray> deflated;

    // For the libarchive writer only: a symbolic link member pointing at this text.
    std::optional<QByteArray> symlink_target;
};

// A file member with a UTF-8 name.
Member file(const QString& name, const QByteArray& data, Method method = Method::Deflate);
// A folder member ("name/").
Member folder(const QString& name);

// Byte-level writer: local headers, data, central directory and end record exactly as described
// by `members`, in that order. No Zip64, no data descriptors.
QByteArray build_zip(const std::vector<Member>& members);

struct LibarchiveOptions {
    bool zip64 = false;                   // force Zip64 extensions on every member
    std::optional<QByteArray> passphrase; // encrypt every file member (traditional PKWARE encryption)
};

// libarchive's own ZIP writer (stored and deflate members, folders, symbolic links, Unix modes).
QByteArray build_zip_libarchive(const std::vector<Member>& members, const LibarchiveOptions& options = {});

// Writes `members` straight to `path` with libarchive's writer, member data generated in pieces by
// `fill(member_index, offset, buffer, size)`, so archives of any size are built in flat memory.
// `sizes[i]` is the content size of member i; names are UTF-8. Returns false on failure.
using FillFunction = void (*)(std::size_t member_index, std::uint64_t offset, char* buffer, std::size_t size);
bool write_large_zip(const QString& path, const std::vector<QString>& names, const std::vector<std::uint64_t>& sizes,
                     Method method, FillFunction fill);

// CRC-32 as ZIP uses it.
std::uint32_t crc32(const QByteArray& data);

// Writes bytes to a file, creating its folders. Returns false on failure.
bool write_bytes(const QString& path, const QByteArray& bytes);

// Deterministic bytes that do not compress (a simple generator seeded by `seed`).
QByteArray noise(std::size_t size, std::uint32_t seed);

}  // namespace zip_fixture
