/*
 * Keeps a store's journal in a mutex-guarded slot that can be swapped while the graph keeps the
 * same hook, and rebuilds a graph from a load plan. The cell and its hooks share one State, and
 * calls into the journal hold its mutex, so a swap can't destroy a journal in the middle of a
 * call. With an empty slot, commits and marks are refused, while syncs and checkpoints report no
 * error.
 */
#include "persist/store/wal/graph_slot.hpp"

#include "persist/definitions.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::wal {

namespace {

error::BoxedDynError boxed(PersistError e) { return std::make_unique<BoxedError>(std::move(e)); }

// Shares ownership of the state, so a hook the graph still holds stays usable after its
// JournalCell is gone. The mutex is not recursive: a journal called from here must not call back
// into the cell or the hook on the same thread.
class CellHook final : public graph::JournalHook {
 public:
    explicit CellHook(std::shared_ptr<JournalCell::State> state) : state_(std::move(state)) {}
    std::string name() const override { return "journal"; }
    error::BoxedDynError before_commit(const graph::ChangeSet& change_set) override {
        std::lock_guard lock(state_->mutex);
        // An empty slot has to fail the commit, because nullptr means success and would let
        // through a change that no journal recorded.
        if (!state_->journal) return boxed(JournalCell::detached());
        return state_->journal->before_commit(change_set);
    }
    void after_commit(const graph::ChangeSet&) override { std::lock_guard lock(state_->mutex); }
    void after_rollback(const graph::RollbackReason&) override { std::lock_guard lock(state_->mutex); }
    error::BoxedDynError record_mark(const graph::Mark& mark) override {
        std::lock_guard lock(state_->mutex);
        if (!state_->journal) return boxed(JournalCell::detached());
        return state_->journal->record_mark(mark);
    }
    error::BoxedDynError record_checkpoint(std::uint64_t commit_seq, std::uint64_t time) override {
        std::lock_guard lock(state_->mutex);
        if (!state_->journal) return nullptr;
        return state_->journal->record_checkpoint(commit_seq, time);
    }
    error::BoxedDynError sync_now() override {
        std::lock_guard lock(state_->mutex);
        if (!state_->journal) return nullptr;
        return state_->journal->sync_now();
    }

 private:
    std::shared_ptr<JournalCell::State> state_;
};

}  // namespace

void JournalCell::set(std::unique_ptr<Journal> journal) {
    std::unique_ptr<Journal> old;
    {
        std::lock_guard lock(state_->mutex);
        old = std::move(state_->journal);
        state_->journal = std::move(journal);
    }
    // The new journal is already in the slot and the mutex is free, so hook calls don't wait while
    // the old one is destroyed.
    old.reset();
}

std::unique_ptr<graph::JournalHook> JournalCell::slot() const { return std::make_unique<CellHook>(state_); }

std::optional<PersistError> JournalCell::sync_now() {
    std::lock_guard lock(state_->mutex);
    if (!state_->journal) return std::nullopt;
    return state_->journal->sync();
}

std::optional<PersistError> JournalCell::record_checkpoint(std::uint64_t commit_seq, std::int64_t time) {
    std::lock_guard lock(state_->mutex);
    if (!state_->journal) return std::nullopt;
    return state_->journal->checkpoint(commit_seq, static_cast<std::uint64_t>(time));
}

// The answer can be out of date as soon as the lock is released, which is why the other methods
// test the slot again under their own lock.
bool JournalCell::empty() const {
    std::lock_guard lock(state_->mutex);
    return !state_->journal;
}

// The shared pointer stays valid after the lock is released, but it belongs to the journal held at
// the time of the call; ask again after a set().
std::shared_ptr<DurableEnd> JournalCell::durable_end() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->journal) return nullptr;
    return state_->journal->durable_end();
}

PersistError JournalCell::detached() {
    return store::store_refused("journal a commit", StoreFailure::Closed,
                                "the store's journal is detached (a rollback or restore failed, or the store went "
                                "read-only): reopen the store");
}

// Readers come out in the order of the segments. If one can't be opened, the whole call fails and
// those already opened are destroyed with the local list.
store::Result<std::vector<std::unique_ptr<snapshot::ByteSource>>> LoadPlan::journal_readers() const {
    std::vector<std::unique_ptr<snapshot::ByteSource>> out;
    for (const auto& s : segments) {
        auto r = open_segment_reader(s.path, s.limit);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

store::Result<RecoveryReport> reload(graph::TraversalGraph& graph, const LoadPlan& plan) {
    // The old content goes first, so an error returned below leaves the graph empty or partly
    // loaded, not in its former state.
    graph.clear();
    auto readers = plan.journal_readers();
    if (!readers) return std::unexpected(readers.error());
    auto stream = store::DirSnapshotReader::open(plan.snapshot_dir);
    if (!stream) return std::unexpected(stream.error());
    snapshot::LoadLimits limits;
    limits.memory_limit = plan.memory_limit;
    limits.depth_limit = static_cast<std::size_t>(plan.value_depth);
    if (auto l = snapshot::load_snapshot(std::move(*stream), limits, graph); !l) return std::unexpected(l.error());
    // The optional made here always has a value, so a plan without lineage items passes an empty
    // list, which is not the same as passing nullopt.
    return replay_journals(graph, true, std::move(*readers), plan.target, plan.value_depth,
                           std::optional<std::vector<LineageItem>>(plan.lineage), false);
}

std::optional<std::string> critical_definition(const graph::TraversalGraph& graph) {
    return definitions::critical_unknown(graph.catalog().all());
}

}  // namespace marrowvine::persist::store::wal
