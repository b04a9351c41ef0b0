/*
 * Passes the store's operations on a live graph through to that graph, turning graph errors into
 * PersistError, and wraps new or rebuilt graphs as shared graphs with a save function. LiveRead
 * and LiveWrite hold plain pointers and take no lock themselves, so the caller must keep the graph
 * and its guard alive while using them. Graphs made here can be turned back into their shared
 * handle through shared_graph_of.
 */
#include "persist/store/wal/live.hpp"

#include <ostream>

#include "persist/store/checkpoint/snapshot_write.hpp"
#include "persist/store/core/bytes.hpp"

namespace marrowvine::persist::store::wal {

std::uint64_t LiveRead::last_commit_seq() const { return read_->undo_log().commit_seq; }

std::int64_t LiveRead::last_committed_at() const { return read_->undo_log().last_commit_at; }

value::Uuid LiveRead::graph_id() const {
    // The id is made once under the graph's own id mutex, so asking for it under a read guard is safe.
    return store::narrow_id(const_cast<graph::TraversalGraph*>(read_)->graph_id());
}

std::vector<std::uint8_t> LiveRead::definition_kinds() const {
    std::vector<std::uint8_t> kinds;
    read_->catalog().for_each(
        [&](const graph::definition::Definition& d) { kinds.push_back(static_cast<std::uint8_t>(d.kind)); });
    return kinds;
}

// The wal:: prefix is needed: inside the class the bare name finds this member, which takes no
// argument, and hides the free function. The same holds for reload below.
std::optional<std::string> LiveRead::critical_definition() const { return wal::critical_definition(*read_); }

// The caller supplies commit_seq and it is not compared with the graph here, so it should be read
// under the same guard that covers this call.
store::Result<store::SnapshotInfo> LiveRead::write_snapshot_live(const store::DirPath& store, std::uint64_t commit_seq,
                                                                 const snapshot::WriteOptions& options) const {
    return store::write_snapshot_dir(store, *read_, commit_seq, options);
}

store::Result<store::BackupReport> LiveRead::backup_from_memory(const store::DirPath& store,
                                                                const store::GraphFile& identity,
                                                                const snapshot::WriteOptions& options,
                                                                const store::DirPath& target, bool full) const {
    return store::from_memory::backup_from_memory(store, *read_, identity, options, target, full);
}

store::Result<graph::Mark> LiveWrite::mark(std::string_view name) {
    auto m = graph_->mark(name);
    if (!m) return std::unexpected(PersistError::graph(std::move(m.error())));
    return std::move(*m);
}

// On failure the graph has already been cleared, so the caller can't go on with the earlier
// content.
store::Result<RecoveryReport> LiveWrite::reload(const LoadPlan& plan) { return wal::reload(*graph_, plan); }

void LiveWrite::clear() { graph_->clear(); }

store::Result<void> LiveWrite::attach_journal(std::unique_ptr<graph::JournalHook> journal) {
    if (auto r = graph_->attach_journal(std::move(journal)); !r)
        return std::unexpected(PersistError::graph(std::move(r.error())));
    return {};
}

void LiveWrite::register_guard_hook(std::unique_ptr<graph::CommitHook> hook) {
    graph_->register_commit_hook(std::move(hook));
}

// The pointer form of any_cast gives null for another type where the reference form would throw.
// The type must match exactly, so an into_any() that holds a different pointer type also ends in
// nullptr. The result is a copy that shares ownership, and it outlives the local handle.
std::shared_ptr<graph::shared::Graph> shared_graph_of(const StoreGraph& graph) {
    const std::any handle = graph.into_any();
    if (const auto* shared = std::any_cast<std::shared_ptr<graph::shared::Graph>>(&handle)) return *shared;
    return nullptr;
}

// Goes through salvaged() so that an empty graph gets the same save function as a rebuilt one.
StoreGraphRef TraversalGraphs::empty() const { return salvaged(graph::TraversalGraph{}); }

StoreGraphRef TraversalGraphs::salvaged(graph::TraversalGraph graph) const {
    // Graph.save of a store's graph writes a plain snapshot of it.
    return std::make_shared<SharedStoreGraph>(graph::shared::Graph::new_persistent(
        std::move(graph), [](const graph::TraversalGraph& g, std::ostream& out) -> std::expected<void, std::string> {
            // The sink refers to out by reference, which holds because it is used only during the
            // write_snapshot call below.
            snapshot::ByteSink sink = [&](std::string_view b) -> std::expected<void, PersistError> {
                out.write(b.data(), static_cast<std::streamsize>(b.size()));
                // A stream reports a failed write through its state and by default doesn't throw,
                // so it is tested after each block; otherwise a full disk could pass for a
                // finished snapshot.
                if (!out)
                    return std::unexpected(
                        PersistError::io_while("writing the snapshot", "the stream refused its bytes"));
                return {};
            };
            auto r = snapshot::write_snapshot(g, sink, snapshot::WriteOptions{});
            // The save callback's error type is a string, so the PersistError is reduced to its
            // display text here.
            if (!r) return std::unexpected(r.error().display());
            return {};
        }));
}

}  // namespace marrowvine::persist::store::wal
