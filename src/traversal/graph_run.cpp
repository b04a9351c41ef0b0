#include "traversal/graph_run.hpp"

#include "base/internal_fault.hpp"
#include "graph/memory.hpp"
#include "graph/subgraph.hpp"
#include "graph/shared/graph.hpp"

namespace marrowvine::traversal {

void TraversalGraphRun::for_each_vertex(const std::function<bool(VertexHandle)>& visit) const {
    bool going = true;
    graph_->for_each_vertex([&](VertexHandle h) {
        if (going) going = visit(h);
    });
}

void TraversalGraphRun::for_each_edge(const std::function<bool(EdgeHandle)>& visit) const {
    bool going = true;
    graph_->for_each_edge([&](EdgeHandle h) {
        if (going) going = visit(h);
    });
}

std::vector<VertexHandle> TraversalGraphRun::vertices_with_label(std::string_view label) const {
    std::vector<VertexHandle> out;
    for (VertexHandle h : graph_->vertices_by_label(label)) out.push_back(h);
    return out;
}

std::vector<EdgeHandle> TraversalGraphRun::edges_with_label(std::string_view label) const {
    std::vector<EdgeHandle> out;
    for (EdgeHandle h : graph_->edges_by_label(label)) out.push_back(h);
    return out;
}

std::uint64_t TraversalGraphRun::footprint_bytes() const { return graph::memory::footprint_bytes(*graph_); }

std::uint64_t TraversalGraphRun::begin_undo_unit() {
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
    graph::TraversalGraph built;
    if (auto copied = graph::subgraph::copy_edges_into(*graph_, edges, built); !copied) {
        return std::unexpected(std::move(copied.error()));
    }
    return graph::shared::Graph::new_(std::move(built));
}

}  // namespace marrowvine::traversal
