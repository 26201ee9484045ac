// The walk through an update archive that both the launcher's extraction and the publisher's check run.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct archive;

namespace release {

// The next decoded block of libarchive reader `a`'s current member. False at the member's end; false
// with `failed` set on a damaged member (a CRC or size mismatch), which is never something to keep.
bool next_archive_block(struct archive* a, const char*& data, qint64& size, qint64& offset, bool& failed);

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

// A file member written where it does not count yet. The walk puts such members in place in
// archive order, whichever reader wrote them, so what lands is what one reader would have left.
class StagedFile {
public:
    // Removes what was written unless commit() succeeded.
    virtual ~StagedFile() = default;
    // Puts the member in place. An error text, or empty.
    virtual QString commit() = 0;
};

// Where the walk puts what it reads. A returned text is a failure of the sink (a disk error).
class MemberSink {
public:
    virtual ~MemberSink() = default;
    virtual QString add_folder(const Member& member) = 0;
    // Must read `data` to its end (or until next() fails).
    virtual QString add_file(const Member& member, MemberData& data) = 0;

    // A sink that takes members on several threads at once (add_folder and stage_file are then
    // called concurrently) says so; the walk then decodes with several readers.
    virtual bool takes_members_concurrently() const { return false; }
    // Like add_file, but may leave the member in `staged` for the walk to commit in order. By
    // default the member is added at once and nothing is left to commit.
    virtual QString stage_file(const Member& member, MemberData& data, std::unique_ptr<StagedFile>& staged)
    {
        staged.reset();
        return add_file(member, data);
    }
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

// Reads the ZIP archive at `zip_path` member by member into `sink`: the accepted methods (stored,
// deflate, bzip2, LZMA), name decoding and landing rules are the launcher's. `progress` gets the
// percentage of members done after each one, in archive order; `cancelled` is looked at before
// each member. A sink that takes members concurrently is fed by one reader per core (at least two,
// at most four): the outcome (what lands, which failure is reported, the progress) stays the one of
// a single reader, members after a failure or a cancel are left out and the first failure in
// archive order is the one reported.
WalkEnding walk_archive(const QString& zip_path, MemberSink& sink, const std::atomic<bool>* cancelled = nullptr,
                        const std::function<void(int percent)>& progress = {});

// One member as the archive stores it, read front to back: where its record lies and what it holds.
struct StoredMember {
    Member member;       // its mode is libarchive's default: local headers carry none (walk_archive reads it)
    int method = -1;     // ZIP compression method number; -1 for one the launcher does not take
    qint64 offset = 0;   // first byte of its local header
    qint64 length = 0;   // local header, data and data descriptor: up to the next record
    qint64 size = 0;     // content bytes (a link's content is its link text)
    QString sha256;      // of the content; empty for a folder
};

struct StoredListing {
    QString error;  // empty when every member read cleanly
    std::vector<StoredMember> members;
};

// Lists every member of the ZIP archive at `zip_path` with its byte range and content digest, as the
// streaming reader meets them (the order of their local headers). For checking what an update
// index says; it extracts nothing.
StoredListing list_stored_members(const QString& zip_path);

// The bytes the archive's members unpack to, by the sizes its central directory records; nothing
// when the archive cannot be read. Reads no member's data.
std::optional<qint64> unpacked_size_of(const QString& zip_path);

}  // namespace release
