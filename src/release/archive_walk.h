// The walk through an update archive that both the launcher's extraction and the publisher's check run.
#pragma once

#include "release/archive_member.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace release {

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

// Reads the ZIP archive at `zip_path` member by member into `sink`: the accepted methods (stored,
// deflate, bzip2, LZMA), name decoding and landing rules are the launcher's. `progress` gets the
// percentage of members done after each one, in archive order; `cancelled` is looked at before
// each member. A sink that takes members concurrently is fed by one reader per core (at least two,
// at most four): the outcome (what lands, which failure is reported, the progress) stays the one of
// a single reader, members after a failure or a cancel are left out and the first failure in
// archive order is the one reported.
WalkEnding walk_archive(const QString& zip_path, MemberSink& sink, const std::atomic<bool>* cancelled = nullptr,
                        const std::function<void(int percent)>& progress = {});

// The bytes the archive's members unpack to, by the sizes its central directory records; nothing
// when the archive cannot be read. Reads no member's data.
std::optional<qint64> unpacked_size_of(const QString& zip_path);

}  // namespace release
