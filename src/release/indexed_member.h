// Deflated members read straight from an update archive at the byte ranges its verified index gives, decoded with libdeflate.
#pragma once

#include "release/archive_member.h"
#include "release/pieces.h"
#include "release/update_index.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace release {

// Members of at most this many bytes (without a piece list) are decoded as one buffer, which is
// held with its compressed bytes: about twice this much memory for each member being read.
constexpr qint64 WHOLE_MEMBER_MAX_BYTES = 4 << 20;

// What the local header at an indexed member's offset says about where its data lies.
struct LocalHeader {
    qint64 data_offset = 0;        // first byte of the compressed data in the archive
    bool sizes_follow = false;     // general-purpose bit 3: the sizes come in a descriptor after the data
    quint32 compressed_size = 0;   // as the header records it (0xFFFFFFFF: in its Zip64 field)
};

// Reads the local header at `member.offset` of `archive` (open, seekable). Nothing, with `why` set,
// unless it is a local header of a member of the same name bytes and method, not encrypted, whose
// data starts inside the index's range.
std::optional<LocalHeader> read_local_header(QFile& archive, const IndexMember& member, QString& why);

// Whether the bytes between the end of a member's compressed data (`compressed` bytes from its
// start) and the end of the index's range are what the header promises: nothing, or a data
// descriptor (12 to 24 bytes) that records the same compressed and content sizes. `why` says what
// does not add up.
bool range_ends_with_data(QFile& archive, const IndexMember& member, const LocalHeader& header, qint64 compressed,
                          QString& why);

// A member's content as the writer takes it, checked on the way against the index: its length and
// SHA-256 (and, with pieces, each piece's SHA-256). A failure keeps its text, which error() gives.
class IndexedMemberData : public MemberData {
public:
    bool failed() const override { return !error_.isEmpty(); }
    const QString& error() const { return error_; }

protected:
    QString error_;
};

class PieceWorkspace;

// The members of one archive that its verified index lets the extraction read straight from the
// file, and the way to read each. Read-only once made: open() may be called on several threads.
class IndexedArchive {
public:
    // `lists` maps a piece list's SHA-256 (hex) to its body; a list that does not parse for its
    // member is left out (the member is then read as if it had none). `names` are the archive's
    // member names as the walk decodes them: a name that occurs more than once is never read by
    // its range, since the range names one of its members only.
    IndexedArchive(QString zip_path, const UpdateIndex& index, const QMap<QString, QByteArray>& lists,
                   const std::vector<QString>& names);

    // Members the index names and the fast path may read (deflated, a name seen once).
    std::size_t count() const { return members_.size(); }
    // Of those, members with a usable piece list.
    std::size_t with_pieces() const { return pieces_.size(); }

    // The content of `member` read at its range, or null when the walk should read it through
    // libarchive: the index does not name it, it is not deflated, a link or too large to decode
    // whole without pieces, or its local header or range does not add up. A member whose bytes
    // fail to decode or to match the index is not null: its data fails with the reason.
    // `cancelled` is looked at between pieces.
    std::unique_ptr<IndexedMemberData> open(const Member& member, const std::atomic<bool>* cancelled) const;

private:
    QString zip_path_;
    std::map<QString, IndexMember> members_;  // by name
    std::map<QString, PieceList> pieces_;     // by name
    std::shared_ptr<PieceWorkspace> workspace_;  // the buffers its members' piece decoding reuses
};

// The names of the archive's members in archive order, decoded as the walk decodes them; nothing
// when the archive cannot be read. Reads no member's data.
std::optional<std::vector<QString>> member_names_of(const QString& zip_path);

}  // namespace release
