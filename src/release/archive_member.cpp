// Decoding one archive member: its name, landing, mode and method, and the blocks of its data.
#include "release/archive_member.h"

#include "platform/platform.h"
#include "release/archive_reader.h"
#include "release/names.h"

#include <QMap>

#include <archive.h>
#include <archive_entry.h>

namespace release {

// False means either the end of the member's data or an error, so a caller has to look at failed_
// after the loop to tell them apart. The outputs are written only when it returns true, and `data`
// points into libarchive's own buffer, good until the next read on the archive.
bool ArchiveData::next(const char*& data, qint64& size, qint64& offset)
{
    const void* block = nullptr;
    size_t got = 0;
    la_int64_t at = 0;
    const int r = archive_read_data_block(a_, &block, &got, &at);
    if (r == ARCHIVE_EOF)
        return false;
    // A warning counts as a failure too: only ARCHIVE_OK hands out a block.
    if (r != ARCHIVE_OK) {
        failed_ = true;
        return false;
    }
    data = static_cast<const char*>(block);
    size = static_cast<qint64>(got);
    offset = static_cast<qint64>(at);
    return true;
}

QString decoded_name(struct archive_entry* entry)
{
    // libarchive gives null when it cannot convert the name to UTF-8; the raw name is then read in
    // the local encoding, and an entry without either gets an empty name.
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* native = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(native);
    return {};
}

Member member_of(struct archive_entry* entry)
{
    Member member;
    member.name = decoded_name(entry);
    member.components = member_components(member.name, platform::is_windows);
    // Either slash at the end marks a folder, on every platform.
    member.is_folder = member.name.endsWith(QLatin1Char('/')) || member.name.endsWith(QLatin1Char('\\'));
    member.is_link = archive_entry_filetype(entry) == AE_IFLNK;
    if (member.is_link) {
        const char* link = archive_entry_symlink_utf8(entry);
        if (link == nullptr)
            link = archive_entry_symlink(entry);
        member.link_text = link != nullptr ? QByteArray(link) : QByteArray();
    }
    // Members made on Windows carry no Unix mode; libarchive then reports 0664 (0444 when
    // read-only), never an execute bit.
    member.executable = (archive_entry_perm(entry) & 0111) != 0;
    member.mode = archive_entry_mode(entry);
    return member;
}

QString method_name(struct archive* a)
{
    const QString format = QString::fromUtf8(archive_format_name(a));
    const int open = format.lastIndexOf(QLatin1Char('('));
    if (open < 0 || !format.endsWith(QLatin1Char(')')))
        return {};
    // "ZIP 2.0 (deflation)" has 19 characters and its bracket at 8, so mid(9, 9) gives
    // "deflation".
    return format.mid(open + 1, format.size() - open - 2);
}

int accepted_method_number(const QString& name)
{
    static const QMap<QString, int> accepted = {
        {"uncompressed", 0}, {"deflation", 8}, {"bzip", 12}, {"bzip2", 12}, {"lzma", 14}};
    // Test the result with >= 0, since 0 is itself an accepted method.
    return accepted.value(name, -1);
}

// An empty result means the method is accepted or could not be read from the format name.
QString refused_method(struct archive* a)
{
    const QString method = method_name(a);
    return method.isEmpty() || accepted_method_number(method) >= 0 ? QString() : method;
}

WalkEnding classify_data_error(struct archive* a, const QString& member)
{
    const QString text = archive_error_text(a);
    // "CRC" counts anywhere in the text, "Truncated" only at its start; any other error is
    // reported as unsupported.
    const bool damaged_structure = text.contains(QLatin1String("CRC"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("Truncated"), Qt::CaseInsensitive);
    const QString described = QStringLiteral("%1 (member '%2')").arg(text, member);
    return {damaged_structure ? WalkOutcome::BadArchive : WalkOutcome::Unsupported, described};
}

namespace {

// The streaming reader knows where each local header starts; the name follows its 30 fixed bytes,
// its length at offset 26.
QByteArray stored_member_name(FileSource& source, qint64 index)
{
    QString error;
    ArchivePtr a = open_reader(source, error, true);
    struct archive_entry* entry = nullptr;
    for (qint64 i = 0; a && i <= index; ++i) {
        const int r = archive_read_next_header(a.get(), &entry);
        // A warning must not stop the walk, because libarchive warns about the very names it
        // cannot convert.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return {};
    }
    // `index` counts from zero, so the last header read is the wanted member's. The seek moves the
    // position of the shared source file.
    if (!a || !source.file.seek(archive_read_header_position(a.get())))
        return {};
    const QByteArray header = source.file.read(30);
    if (header.size() != 30 || !header.startsWith(QByteArray("PK\x03\x04", 4)))
        return {};
    // Little-endian: bytes 2C 01 give 44 + 256 = 300. Without the unsigned casts, bytes from 80 up
    // could turn negative.
    const int length = static_cast<unsigned char>(header[26]) | (static_cast<unsigned char>(header[27]) << 8);
    return source.file.read(length);
}

}  // namespace

// Works from the name's raw bytes in the archive, not from libarchive's decoded text.
QString undecodable_name(FileSource& source, qint64 index)
{
    return escaped_name(stored_member_name(source, index));
}

}  // namespace release
