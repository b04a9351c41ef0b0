/*
 * Gives a path to the single-file store when names_single_file claims it, and otherwise moves the
 * copied text into a new FsDir.
 */
#include "persist/dir/store_location.hpp"

#include <memory>

#include "persist/dir/fs_dir.hpp"
#include "persist/dir/single_file_entry.hpp"

namespace marrowvine::persist::dir {

SharedStoreDir store_dir_at(std::string_view path) {
    std::string text(path);
    if (single_file::names_single_file(text)) return single_file::single_file_dir_at(text);
    return std::make_shared<const FsDir>(std::move(text));
}

}  // namespace marrowvine::persist::dir
