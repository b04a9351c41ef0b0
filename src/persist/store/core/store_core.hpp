// An open store: the writer lock, the decoded GRAPH, the live graph and its
// journal slot, the damage state, the checkpoint thread and the report of what
// the open did. `Shared` (checkpoint.hpp) is the part the checkpoint thread
// holds too.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graph/hooks.hpp"
#include "graph/shared/graph.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/persist_error.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/checkpoint/compaction.hpp"
#include "persist/store/checkpoint/snapshot_write.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/options.hpp"
#include "persist/store/prune/prune.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/verify/damage_report.hpp"
#include "persist/store/verify/verify.hpp"
#include "persist/store/wal/graph_slot.hpp"
#include "persist/store/wal/live.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::store {

struct BackupReport;
struct DurablePosition;

// One damaged item found at open.
struct Damage {
    std::string location;
    std::optional<std::uint64_t> offset;
    std::string reason;
};

// What a store opened in maintenance mode found.
struct MaintenanceState {
    std::optional<std::uint64_t> snapshot_commit_seq;
    std::vector<Damage> damaged;
    std::vector<std::string> notes;
    std::uint64_t commit_seq = 0;
    // The salvage's report the state was made from.
    std::optional<damage::DamageReport> report;
    // The report as text, for the binding's `maintenance` property.
    std::string text() const;
};

class StoreCore {
 public:
    ~StoreCore();
    StoreCore(const StoreCore&) = delete;
    StoreCore& operator=(const StoreCore&) = delete;

    // Opens a store read-write, running its recovery; or in maintenance or read-only mode. `maker`
    // makes the graph the store loads into.
    static Result<std::unique_ptr<StoreCore>> open_at(DirPath dir, StoreOptions options,
                                                      const wal::GraphMaker& maker = wal::TraversalGraphs{});
    // A backup directory in place: read-only, no lock, nothing written.
    static Result<std::unique_ptr<StoreCore>> open_backup_at(DirPath dir, StoreOptions options,
                                                             const wal::GraphMaker& maker = wal::TraversalGraphs{});
    static Result<wal::LoadPlan> load_plan_at(const DirPath& dir, journal::RecoveryTarget target,
                                              const StoreOptions& options);
    static Result<journal::Recovered> load_at(const DirPath& dir, journal::RecoveryTarget target,
                                              const StoreOptions& options);
    // Turns an empty or missing directory into a closed store holding `graph`.
    static Result<void> create_lineage(const DirPath& root, const graph::TraversalGraph& graph,
                                       std::vector<LineageEntry> lineage, snapshot::WriteOptions write_options,
                                       const StoreOptions& options);

    // Refuses a write for `activity` when the store cannot take one.
    Result<void> writable(std::string_view activity) const;
    // Reloads the live graph from the store's files through the caller's write access.
    Result<value::Uuid> reload_in_place(graph::TraversalGraph& live);
    void stop(std::string reason);
    // Writes the INTENT of an operation about to change the store. When the write
    // fails and INTENT may still be in place, the store stops: the next open
    // carries the operation out, so nothing may be acknowledged meanwhile.
    Result<void> begin_intent(const Intent& intent, std::string_view operation);
    PersistError stop_after_failed_reload(std::string_view activity, std::string_view operation, PersistError error);
    Result<void> shutdown();
    // Ends the store without recording a clean close, for a store whose state in this process
    // is no longer trusted: the checkpoint thread joined, the journal detached (what it wrote
    // stays for the next open to replay) and the lock released.
    void abandon();

    Result<SnapshotInfo> checkpoint(std::optional<std::string> name);
    Result<graph::Mark> mark(std::string_view name);
    Result<std::vector<graph::Mark>> marks() const;
    Result<std::vector<SnapshotInfo>> snapshots() const;

    // History: rollback in place, the attic and fork (rollback_driver.cpp, attic_driver.cpp, fork.cpp).
    Result<RollbackReport> rollback_to(journal::RecoveryTarget target, bool delete_history);
    Result<std::uint64_t> attic_restore(std::string_view id);
    Result<std::vector<AtticEntry>> attic_list() const;
    static Result<ForkReport> fork_at(const DirPath& source, journal::RecoveryTarget target,
                                      const DirPath& destination);
    // Maintenance: a repaired copy of a damaged store, pruning, scrubbing and compaction.
    static Result<damage::RepairReport> repair_at(const DirPath& source, const DirPath& destination);
    Result<maintenance::PruneReport> prune(std::uint64_t up_to);
    Result<maintenance::VerifyReport> verify();
    Result<compaction::CompactReport> compact();
    Result<compaction::CompactionAdvice> compaction_advice_with(const CompactionPolicy& policy) const;

    std::optional<std::string> stopped_reason() const;
    std::optional<std::string> read_only_reason() const;
    bool is_frozen_by_damage() const;
    std::optional<journal::DurableEnd::Value> durable_position() const;
    DamagePolicy damage_policy() const;
    std::vector<FoundDamage> damage_found() const;
    value::Uuid store_id() const;

    const OpenReport& report() const noexcept { return report_; }
    const std::optional<BackupMarker>& backup_marker() const noexcept { return backup_; }
    const std::optional<MaintenanceState>& maintenance() const noexcept { return maintenance_; }
    const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }
    // The live graph as a shared graph; none when the store holds a graph of another kind.
    std::shared_ptr<graph::shared::Graph> graph() const { return wal::shared_graph_of(*shared_->graph); }
    bool has_checkpoint_thread() const;

    // Backups (backup_store.cpp): the journal's durable end to copy up to (none for a store opened
    // as a backup or without a journal), and a backup's result handed back to the store, which
    // records damage the backup found in its own files.
    std::optional<DurablePosition> backup_durable_position() const;
    Result<BackupReport> after_backup(Result<BackupReport> result);

    // Test seam: makes the next starts of the checkpoint thread fail as a system without
    // threads to spare would.
    static void fail_thread_starts_for_testing(bool fail);

 private:
    StoreCore() = default;
    static Result<std::unique_ptr<StoreCore>> open_in_maintenance(DirPath dir, DirLock lock, StoreOptions options,
                                                                  OpenReport report, const PersistError& cause,
                                                                  std::optional<GraphFile> graph_file,
                                                                  const wal::GraphMaker& maker);
    static Result<std::unique_ptr<StoreCore>> open_read_only_mode(DirPath dir, DirLock lock, StoreOptions options,
                                                                  GraphFile graph_file, OpenReport report,
                                                                  wal::StoreGraphRef graph, std::string reason);
    std::string location() const;

    OpenReport report_;
    std::optional<BackupMarker> backup_;
    std::optional<MaintenanceState> maintenance_;
    std::shared_ptr<Shared> shared_;
    mutable std::mutex lock_mutex_;
    std::optional<DirLock> lock_;
    mutable std::mutex thread_mutex_;
    std::optional<std::thread> checkpoint_thread_;
    mutable std::mutex reasons_mutex_;
    std::optional<std::string> read_only_reason_;
    std::optional<std::string> stopped_reason_;
    std::atomic<bool> closed_{false};
};

// The typed front the binding uses: the store and its graph as the shared handle.
struct Store {
    std::shared_ptr<StoreCore> core;
    std::shared_ptr<graph::shared::Graph> graph;
    static Result<Store> open_at(DirPath dir, StoreOptions options);
    // An opened core as the binding holds it; a core whose graph is not a shared graph is closed
    // and refused.
    static Result<Store> adopt(std::unique_ptr<StoreCore> core);
};

}  // namespace marrowvine::persist::store
