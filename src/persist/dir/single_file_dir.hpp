// A store directory kept inside one container file (a ".mstore" single-file
// store). Handles are light: every handle of one process on one file shares
// one `Container` (found through a process-wide registry), so they share its
// mutex, its view of the file, the writer lock and the emulated BACKUP locks.
// Across processes the container file carries an advisory lock that only the
// writer holds.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "persist/dir/single_file_entry.hpp"
#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::single_file {

class Container;

class SingleFileDir final : public dir::StoreDir {
 public:
    // The handle for the container at `path`; opens no file. A relative path is
    // made absolute here, once, for every later file access; messages show it
    // as written.
    explicit SingleFileDir(std::string_view path);
    // A handle on a given container (tests build one over a recording seam).
    explicit SingleFileDir(std::shared_ptr<Container> container);

    std::string debug() const override;
    std::string location() const override;
    std::optional<std::string> local_path() const override;
    dir::IoResult<std::optional<dir::EntryKind>> entry_kind(std::string_view name) const override;
    dir::IoResult<std::vector<dir::DirEntry>> list(std::string_view name) const override;
    dir::IoResult<std::uint64_t> file_len(std::string_view name) const override;
    dir::IoResult<std::string> read(std::string_view name, std::uint64_t limit) const override;
    dir::IoResult<std::string> read_range(std::string_view name, std::uint64_t offset,
                                          std::uint64_t len) const override;
    dir::IoResult<std::unique_ptr<dir::StoreReader>> open_read(std::string_view name) const override;
    dir::IoResult<void> create_dir_all(std::string_view name) const override;
    dir::IoResult<std::unique_ptr<dir::StoreFile>> create(std::string_view name, bool exclusive) const override;
    dir::IoResult<std::unique_ptr<dir::StoreFile>> open_write(std::string_view name,
                                                              std::uint64_t offset) const override;
    dir::IoResult<void> append(std::string_view name, std::string_view bytes) const override;
    dir::IoResult<void> write_atomic(std::string_view name, std::string_view bytes) const override;
    dir::IoResult<void> rename(std::string_view from, std::string_view to) const override;
    dir::IoResult<void> truncate(std::string_view name, std::uint64_t len) const override;
    dir::IoResult<void> remove_file(std::string_view name) const override;
    dir::IoResult<void> remove_tree(std::string_view name) const override;
    dir::IoResult<void> sync_dir(std::string_view name) const override;
    dir::IoResult<std::unique_ptr<dir::LockToken>> lock(dir::LockKind kind) const override;
    std::optional<dir::SpaceUsage> space_usage() const override;
    dir::IoResult<std::optional<dir::CompactResult>> compact() const override;
    std::optional<std::uint64_t> free_space() const override;
    dir::CheckResult check() const override;

    const std::shared_ptr<Container>& container() const noexcept { return container_; }

 private:
    std::shared_ptr<Container> container_;
};

// The registry key of a path: absolute, "." components and repeated
// separators dropped (".." and symbolic links kept); the path itself when it
// cannot be made absolute.
std::string registry_key(std::string_view path);

}  // namespace marrowvine::persist::single_file
