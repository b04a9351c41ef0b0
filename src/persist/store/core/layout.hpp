// The store's layout: numbered entry names, listings of snapshot directories,
// holders and WAL segments, safe relative names, atomic writes and directory
// syncs, leftovers of interrupted writes, new store directories and the two
// cross-process locks.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persist/persist_error.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout_names.hpp"

namespace marrowvine::persist::store {

template <class T>
using Result = std::expected<T, PersistError>;

// The commit sequence number of a 20-digit name, or none.
std::optional<std::uint64_t> parse_seq(std::string_view name);
// The 20-digit name of a commit sequence number.
std::string seq_name(std::uint64_t seq);

using Numbered = std::pair<std::uint64_t, DirPath>;

Result<std::vector<Numbered>> list_snapshot_dirs(const DirPath& store);
Result<std::vector<Numbered>> list_snapshots(const DirPath& store);
Result<std::vector<Numbered>> list_holders(const DirPath& store);
Result<std::vector<Numbered>> list_wal(const DirPath& store);

// `base` joined with `name`, or none when the name is unsafe.
std::optional<DirPath> safe_relative(const DirPath& base, std::string_view name);

Result<void> write_atomic(const DirPath& store, std::string_view name, std::string_view bytes);
Result<void> sync_dir(const DirPath& path);
// Syncs each directory that held one of the removed store-relative `names` and
// still exists (a snapshot directory kept as a holder), once; snapshots and wal
// themselves are left to the caller.
Result<void> sync_dirs_kept_after_removal(const DirPath& store, const std::vector<std::string>& names);
bool has_entries(const DirPath& path);
// Whether `path` names an entry; a look that fails is an error, never "absent",
// so that a step that depends on it is not skipped as done.
Result<bool> present(const DirPath& path);
Result<void> prepare_new_dir(const DirPath& store);
void undo_new_dir(const DirPath& store, bool existed_before);
void undo_create(const DirPath& store, bool existed_before);
Result<std::uint64_t> remove_tmp(const DirPath& store);

// The exclusive LOCK of a store, held until destroyed.
class DirLock {
 public:
    static Result<DirLock> exclusive(const DirPath& store);
    DirLock(DirLock&&) noexcept = default;
    DirLock& operator=(DirLock&&) noexcept = default;

 private:
    explicit DirLock(std::unique_ptr<dir::LockToken> token) : token_(std::move(token)) {}
    std::unique_ptr<dir::LockToken> token_;
};

// The shared BACKUP lock of a store, held until destroyed.
class BackupPin {
 public:
    static Result<BackupPin> shared(const dir::StoreDir& dir);
    BackupPin(BackupPin&&) noexcept = default;
    BackupPin& operator=(BackupPin&&) noexcept = default;

 private:
    explicit BackupPin(std::unique_ptr<dir::LockToken> token) : token_(std::move(token)) {}
    std::unique_ptr<dir::LockToken> token_;
};

}  // namespace marrowvine::persist::store
