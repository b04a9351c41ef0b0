// Copying a closed store into a new place (a plain directory or one container
// file) byte for byte, under a store id of its own, verified before success.
#pragma once

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/tree_copy.hpp"

namespace marrowvine::persist::store {

Result<CopyTotals> convert_store(const DirPath& source, const DirPath& target);

}  // namespace marrowvine::persist::store
