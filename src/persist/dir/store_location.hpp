// Choosing the store directory for a path: a single-file store or a plain
// directory, decided from the path alone.
#pragma once

#include <string>
#include <string_view>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::dir {

// Never fails; nothing is created, opened or locked. A plain directory keeps
// the path as written for its messages.
SharedStoreDir store_dir_at(std::string_view path);

// Anything that designates a store becomes a shared StoreDir.
inline SharedStoreDir into_store_dir(std::string_view path) { return store_dir_at(path); }
inline SharedStoreDir into_store_dir(const std::string& path) { return store_dir_at(path); }
inline SharedStoreDir into_store_dir(SharedStoreDir dir) { return dir; }

}  // namespace marrowvine::persist::dir
