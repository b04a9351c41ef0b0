// Backups of a store: full copies of a consistent cut, increments that add only
// what is new, their undo, the recovery and restore of a backup directory, and
// the backup of the graph held in memory after damage was found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/journal/journal.hpp"
#include "persist/store/backup/backup_check.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::store {

// The journal's durable end when the backup starts.
struct DurablePosition {
    std::uint64_t segment = 0;  // first commit of the segment holding the last durable record
    std::uint64_t length = 0;   // durable bytes of that segment
    std::uint64_t commit = 0;   // the last durable commit
    friend bool operator==(const DurablePosition&, const DurablePosition&) = default;
    static DurablePosition of(const journal::DurableEnd::Value& end) { return {end.segment, end.position, end.commit}; }
};

struct BackupReport {
    std::uint64_t commit_seq = 0;
    std::uint64_t bytes = 0;
    bool incremental = false;
    bool from_memory = false;
    std::uint64_t previous_commit_seq = 0;
    std::vector<std::uint64_t> snapshots_copied;
    std::vector<std::uint64_t> segments_copied;
    std::uint64_t tail_bytes = 0;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::uint64_t newest_snapshot = 0;
    std::int64_t taken_at = 0;
    bool lineage_changed = false;
};

inline constexpr char kIncrementOp[] = "backup_increment";

namespace backup {

// The copy buffer of a backup's files.
inline constexpr std::size_t kCopyBufferBytes = 1048576;

// Copies exactly `len` bytes of `source` into `out`; a source that ends first is refused.
Result<void> copy_exact(const DirPath& source, std::uint64_t len, dir::StoreFile& out);

}  // namespace backup

namespace backup {

// Every backup taken from a store's files: a full backup into an empty or missing
// directory, an increment into an existing backup of the store.
Result<BackupReport> backup_into(const DirPath& store, std::optional<DurablePosition> durable, const DirPath& target,
                                 bool full);
Result<BackupReport> increment(const DirPath& store, std::optional<DurablePosition> durable, const DirPath& target);
// The backup directory an increment goes into: locked, an interrupted increment in it finished
// or undone, and its identity read and checked to be a backup's.
struct IncrementTarget {
    DirLock lock;
    GraphFile identity;
};
Result<IncrementTarget> lock_increment_target(const DirPath& target);

// A relative name read from an INTENT as a path below the directory.
Result<DirPath> intent_path(const DirPath& dir, std::string_view name);
// Finishes or undoes the increment the INTENT describes; the INTENT is gone on success.
Result<void> undo_increment(const DirPath& dir, const Intent& intent);
// A failing increment's own rollback; its failure is only emitted as an event.
void roll_back_increment(const DirPath& dir, const Intent& intent, const GraphFile& before);

// Completes a pending INTENT of a backup directory; the name of its operation, or none.
Result<std::optional<std::string>> recover_interrupted(const DirPath& dir);
// Makes the backup in `dir` the live store in place; the removed marker.
Result<BackupMarker> restore(const DirPath& dir);
PersistError not_a_backup(const DirPath& dir, std::string_view operation);

Result<void> check_same_store(const GraphFile& backup, const GraphFile& store, const DirPath& target);
// Makes a new backup directory's own entry durable in its parent directory (skipped for a
// parent this process may not read).
Result<void> sync_parent_of(const DirPath& target);
// Microseconds since the Unix epoch, saturating.
std::int64_t now();

}  // namespace backup

namespace from_memory {

// Writes the graph in memory (held unchanged by the caller) into a backup directory.
Result<BackupReport> backup_from_memory(const DirPath& store, const graph::TraversalGraph& graph,
                                        const GraphFile& identity, const snapshot::WriteOptions& options,
                                        const DirPath& target, bool full);

}  // namespace from_memory
}  // namespace marrowvine::persist::store
