// ZIP archives built at test time: a byte-level writer for exact headers and faults, and libarchive's writer.
#include "support/zip_builder.h"

#include "platform/thread_locale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace zip_fixture {

namespace {

// Ties the writer's release to its unique_ptr, so early returns and exceptions need no cleanup
// code.
struct WriterFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using WriterPtr = std::unique_ptr<struct archive, WriterFree>;

struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<struct archive_entry, EntryFree>;

// libarchive's write callback: `client` is the QByteArray passed to archive_write_open. Returning
// the full length tells libarchive that the whole block was taken.
la_ssize_t append_to_bytes(struct archive*, void* client, const void* buffer, size_t length)
{
    static_cast<QByteArray*>(client)->append(static_cast<const char*>(buffer), static_cast<int>(length));
    return static_cast<la_ssize_t>(length);
}

// libarchive's results are zero or negative, and worse ones are lower. Success and warnings pass;
// anything below ARCHIVE_WARN throws with the library's own message.
void check(struct archive* a, int r, const char* what)
{
    if (r < ARCHIVE_WARN) {
        const char* text = archive_error_string(a);
        throw std::runtime_error(std::string(what) + ": " + (text != nullptr ? text : "unknown"));
    }
}

// One compression filter of libarchive over the "raw" format gives the bare compressed stream.
QByteArray compress_raw(const QByteArray& data, int (*add_filter)(struct archive*))
{
    WriterPtr a(archive_write_new());
    QByteArray out;
    check(a.get(), archive_write_set_format_raw(a.get()), "raw format");
    check(a.get(), add_filter(a.get()), "filter");
    // Without this the last block is padded with zeros to the full block size, and cutting a fixed
    // trailer off the end would cut in the wrong place.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    check(a.get(), archive_write_open(a.get(), &out, nullptr, append_to_bytes, nullptr), "open");
    EntryPtr entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), "data");
    // The raw format takes just one regular file, and its name is not stored in the output.
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), data.size());
    check(a.get(), archive_write_header(a.get(), entry.get()), "header");
    if (!data.isEmpty() && archive_write_data(a.get(), data.constData(), static_cast<size_t>(data.size())) != data.size())
        throw std::runtime_error("compressing failed");
    // Closing flushes what the filter still holds, so `out` is complete only after this.
    check(a.get(), archive_write_close(a.get()), "close");
    return out;
}

QByteArray compressed(const Member& m)
{
    switch (m.method) {
    case Method::Stored:
        return m.data;
    case Method::Deflate: {
        if (m.deflated)
            return *m.deflated;
        // A gzip member without optional fields: 10 header bytes, raw deflate, 8 trailer bytes.
        const QByteArray gz = compress_raw(m.data, archive_write_add_filter_gzip);
        if (gz.size() < 18 || gz.at(3) != 0)
            throw std::runtime_error("unexpected gzip header");
        return gz.mid(10, gz.size() - 18);
    }
    case Method::Bzip2:
        return compress_raw(m.data, archive_write_add_filter_bzip2);
    case Method::Xz:
        return compress_raw(m.data, archive_write_add_filter_xz);
    case Method::Lzma: {
        // ".lzma" is 5 property bytes, an 8-byte size, then the stream; ZIP wants a 4-byte version and
        // property-size prefix, the properties, then the same stream (ended by a marker: flag bit 1).
        const QByteArray alone = compress_raw(m.data, archive_write_add_filter_lzma);
        if (alone.size() < 13)
            throw std::runtime_error("unexpected lzma header");
        QByteArray out;
        out.append(char(9)).append(char(20)).append(char(5)).append(char(0));
        out.append(alone.left(5));
        out.append(alone.mid(13));
        return out;
    }
    }
    return m.data;
}

// Writes the low byte first, as ZIP stores its numbers, and drops bits above the sixteenth.
// Through put32, 0x04034b50 becomes the bytes 50 4b 03 04.
void put16(QByteArray& out, std::uint32_t v)
{
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Describes a member to libarchive. A symlink target takes precedence over a trailing "/", and
// `unix_mode` is used for regular files only. The fixed modification time keeps the entry
// independent of the clock.
EntryPtr make_entry(const Member& m)
{
    EntryPtr entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), m.name.constData());
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    const bool is_folder = m.name.endsWith('/');
    if (m.symlink_target) {
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        archive_entry_set_symlink_utf8(entry.get(), m.symlink_target->constData());
    } else if (is_folder) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
    } else {
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The mask drops the file type bits, which are set separately above: 0100755 becomes 0755.
        archive_entry_set_perm(entry.get(), m.unix_mode ? (*m.unix_mode & 07777) : 0644);
        archive_entry_set_size(entry.get(), m.data.size());
    }
    return entry;
}

}  // namespace

Member file(const QString& name, const QByteArray& data, Method method)
{
    Member m;
    m.name = name.toUtf8();
    m.data = data;
    m.method = method;
    return m;
}

Member folder(const QString& name)
{
    Member m;
    m.name = name.toUtf8();
    if (!m.name.endsWith('/'))
        m.name.append('/');
    // Stored keeps the body at zero bytes; deflating empty input would still produce a few.
    m.method = Method::Stored;
    return m;
}

std::uint32_t crc32(const QByteArray& data)
{
    // Built once, on the first call. Each entry is the effect of eight single-bit steps on one
    // byte value, so the loop below can take a whole byte at a time.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end is part of this CRC: empty data gives 0 and
    // "123456789" gives 0xCBF43926.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Makes one pass over the members: each local header and body goes to `out`, while the matching
// directory record collects in `central`. The directory is appended once all offsets are known,
// followed by the end record.
QByteArray build_zip(const std::vector<Member>& members)
{
    QByteArray out;
    QByteArray central;
    for (const Member& m : members) {
        QByteArray body = compressed(m);
        if (m.corrupt_data) {
            // The first four bytes stay intact, so a 10-byte body is changed at positions 4 to 9
            // and a body of four bytes or fewer not at all.
            for (int i = std::min(4, int(body.size())); i < body.size(); ++i)
                body[i] = char(body.at(i) ^ 0x5a);
        }
        // Computed from the uncompressed content, so scrambling the body does not alter the
        // recorded value.
        std::uint32_t crc = crc32(m.data);
        if (m.wrong_crc)
            crc += 1;
        std::uint16_t flags = 0;
        if (m.encrypted_flag)
            flags |= 0x0001;
        if (m.method == Method::Lzma)
            flags |= 0x0002;
        if (m.utf8_flag)
            flags |= 0x0800;
        const std::uint16_t method = m.method_id ? *m.method_id : static_cast<std::uint16_t>(m.method);
        // The version a reader needs, times ten: 63 stands for 6.3, 46 for 4.6 and 20 for 2.0.
        const std::uint16_t needed = m.method == Method::Lzma ? 63 : (m.method == Method::Bzip2 ? 46 : 20);
        // Taken before the local header is written, because the directory record must point at the
        // header's first byte.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());

        // These fields have the same layout in the local header and the directory record. Writing
        // both from one place keeps them in agreement, faults included.
        auto common = [&](QByteArray& header) {
            put16(header, needed);
            put16(header, flags);
            put16(header, method);
            put16(header, 0);       // time 00:00:00
            // The day is in the low five bits, the month in the next four and the years since 1980
            // above: 1 << 5 | 1 is 0x21.
            put16(header, 0x21);    // date 1980-01-01
            put32(header, crc);
            put32(header, static_cast<std::uint32_t>(body.size()));
            put32(header, static_cast<std::uint32_t>(m.data.size()));
            put16(header, static_cast<std::uint32_t>(m.name.size()));
            put16(header, 0);       // extra field length
        };

        put32(out, 0x04034b50);
        common(out);
        out.append(m.name);
        out.append(body);

        put32(central, 0x02014b50);
        // The high byte is the host and the low byte the version. A reader looks at the host to
        // tell whether the external attributes hold a Unix mode.
        put16(central, m.unix_mode ? (3u << 8 | 20) : 20);  // host Unix or MS-DOS, version 2.0
        common(central);
        put16(central, 0);  // comment length
        put16(central, 0);  // disk number
        put16(central, 0);  // internal attributes
        // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4, which gives 0x81A40000.
        std::uint32_t external = m.unix_mode ? (*m.unix_mode << 16) : 0;
        // 0x10 is the MS-DOS directory attribute, in the low half and so clear of the Unix mode.
        if (m.name.endsWith('/'))
            external |= 0x10;
        put32(central, external);
        put32(central, offset);
        central.append(m.name);
    }
    // Must be read before the directory is appended, as it is the position where the directory
    // starts.
    const std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice, for this disk and for the whole archive. Both fields have 16
    // bits, so 65535 members is the most they can express.
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

QByteArray build_zip_libarchive(const std::vector<Member>& members, const LibarchiveOptions& options)
{
    // The writer converts names through the character-type locale, which must be UTF-8.
    const platform::ScopedUtf8Ctype utf8;
    WriterPtr a(archive_write_new());
    QByteArray out;
    check(a.get(), archive_write_set_format_zip(a.get()), "zip format");
    if (options.zip64)
        check(a.get(), archive_write_set_format_option(a.get(), "zip", "zip64", "1"), "zip64");
    if (options.passphrase) {
        // Encryption and passphrase are set before the first header, so they apply from the first
        // member on.
        check(a.get(), archive_write_set_format_option(a.get(), "zip", "encryption", "zipcrypt"), "encryption");
        check(a.get(), archive_write_set_passphrase(a.get(), options.passphrase->constData()), "passphrase");
    }
    archive_write_set_bytes_in_last_block(a.get(), 1);
    check(a.get(), archive_write_open(a.get(), &out, nullptr, append_to_bytes, nullptr), "open");
    for (const Member& m : members) {
        // Set anew for each member, ahead of its header, so stored and deflated members can be
        // mixed. Any method other than Stored is written as deflate here.
        check(a.get(),
              m.method == Method::Stored ? archive_write_zip_set_compression_store(a.get())
                                         : archive_write_zip_set_compression_deflate(a.get()),
              "compression");
        EntryPtr entry = make_entry(m);
        check(a.get(), archive_write_header(a.get(), entry.get()), "header");
        // Only regular files get content; data given for a folder or symbolic link is left out.
        if (!m.data.isEmpty() && archive_entry_filetype(entry.get()) == AE_IFREG
            && archive_write_data(a.get(), m.data.constData(), static_cast<size_t>(m.data.size())) != m.data.size())
            throw std::runtime_error("writing member data failed");
    }
    check(a.get(), archive_write_close(a.get()), "close");
    return out;
}

// The two lists run in parallel, so `sizes` needs an entry for each name. A failure partway
// returns false and leaves whatever has been written at `path`.
bool write_large_zip(const QString& path, const std::vector<QString>& names, const std::vector<std::uint64_t>& sizes,
                     Method method, FillFunction fill)
{
    const platform::ScopedUtf8Ctype utf8;
    WriterPtr a(archive_write_new());
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK)
        return false;
    archive_write_set_format_option(a.get(), "zip", "compression", method == Method::Stored ? "store" : "deflate");
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    std::vector<char> buffer(1 << 20);
    for (std::size_t i = 0; i < names.size(); ++i) {
        Member m;
        m.name = names[i].toUtf8();
        EntryPtr entry = make_entry(m);
        // Replaces the size of 0 that make_entry took from the empty data; the header must
        // announce the real length before the pieces follow.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(sizes[i]));
        if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN)
            return false;
        for (std::uint64_t done = 0; done < sizes[i];) {
            // With the 1 MiB buffer, a member of 2.5 MiB is written as 1, 1 and 0.5 MiB. `done`
            // restarts at 0 for each member, so `fill` sees offsets within the member, not the
            // archive.
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), sizes[i] - done));
            fill(i, done, buffer.data(), piece);
            if (archive_write_data(a.get(), buffer.data(), piece) != static_cast<la_ssize_t>(piece))
                return false;
            done += piece;
        }
    }
    // Closing writes the central directory, so its result decides whether the archive is complete.
    return archive_write_close(a.get()) == ARCHIVE_OK;
}

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as failure, so true means that write() accepted every byte.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray noise(std::size_t size, std::uint32_t seed)
{
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    // The shifts and XORs below turn zero into zero forever, so a seed of 0 is replaced by a fixed
    // nonzero one. Equal seeds give equal bytes.
    std::uint32_t x = seed != 0 ? seed : 0x9e3779b9u;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each step yields one output byte, the top eight bits of the 32-bit state.
        out[static_cast<int>(i)] = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace zip_fixture
