// Which members of a release differ from what is installed in the game directory.
#pragma once

#include "release/update_index.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace release {

// Members of `index` whose file under `game_dir` (where the extraction lands it) is missing, of
// another size, or of other content. `progress` gets bytes hashed so far and the total to hash;
// `cancelled` is looked at between blocks.
std::vector<std::size_t> find_changed_members(const QString& game_dir, const UpdateIndex& index,
        const std::atomic<bool>* cancelled = nullptr,
        const std::function<void(qint64 done, qint64 total)>& progress = {});

}  // namespace release
