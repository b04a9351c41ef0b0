// Copying a store's files one by one from one store directory into another,
// as a conversion between a plain directory and a single container file does.
// The identity files are not copied: the caller writes them with a new store id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"

namespace marrowvine::persist::store {

struct CopyTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Copies `dir` (below `source`) to the same relative name below `target`, in name order.
// Skips LOCK, BACKUP, top-level ".tmp" files and "tmp-" directories; appends the names of
// the top-level identity files it meets to `identity` instead of copying them.
Result<void> copy_tree(const DirPath& source, const DirPath& target, const DirPath& dir, CopyTotals& totals,
                       std::vector<std::string>& identity);

}  // namespace marrowvine::persist::store
