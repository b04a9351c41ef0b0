// The store's errors: the constructors of the store kinds of PersistError, the
// details of damage that stopped a backup, and the messages and help texts of
// the store kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persist/dir/store_dir.hpp"
#include "persist/persist_error.hpp"

namespace marrowvine::persist {

// Why a store operation was refused; picks the help of a Store error.
enum class StoreFailure : std::uint8_t {
    Closed,
    LockPoisoned,
    NameTaken,
    NameTooLong,
    SnapshotExists,
    NoSnapshot,
    BackupRunning,
    PruneRunning,
    NothingAfterTarget,
    UnknownAtticEntry,
    AtticLineageChanged,
    ChangedSinceRollback,
    AtticBaseMissing,
    NotABackup,
    KeptSnapshotDamaged,
    CopyDoesNotVerify,
    ChangedConcurrently,
    JournalSyncFailed,
    MissingCapability,
    ReloadFailed,
    Stopped,
    TargetInsideStore,
};

// The bare variant names: "Closed", "LockPoisoned", ...
std::string_view debug_name(StoreFailure cause);

}  // namespace marrowvine::persist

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

// The store's part of a store kind of PersistError; the error's `what` and `reason` hold the
// operation (Store) or who found the damage (DamageFound), and the reason text.
struct StoreError final : StoreDetails {
    std::string path;         // the store's display path
    std::uint64_t count = 0;  // Maintenance: damaged items; DamageFound: problems; IsBackup: its commit
    StoreFailure cause = StoreFailure::Closed;  // Store
    std::optional<BackupDamage> damage;         // BackupDamaged

    std::string message(const PersistError& e) const override;
    std::optional<std::string> help(const PersistError& e) const override;
    std::string debug(const PersistError& e) const override;
};

// The store's part of `e`; none for the format and journal kinds.
const StoreError* store_error_of(const PersistError& e);
// The cause of a refused store operation (PersistError::Kind::Store); none for any other error.
std::optional<StoreFailure> store_failure(const PersistError& e);

// "I/O error while {activity}: {error}", keeping the error's kind.
PersistError io_error(std::string_view activity, const dir::IoError& error);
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

// "Error: {message}", a "Caused by: " line per cause, then "Help: " and the help's lines.
std::string diagnostic_text(const PersistError& e);

}  // namespace marrowvine::persist::store
