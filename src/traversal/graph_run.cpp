/*
 * Answers a run's lookups, scans and label counts from one TraversalGraph, and copies chosen edges
 * out of it into a new graph or a given target. Changes are grouped in undo units: begin_undo_unit
 * gives a position, which commit_undo_unit or rollback_undo_unit must get back. A run built on a
 * const graph holds no writable pointer, and its unit calls throw. copy_edges_to_target opens a
 * unit of its own on the target, so it works from a read-only run too.
 */
#include "traversal/graph_run.hpp"

#include "base/internal_fault.hpp"
#include "graph/memory.hpp"
#include "graph/subgraph.hpp"
#include "graph/shared/graph.hpp"

namespace marrowvine::traversal {

// The scans stop at the first visit that says so: a limited scan of a large
// graph does not walk the slots after its last element.
void TraversalGraphRun::for_each_vertex(const std::function<bool(VertexHandle)>& visit) const {
    // Read once, before the first visit: slots appended by a visitor during the scan are not
    // reached.
    const std::uint32_t n = graph_->vertex_slot_count();
    for (std::uint32_t i = 0; i < n; ++i) {
        // Slots can be vacant, so an index is turned into a handle only after the occupied check.
        // A false from the visitor ends the whole scan, not just this step.
        if (graph_->vertex_slot_occupied(i) && !visit(graph_->vertex_handle_at(i))) return;
    }
}

void TraversalGraphRun::for_each_edge(const std::function<bool(EdgeHandle)>& visit) const {
    const std::uint32_t n = graph_->edge_slot_count();
    for (std::uint32_t i = 0; i < n; ++i) {
        if (graph_->edge_slot_occupied(i) && !visit(graph_->edge_handle_at(i))) return;
    }
}

std::vector<VertexHandle> TraversalGraphRun::vertices_with_label(std::string_view label) const {
    // The handles are copied into a list of the caller's own, so later changes to the label's set
    // do not alter it.
    std::vector<VertexHandle> out;
    for (VertexHandle h : graph_->vertices_by_label(label)) out.push_back(h);
    return out;
}

std::vector<EdgeHandle> TraversalGraphRun::edges_with_label(std::string_view label) const {
    std::vector<EdgeHandle> out;
    for (EdgeHandle h : graph_->edges_by_label(label)) out.push_back(h);
    return out;
}

// Counted from the label sets' sizes: no member is copied to be counted.
std::uint64_t TraversalGraphRun::vertex_label_count(std::string_view label) const {
    return graph_->vertices_by_label(label).size();
}

std::uint64_t TraversalGraphRun::edge_label_count(std::string_view label) const {
    return graph_->edges_by_label(label).size();
}

std::uint64_t TraversalGraphRun::footprint_bytes() const { return graph::memory::footprint_bytes(*graph_); }

std::uint64_t TraversalGraphRun::begin_undo_unit() {
    // Opening a unit on a read-only run is a mistake in the calling code, not a user error, so it
    // throws instead of returning a GraphError.
    if (!mutable_) throw InternalFault("a unit opened on a shared graph reference");
    return mutable_->begin_undo_unit();
}

std::expected<void, error::GraphError> TraversalGraphRun::commit_undo_unit(std::uint64_t start) {
    if (!mutable_) throw InternalFault("a unit committed on a shared graph reference");
    return mutable_->commit_undo_unit(start);
}

void TraversalGraphRun::rollback_undo_unit(std::uint64_t start, std::string reason) {
    if (!mutable_) throw InternalFault("a unit rolled back on a shared graph reference");
    mutable_->rollback_undo_unit(start, graph::RollbackReason::failed(std::move(reason)));
}

std::expected<value::SubgraphRef, error::BoxedTraverserError> TraversalGraphRun::build_subgraph(
    const std::vector<EdgeHandle>& edges) const {
    // The copy fills a local graph that gets its shared handle only on success; after an error the
    // partial copy is dropped with it.
    graph::TraversalGraph built;
    if (auto copied = graph::subgraph::copy_edges_into(*graph_, edges, built); !copied) {
        return std::unexpected(std::move(copied.error()));
    }
    return graph::shared::Graph::new_(std::move(built));
}

// The two optionals tell two cases apart: an empty outer one means no such vertex, an empty inner
// one a vertex without labels. With several labels the one at position 0 is the answer.
std::optional<std::optional<std::string_view>> RunGraph::vertex_label(VertexHandle h) const {
    const auto slot = reader().vertex(h);
    if (!slot) return std::nullopt;
    if (slot->label_count == 0) return std::optional<std::string_view>();
    return std::optional<std::string_view>(reader().vertex_label(h, 0));
}

std::optional<std::optional<std::string_view>> RunGraph::edge_label(EdgeHandle h) const {
    const auto slot = reader().edge(h);
    if (!slot) return std::nullopt;
    return slot->label;
}

std::optional<std::optional<std::string_view>> TraversalGraphRun::vertex_label(VertexHandle h) const {
    // The bound is tested first, so is_live never sees an index past the slots: with 5 slots,
    // index 5 already ends here as not found.
    if (h.index >= graph_->vertex_slot_count() || !graph_->is_live(h)) return std::nullopt;
    const auto labels = graph_->vertex_labels_at(h.index);
    if (labels.size() == 0) return std::optional<std::string_view>();
    return std::optional<std::string_view>(labels[0]);
}

std::optional<std::optional<std::string_view>> TraversalGraphRun::edge_label(EdgeHandle h) const {
    if (h.index >= graph_->edge_slot_count() || !graph_->is_live(h)) return std::nullopt;
    return graph_->edge_label_at(h.index);
}

std::expected<bool, error::BoxedTraverserError> TraversalGraphRun::copy_edges_to_target(
    const std::vector<EdgeHandle>& edges, graph::shared::Graph& target) const {
    auto guard = target.try_write();
    // False means the write guard was not obtained and nothing was copied; it is an answer for the
    // caller to handle, not an error.
    if (!guard) return false;
    graph::TraversalGraph& g = guard->graph();
    const std::uint64_t pos = g.begin_undo_unit();
    std::expected<void, error::BoxedTraverserError> copied;
    try {
        copied = graph::subgraph::copy_edges_into(*graph_, edges, g);
    } catch (...) {
        // An exception must not leave the unit open in the target, so it is undone before being
        // passed on. An error returned by the copy takes the other way, through the commit below.
        g.rollback_undo_unit(pos, graph::RollbackReason::panic());
        throw;
    }
    // The edges copied before a failure stay in the target.
    if (auto committed = g.commit_undo_unit(pos); !committed) {
        // A failed commit is reported first, even where the copy had failed as well; the copy's
        // error is then dropped.
        return std::unexpected(std::make_unique<error::TraverserError>(std::move(committed.error())));
    }
    if (!copied) return std::unexpected(std::move(copied.error()));
    return true;
}

}  // namespace marrowvine::traversal
