// The plain-directory store: every store name is a file or directory below one
// root directory. Durability comes from tmp + fsync + rename + directory sync,
// exclusion between processes from flock(2) on "LOCK" and "BACKUP".
#pragma once

#include <string>

#include "persist/dir/fs_ops.hpp"
#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::dir {

class FsDir final : public StoreDir {
 public:
    // Touches nothing on disk; the root need not exist. A relative root is
    // resolved against the current directory here, once, so that a later change
    // of the current directory cannot send the store's files elsewhere; messages
    // keep showing `root` as written. `ops` must outlive the object.
    explicit FsDir(std::string root, const FsOps& ops = FsOps::real());

    // The root exactly as the caller wrote it.
    const std::string& root() const { return root_; }
    // "LOCK" for the writer, "BACKUP" for both backup kinds.
    static const char* lock_file(LockKind kind);

    std::string debug() const override;
    std::string location() const override { return root_; }
    std::optional<std::string> local_path() const override { return resolved_; }
    IoResult<std::optional<EntryKind>> entry_kind(std::string_view name) const override;
    IoResult<std::vector<DirEntry>> list(std::string_view name) const override;
    IoResult<std::uint64_t> file_len(std::string_view name) const override;
    IoResult<std::string> read(std::string_view name, std::uint64_t limit) const override;
    IoResult<std::string> read_range(std::string_view name, std::uint64_t offset, std::uint64_t len) const override;
    IoResult<std::unique_ptr<StoreReader>> open_read(std::string_view name) const override;
    IoResult<void> create_dir_all(std::string_view name) const override;
    IoResult<std::unique_ptr<StoreFile>> create(std::string_view name, bool exclusive) const override;
    IoResult<std::unique_ptr<StoreFile>> open_write(std::string_view name, std::uint64_t offset) const override;
    IoResult<void> append(std::string_view name, std::string_view bytes) const override;
    IoResult<void> write_atomic(std::string_view name, std::string_view bytes) const override;
    IoResult<void> rename(std::string_view from, std::string_view to) const override;
    IoResult<void> truncate(std::string_view name, std::uint64_t len) const override;
    IoResult<void> remove_file(std::string_view name) const override;
    IoResult<void> remove_tree(std::string_view name) const override;
    IoResult<void> sync_dir(std::string_view name) const override;
    IoResult<void> sync_root_entry() const override;
    IoResult<std::unique_ptr<LockToken>> lock(LockKind kind) const override;
    CheckResult check() const override { return {}; }

 private:
    std::string full_path(std::string_view name) const;
    IoResult<void> move_by_copy(std::string_view from, std::string_view to) const;

    std::string root_;
    std::string resolved_;
    const FsOps& ops_;
};

// File-system paths, not store names.
// Removes a file, a symbolic link (not what it points to) or a directory tree.
IoResult<void> remove_all(const FsOps& ops, const std::string& path);
// Copies a file (content and permission bits) or a directory tree, syncing
// what it creates; an existing target directory is an error.
IoResult<void> copy_all(const FsOps& ops, const std::string& from, const std::string& to);
// Syncs the directory that holds `path`; nothing when it has no parent.
IoResult<void> sync_parent(const FsOps& ops, const std::string& path);

}  // namespace marrowvine::persist::dir
