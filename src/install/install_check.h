// Which files of an installed release differ from what its update index says.
#pragma once

#include "install/file_record.h"
#include "release/update_index.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

// Where the extraction lands `member_path` below `game_dir` (release::member_components, this
// system's rules).
QString installed_path(const QString& game_dir, const QString& member_path);

// Members of `index` whose file under `game_dir` (where the extraction lands it: release::member_components)
// is missing, of another size, or of other content, in index order. A file that cannot be read,
// or a folder or link where the file belongs, counts as changed too.
// Hashes on all cores; a size that differs needs no hashing. `progress` gets bytes hashed so far
// and the total to hash, on the calling thread, a few times a second and once at the end;
// `cancelled` is looked at between blocks. After a cancel the list is incomplete: do not use it.
std::vector<std::size_t> find_changed_members(const QString& game_dir, const release::UpdateIndex& index,
        const std::atomic<bool>* cancelled = nullptr,
        const std::function<void(qint64 done, qint64 total)>& progress = {});

struct InstallationCheck {
    std::vector<std::size_t> changed;  // as find_changed_members gives them
    FileStamps intact;                 // the members found intact, as they stand now: the record to keep
    int vouched = 0;                   // how many of them `known` vouched for, unread
};
// find_changed_members, except that a file whose size and modification time are those `known`
// records is not read: it holds the content recorded there (intact when that is the member's,
// changed otherwise). `progress` then counts only the bytes still to hash.
InstallationCheck check_installation(const QString& game_dir, const release::UpdateIndex& index, const FileStamps& known,
        const std::atomic<bool>* cancelled = nullptr,
        const std::function<void(qint64 done, qint64 total)>& progress = {});

// The stamps of `index`'s members as they stand in `game_dir` right after the launcher wrote them
// all (a file of another size, or none, is left out).
FileStamps stamp_members(const QString& game_dir, const release::UpdateIndex& index);
