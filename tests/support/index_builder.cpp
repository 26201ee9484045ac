// Update indexes for test archives, from the central directory of a ZIP built in memory.
#include "support/index_builder.h"

#include <QCryptographicHash>

#include <algorithm>
#include <stdexcept>

namespace zip_fixture {

namespace {

// Builds an update index from a ZIP's own central directory: offsets, sizes and modes come from
// the archive bytes, while content hashes come from the caller's member list. index_of finds the
// end record, walks the directory entries, then derives each member's length from where the next
// entry starts. Header fields are read through a little-endian helper whose positions count from
// the start of the archive.
quint32 le(const QByteArray& bytes, int at, int width)
{
    quint32 value = 0;
    // Goes from the highest byte down: 34 12 gives 0x12, then 0x1234.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

}  // namespace

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

release::UpdateIndex index_of(const QByteArray& zip, const std::vector<Member>& members)
{
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        throw std::runtime_error("index_of: no end record");
    const int count = static_cast<int>(le(zip, end + 10, 2));
    const qint64 directory = le(zip, end + 16, 4);
    release::UpdateIndex index;
    index.archive_size = zip.size();
    index.archive_sha256 = sha256_hex(zip);
    std::vector<qint64> starts;
    int at = static_cast<int>(directory);
    for (int i = 0; i < count; ++i) {
        const int name_length = static_cast<int>(le(zip, at + 28, 2));
        const int extra_length = static_cast<int>(le(zip, at + 30, 2));
        const int comment_length = static_cast<int>(le(zip, at + 32, 2));
        const QByteArray name = zip.mid(at + 46, name_length);
        // Directory entries are included, because they too end the range of the member before
        // them.
        starts.push_back(le(zip, at + 42, 4));
        if (!name.endsWith('/')) {
            release::IndexMember member;
            member.path = QString::fromUtf8(name);
            member.method = static_cast<int>(le(zip, at + 10, 2));
            // The upper 16 bits hold the Unix mode: 0x81A40000 gives 0x81A4, octal 100644.
            member.mode = le(zip, at + 38, 4) >> 16;
            member.offset = starts.back();
            member.size = le(zip, at + 24, 4);
            const auto source = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
            // A name missing from members leaves the hash empty.
            member.sha256 = source != members.end() ? sha256_hex(source->data) : QString();
            index.members.push_back(member);
        }
        // The fixed part is 46 bytes, so an 8-byte name with no extra field or comment advances by
        // 54.
        at += 46 + name_length + extra_length + comment_length;
    }
    std::sort(starts.begin(), starts.end());
    for (release::IndexMember& member : index.members) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), member.offset);
        // The length includes the local header. Starts 0, 120 and 300 with the directory at 450
        // give 120, 180 and 150.
        member.length = (next != starts.end() ? *next : directory) - member.offset;
    }
    std::sort(index.members.begin(), index.members.end(),
              [](const release::IndexMember& a, const release::IndexMember& b) { return a.offset < b.offset; });
    return index;
}

}  // namespace zip_fixture
