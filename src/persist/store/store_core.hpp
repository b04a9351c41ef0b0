// An open store: the writer lock, the decoded GRAPH, the live graph and its
// journal slot, the damage state, the checkpoint thread and the report of what
// the open did. `Shared` is the part the checkpoint thread holds too.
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
#include "persist/journal/journal.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/persist_error.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/dir_path.hpp"
#include "persist/store/poison_mutex.hpp"
#include "persist/store/store_options.hpp"
#include "persist/store/store_prim.hpp"

namespace marrowvine::persist::store {

// What a store opened in maintenance mode found.
struct MaintenanceState {
  std::optional<std::uint64_t> snapshot_commit_seq;
  std::vector<Damage> damaged;
  std::vector<std::string> notes;
  std::uint64_t commit_seq = 0;
  // The report as text, for the binding's `maintenance` property.
  std::string text() const;
};

class StoreCore;

struct Shared {
  StoreOptions options;
  DirPath dir;
  std::shared_ptr<StoreGraph> graph;
  std::shared_ptr<JournalCell> cell;
  std::shared_ptr<Guarded<GraphFile>> graph_file;
  std::shared_ptr<WalShared> wal;
  std::shared_ptr<journal::DurableEnd> durable;
  PoisonMutex operation_lock;
  Guarded<std::optional<std::string>> checkpoint_error;
  Guarded<std::optional<std::string>> read_only_reason;
  Guarded<std::optional<std::string>> stopped_reason;
  Guarded<std::vector<FoundDamage>> damage_found;
  std::uint32_t chunk_target = 0;
  std::atomic<bool> stop_requested{false};

  Shared(StoreOptions options, DirPath dir) : options(std::move(options)), dir(std::move(dir)) {}

  // The checkpoint's work (the store's own): reuse or write a snapshot, record it in the WAL.
  std::expected<CheckpointReport, PersistError> checkpoint(std::optional<std::string> name, bool sync);
  void report_damage(std::string found_by, std::vector<VerifyProblem> problems);
  void report_checkpoint_damage(const PersistError& error);
};

struct BackupMarkerState {
  std::uint64_t commit_seq = 0;
  std::uint64_t taken_at = 0;
};

class StoreCore {
 public:
  ~StoreCore();
  StoreCore(const StoreCore&) = delete;
  StoreCore& operator=(const StoreCore&) = delete;

  // Opens a store read-write, running its recovery; or in maintenance or read-only mode.
  static std::expected<std::unique_ptr<StoreCore>, PersistError> open_at(DirPath dir, StoreOptions options,
                                                                         const GraphMaker& maker);
  static std::expected<std::unique_ptr<StoreCore>, PersistError> open_backup_at(DirPath dir, StoreOptions options,
                                                                                const GraphMaker& maker);
  static std::expected<LoadPlan, PersistError> load_plan_at(const DirPath& dir, journal::RecoveryTarget target,
                                                            const StoreOptions& options);
  static std::expected<journal::Recovered, PersistError> load_at(const DirPath& dir, journal::RecoveryTarget target,
                                                                 const StoreOptions& options);
  // Turns an empty or missing directory into a closed store holding `graph`.
  static std::expected<void, PersistError> create_lineage(const DirPath& root, const graph::TraversalGraph& graph,
                                                          std::vector<LineageEntry> lineage,
                                                          snapshot::WriteOptions write_options,
                                                          const StoreOptions& options);

  // Refuses a write for `activity` when the store cannot take one.
  std::expected<void, PersistError> writable(std::string_view activity) const;
  std::expected<Uint128, PersistError> reload_in_place(LiveWrite& live);
  void stop(std::string reason);
  PersistError stop_after_failed_reload(std::string_view activity, std::string_view operation, PersistError error);
  std::expected<void, PersistError> shutdown();
  // Releases the lock without recording a clean close: the next open runs the full recovery.
  // For a store whose state in this process is no longer trusted.
  void abandon();

  std::expected<snapshot::SnapshotInfo, PersistError> checkpoint(std::optional<std::string> name);
  std::expected<graph::Mark, PersistError> mark(std::string_view name);
  std::expected<std::vector<graph::Mark>, PersistError> marks() const;
  std::expected<std::vector<snapshot::SnapshotInfo>, PersistError> snapshots() const;

  std::optional<std::string> stopped_reason() const;
  std::optional<std::string> read_only_reason() const;
  bool is_frozen_by_damage() const;
  std::optional<journal::DurableEnd::Value> durable_position() const;
  DamagePolicy damage_policy() const;
  std::vector<FoundDamage> damage_found() const;
  Uint128 store_id() const;

  const OpenReport& report() const noexcept { return report_; }
  const std::optional<BackupMarkerState>& backup_marker() const noexcept { return backup_; }
  const std::optional<MaintenanceState>& maintenance() const noexcept { return maintenance_; }
  const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }
  bool closed() const noexcept { return closed_.load(); }
  // Whether a checkpoint thread runs.
  bool has_checkpoint_thread();

 private:
  StoreCore() = default;
  static std::expected<std::unique_ptr<StoreCore>, PersistError> open_in_maintenance(
      DirPath dir, DirLock lock, StoreOptions options, OpenReport report, const PersistError& cause,
      const GraphMaker& maker);
  static std::expected<std::unique_ptr<StoreCore>, PersistError> open_read_only_mode(
      DirPath dir, DirLock lock, StoreOptions options, GraphFile graph_file, OpenReport report,
      std::shared_ptr<StoreGraph> graph, std::string reason);
  std::string location() const;

  OpenReport report_;
  std::optional<BackupMarkerState> backup_;
  std::optional<MaintenanceState> maintenance_;
  std::shared_ptr<Shared> shared_;
  Guarded<std::optional<DirLock>> lock_;
  Guarded<std::optional<std::thread>> checkpoint_thread_;
  std::atomic<bool> closed_{false};
};

// The typed front the binding uses: the store and its graph as the shared handle.
struct Store {
  std::shared_ptr<StoreCore> core;
  std::shared_ptr<graph::shared::Graph> graph;
  static std::expected<Store, PersistError> open_at(DirPath dir, StoreOptions options);
};

// The checkpoint thread's loop.
void run_checkpoint_loop(const std::shared_ptr<Shared>& shared);

}  // namespace marrowvine::persist::store
