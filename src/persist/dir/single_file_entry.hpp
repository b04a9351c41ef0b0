// How a path is found to hold a single-file store, and the handle made for it.
// The single-file store defines both; the plain directory only asks.
#pragma once

#include <string>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::single_file {

// An existing regular file of any name does; an existing directory never does;
// a missing path does when its extension is ".mstore" in any letter case.
bool names_single_file(const std::string& path);

// The shared handle of the single-file store at `path`; opens nothing.
dir::SharedStoreDir single_file_dir_at(const std::string& path);

}  // namespace marrowvine::persist::single_file
