// The open store's replaceable journal slot and the one journal hook on its
// graph that forwards to whatever journal the slot holds; the plan of a load
// and the reload of a graph from it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/journal/journal.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"

namespace marrowvine::persist::store::wal {

using journal::DurableEnd;
using journal::Journal;
using journal::LineageItem;
using journal::RecoveryReport;
using journal::RecoveryTarget;

class JournalCell {
 public:
    JournalCell() : state_(std::make_shared<State>()) {}

    // Puts `journal` (or nothing) into the slot; the replaced one is closed after the lock is released.
    void set(std::unique_ptr<Journal> journal);
    // The hook to register on the graph once; it follows every later set().
    std::unique_ptr<graph::JournalHook> slot() const;
    // Nothing when the slot is empty; otherwise the journal's sync.
    std::optional<PersistError> sync_now();
    // Nothing when the slot is empty (or on success); otherwise the checkpoint record's failure.
    std::optional<PersistError> record_checkpoint(std::uint64_t commit_seq, std::int64_t time);
    bool empty() const;
    // The durable end of the journal in the slot, when there is one.
    std::shared_ptr<DurableEnd> durable_end() const;

    // "Cannot journal a commit: the store's journal is detached (...)".
    static PersistError detached();

    struct State {
        std::mutex mutex;
        std::unique_ptr<Journal> journal;
    };

 private:
    std::shared_ptr<State> state_;
};

struct PlannedSegment {
    store::DirPath path;
    std::optional<std::uint64_t> limit;
};

struct LoadPlan {
    std::optional<std::uint64_t> memory_limit;
    std::uint64_t value_depth = 128;
    store::DirPath snapshot_dir;
    std::vector<PlannedSegment> segments;
    std::vector<LineageItem> lineage;
    RecoveryTarget target = RecoveryTarget::latest();

    store::Result<std::vector<std::unique_ptr<snapshot::ByteSource>>> journal_readers() const;
};

// Empties the graph (keeping its hooks) and loads the plan: the snapshot, then the segments up to the target.
store::Result<RecoveryReport> reload(graph::TraversalGraph& graph, const LoadPlan& plan);

// The text naming a critical catalog definition this build does not know, or none.
std::optional<std::string> critical_definition(const graph::TraversalGraph& graph);

}  // namespace marrowvine::persist::store::wal
