// One archive member as libarchive hands it on: its decoded name and landing, its method, its bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct archive;
struct archive_entry;

namespace release {

struct FileSource;

// One member as the walk hands it on.
struct Member {
    QString name;            // as recorded, decoded (UTF-8 when flagged, else code page 437)
    QStringList components;  // where it lands below the target folder (member_components)
    bool is_folder = false;  // only a name that ends in a separator makes a folder
    bool is_link = false;    // a symbolic link: its link text is the content, never a link on disk
    QByteArray link_text;
    bool executable = false;  // a recorded Unix execute bit
    quint32 mode = 0;         // the Unix mode as libarchive reads it (type and permission bits)
};

// The current file member's bytes, block by block, straight from the reader's buffers.
class MemberData {
public:
    virtual ~MemberData() = default;
    // The next block at `offset` within the member (ZIP members come as one run of bytes; a gap
    // is zeros). False at the end and on a damaged member; the walk then reports the damage.
    virtual bool next(const char*& data, qint64& size, qint64& offset) = 0;
    // True once next() has met a damaged member.
    virtual bool failed() const = 0;
};

// The current member's data of libarchive reader `a`. A CRC or size mismatch makes it failed,
// which is never something to keep.
class ArchiveData : public MemberData {
public:
    explicit ArchiveData(struct archive* a) : a_(a) {}
    bool next(const char*& data, qint64& size, qint64& offset) override;
    bool failed() const override { return failed_; }

private:
    struct archive* a_;
    bool failed_ = false;
};

enum class WalkOutcome {
    Complete,
    Cancelled,
    BadArchive,   // unreadable or damaged, or the sink failed
    Unsupported,  // a member the launcher does not take: encrypted, or an unaccepted method
};

struct WalkEnding {
    WalkOutcome outcome = WalkOutcome::Complete;
    QString text;
};

// The member at `entry`, its name decoded (UTF-8, else the local encoding) and landing by the
// host's rules.
Member member_of(struct archive_entry* entry);
QString decoded_name(struct archive_entry* entry);

// The launcher takes stored, deflate, bzip2 and LZMA members. libarchive names the current member's
// method at the end of its format name, e.g. "ZIP 2.0 (deflation)"; it decodes a few more methods
// (xz, PPMd), which are refused here like any other.
QString method_name(struct archive* a);
// The ZIP method number of an accepted method's name, else -1.
int accepted_method_number(const QString& name);
// The current member's method when the launcher refuses it; empty when it is accepted.
QString refused_method(struct archive* a);

// A failed data read is either a damaged archive (CRC, truncated member) or a member we cannot
// decode (unsupported method, corrupt compressed stream, encryption).
WalkEnding classify_data_error(struct archive* a, const QString& member);

// The stored bytes of member `index`'s name, printable ASCII as it is and every other byte as \xNN,
// for a message about a name libarchive could not decode (it hands out an empty name for one
// flagged UTF-8 that is not). Rereads `source` from its start.
QString undecodable_name(FileSource& source, qint64 index);

}  // namespace release
