// Which marks a store has: from its marks file, else from the WAL's mark
// records; and bringing the marks file in line with a load at open.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/hooks.hpp"
#include "persist/store/core/loading.hpp"

namespace marrowvine::persist::store {

Result<std::vector<graph::Mark>> all_marks(const DirPath& store, std::uint64_t value_depth = 128);
Result<std::vector<graph::Mark>> list_marks(const DirPath& store, std::uint64_t value_depth = 128);
std::vector<graph::Mark> marks_up_to(const DirPath& store, std::uint64_t commit, std::uint64_t value_depth = 128);
Result<std::vector<graph::Mark>> sync_marks(const DirPath& store, const LoadedFiles& loaded, std::uint64_t value_depth,
                                            OpenReport& report);

}  // namespace marrowvine::persist::store
