// Members cut out of a release archive by byte range, decoded without the rest of the archive.
#pragma once

#include "release/archive_member.h"
#include "release/update_index.h"

#include <QIODevice>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace release {

// Takes one wanted member: its index entry, the member as the extraction lands it (name, place and
// execute bit from the index, since local headers carry no mode) and its bytes. A returned text is
// a failure of the taker (a disk error, content that differs from the index).
using RunMemberTaker = std::function<QString(const IndexMember& wanted, const Member& member, MemberData& data)>;

// Reads the file `run_path`, which holds the archive's bytes from `run_offset` on. Each member of
// `wanted` (all inside the run) is decoded alone: its byte range followed by an empty end record,
// read by libarchive's streaming reader, which needs no central directory. What lies between
// wanted members is never read. A range that holds no record, or one named otherwise, makes a
// BadArchive ending: the archive is not the one the index describes. `cancelled` is looked at
// before each member.
WalkEnding walk_member_run(const QString& run_path, qint64 run_offset, const std::vector<const IndexMember*>& wanted,
                           const RunMemberTaker& take, const std::atomic<bool>* cancelled = nullptr);
// The same from `run`, an open device that can seek (the run's file, or its bytes held in memory).
WalkEnding walk_member_run(QIODevice& run, qint64 run_offset, const std::vector<const IndexMember*>& wanted,
                           const RunMemberTaker& take, const std::atomic<bool>* cancelled = nullptr);

}  // namespace release
