// The store's errors: the constructors of the store kinds of PersistError, the
// details of damage that stopped a backup, and the messages and help texts of
// every kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persist/dir/store_dir.hpp"
#include "persist/persist_error.hpp"

namespace marrowvine::persist::store {

// One problem found by a verification or a backup's checks.
struct VerifyProblem {
  std::string path;  // relative to the directory checked, or a fixed name
  std::optional<std::uint64_t> offset;
  std::string reason;
  friend bool operator==(const VerifyProblem&, const VerifyProblem&) = default;
  // "VerifyProblem { path: \"..\", offset: Some(..), reason: \"..\" }".
  std::string debug() const;
};

enum class DamageSide : std::uint8_t { Store = 0, Backup = 1 };
// "Store" or "Backup".
std::string_view debug_name(DamageSide side);

struct BackupDamage {
  DamageSide side = DamageSide::Store;
  std::string store;
  std::string backup;
  std::vector<VerifyProblem> problems;
  bool from_memory = false;
  std::string display() const;
  std::string help() const;
  // "BackupDamage { side: Store, store: \"..\", backup: \"..\", problems: [..], from_memory: false }".
  std::string debug() const;
};

// "I/O error while {activity}: {error}", keeping the error's kind.
PersistError io_error(std::string_view activity, const dir::IoError& error);
PersistError memory_budget(std::uint64_t needed, std::uint64_t limit);
PersistError locked(std::string path);
PersistError not_a_store(std::string path, std::string reason);
PersistError directory_not_empty(std::string path);
PersistError older_format(std::string path, std::uint64_t found, std::uint64_t supported);
// "Cannot {operation}: {reason}"; the cause picks the help.
PersistError store_refused(std::string_view operation, StoreFailure cause, std::string reason);
PersistError maintenance(std::string path, std::uint64_t damage);
PersistError read_only(std::string path, std::string reason);
PersistError is_backup(std::string path, std::uint64_t commit_seq);
PersistError backup_refused(std::string reason);
PersistError backup_damaged(BackupDamage damage);
PersistError damage_found(std::string path, std::string found_by, std::uint64_t problems);
// A lock of the open store was poisoned by a thread that failed while holding it.
PersistError lock_poisoned(std::string_view operation);

// The message line of the store kinds (PersistError::display uses it).
std::string store_message(const PersistError& e);

// "Error: {message}", a "Caused by: " line per cause, then "Help: " and the help's lines.
std::string diagnostic_text(const PersistError& e);

}  // namespace marrowvine::persist::store
