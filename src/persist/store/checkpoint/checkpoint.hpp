// Checkpoints of an open store: the state at one commit written as a snapshot
// directory and recorded in the WAL, run by explicit calls, by the store's
// checkpoint thread and at close, never two at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "graph/shared/graph.hpp"
#include "persist/store/core/options.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_hooks.hpp"
#include "persist/store/wal/graph_slot.hpp"
#include "persist/store/wal/live.hpp"
#include "persist/store/wal/segments.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::store {

struct CheckpointStatistics {
    std::uint64_t values[6] = {0, 0, 0, 0, 0, 0};
};

struct CheckpointReport {
    SnapshotInfo snapshot;
    CheckpointStatistics statistics;
    bool written = false;
    bool merged = false;
};

// Writes a full snapshot of `graph` at `commit_seq` as a new snapshot directory
// of the store (begun, written, finished) and gives its listing.
using SnapshotDirWriter =
    std::function<Result<SnapshotInfo>(const DirPath& store, const graph::TraversalGraph& graph,
                                       std::uint64_t commit_seq, const snapshot::WriteOptions& options)>;

// The part of an open store that its checkpoint thread shares.
struct Shared {
    Shared(DirPath dir, StoreOptions options, wal::StoreGraphRef graph, std::shared_ptr<SharedGraphFile> identity,
           std::shared_ptr<wal::WalShared> wal);

    // Returns the existing snapshot at the durable commit, or writes one and records it in the WAL.
    Result<CheckpointReport> checkpoint(const std::optional<std::string>& name, bool sync);
    Result<CheckpointReport> checkpoint_from_graph(const snapshot::WriteOptions& options, const std::string& name);
    void report_damage(const std::string& found_by, std::vector<VerifyProblem> problems) {
        damage.report_damage(found_by, std::move(problems));
    }
    void report_checkpoint_damage(const PersistError& error) { damage.report_checkpoint_damage(error); }

    DirPath dir;
    StoreOptions options;
    wal::StoreGraphRef graph;
    wal::JournalCell cell;
    std::shared_ptr<SharedGraphFile> identity;
    std::shared_ptr<wal::WalShared> wal;
    std::mutex operation_lock;
    std::mutex status_mutex;
    std::optional<std::string> auto_status;
    std::uint32_t chunk_bytes = 1048576;
    std::atomic<bool> stop{false};
    DamageState damage;
    SnapshotDirWriter write_snapshot_dir;
    // The merge path; empty: the loaded graph is always encoded.
    std::function<std::optional<Result<CheckpointReport>>(Shared&, const snapshot::WriteOptions&)> merge;
};

snapshot::WriteOptions checkpoint_write_options(const Shared& shared, std::uint32_t chunk_bytes,
                                                const std::string& name);
// The thread "marrowvine-checkpoint", or none when it cannot be started.
std::optional<std::thread> spawn_checkpoint_thread(std::shared_ptr<Shared> shared);
// Microseconds since the Unix epoch: 0 before it, saturating.
std::int64_t now();
std::int64_t micros_since_epoch(std::int64_t seconds, std::int64_t nanos);

}  // namespace marrowvine::persist::store
