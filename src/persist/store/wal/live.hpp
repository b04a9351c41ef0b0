// The store's view of its live graph while it holds the graph's access: what
// it reads (LiveRead, under a read or write guard) and what it changes
// (LiveWrite, under the write guard only); and the maker of the graphs a store
// loads into.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/store/backup/backup.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/wal/graph_slot.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::store::wal {

using journal::RecoveryReport;

class LiveRead {
 public:
    explicit LiveRead(const graph::TraversalGraph& graph) : read_(&graph) {}

    std::uint64_t last_commit_seq() const;
    std::int64_t last_committed_at() const;
    // The lineage id; a graph without one gets a new one now, kept for every later call.
    value::Uuid graph_id() const;
    // The kind byte of every catalog definition, in catalog order.
    std::vector<std::uint8_t> definition_kinds() const;
    std::optional<std::string> critical_definition() const;
    // A full snapshot of the graph at `commit_seq` as a new snapshot directory of `store`.
    store::Result<store::SnapshotInfo> write_snapshot_live(const store::DirPath& store, std::uint64_t commit_seq,
                                                           const snapshot::WriteOptions& options) const;
    // A backup into `target` written from the graph in memory, for a store whose files are damaged.
    store::Result<store::BackupReport> backup_from_memory(const store::DirPath& store, const store::GraphFile& identity,
                                                          const snapshot::WriteOptions& options,
                                                          const store::DirPath& target, bool full) const;

 protected:
    const graph::TraversalGraph* read_;
};

class LiveWrite : public LiveRead {
 public:
    explicit LiveWrite(graph::TraversalGraph& graph) : LiveRead(graph), graph_(&graph) {}

    // Refused while a unit is open; otherwise records the graph's last commit and its time.
    store::Result<graph::Mark> mark(std::string_view name);
    // Replaces the graph's content with the state `plan` describes.
    store::Result<RecoveryReport> reload(const LoadPlan& plan);
    // Empties the graph, keeping its hooks, journal and execution policy.
    void clear();
    store::Result<void> attach_journal(std::unique_ptr<graph::JournalHook> journal);
    // Appended after the hooks already there, before the journal hook.
    void register_guard_hook(std::unique_ptr<graph::CommitHook> hook);

    graph::TraversalGraph& graph() { return *graph_; }

 private:
    graph::TraversalGraph* graph_;
};

// A graph as a store holds it: the store reads and changes it only under its guards.
class StoreGraph {
 public:
    virtual ~StoreGraph() = default;
    // The handle as a type-tested value: a shared graph answers its std::shared_ptr<graph::shared::Graph>.
    virtual std::any into_any() const = 0;
    virtual std::expected<graph::shared::GraphRead, error::GraphError> read() const = 0;
    virtual std::expected<graph::shared::GraphWrite, error::GraphError> write() = 0;
};
using StoreGraphRef = std::shared_ptr<StoreGraph>;

// The store's handle on a shared graph: the one the binding and scripts reach as well.
class SharedStoreGraph final : public StoreGraph {
 public:
    explicit SharedStoreGraph(std::shared_ptr<graph::shared::Graph> graph) : graph_(std::move(graph)) {}
    std::any into_any() const override { return graph_; }
    std::expected<graph::shared::GraphRead, error::GraphError> read() const override { return graph_->read(); }
    std::expected<graph::shared::GraphWrite, error::GraphError> write() override { return graph_->write(); }

 private:
    std::shared_ptr<graph::shared::Graph> graph_;
};

// The shared graph behind a store's graph; none when it is of another kind.
std::shared_ptr<graph::shared::Graph> shared_graph_of(const StoreGraph& graph);

class GraphMaker {
 public:
    virtual ~GraphMaker() = default;
    // Whether graphs can be made at all.
    virtual store::Result<void> check() const = 0;
    virtual StoreGraphRef empty() const = 0;
    // The same wrapping for a graph a repair rebuilt.
    virtual StoreGraphRef salvaged(graph::TraversalGraph graph) const = 0;
};

// In-memory graphs: they can always be made.
class TraversalGraphs final : public GraphMaker {
 public:
    store::Result<void> check() const override { return {}; }
    StoreGraphRef empty() const override;
    StoreGraphRef salvaged(graph::TraversalGraph graph) const override;
};

}  // namespace marrowvine::persist::store::wal
