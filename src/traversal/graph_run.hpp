// The store's TraversalGraph seen through RunGraph: a shared (read-only) or an
// exclusive (writable) reference.
#pragma once

#include "graph/traversal_graph.hpp"
#include "traversal/run_graph.hpp"

namespace marrowvine::traversal {

// Holds no graph of its own: it points at the caller's, which must outlive the run. Lookups and
// counts go straight to that graph, while the undo calls need the writable pointer.
class TraversalGraphRun final : public RunGraph {
 public:
    // The argument's constness picks the constructor: a const graph gives a read-only run, a
    // non-const one a writable run. Pass a graph as const to keep the run from changing it.
    explicit TraversalGraphRun(const graph::TraversalGraph& g) : graph_(&g), mutable_(nullptr) {}
    explicit TraversalGraphRun(graph::TraversalGraph& g) : graph_(&g), mutable_(&g) {}

    const value::GraphReader& reader() const override { return *graph_; }
    const graph::TraversalGraph* store() const override { return graph_; }
    // Null for a read-only run, so test it, or writable(), before use.
    graph::TraversalGraph* mutable_store() const override { return mutable_; }
    std::optional<VertexHandle> vertex_by_id(std::string_view id) const override { return graph_->find_vertex(id); }
    std::optional<EdgeHandle> edge_by_id(std::string_view id) const override { return graph_->find_edge(id); }
    std::uint64_t vertex_count() const override { return graph_->vertex_count(); }
    std::uint64_t edge_count() const override { return graph_->edge_count(); }
    void for_each_vertex(const std::function<bool(VertexHandle)>& visit) const override;
    void for_each_edge(const std::function<bool(EdgeHandle)>& visit) const override;
    std::vector<VertexHandle> vertices_with_label(std::string_view label) const override;
    std::vector<EdgeHandle> edges_with_label(std::string_view label) const override;
    std::uint64_t vertex_label_count(std::string_view label) const override;
    std::uint64_t edge_label_count(std::string_view label) const override;
    const graph::ExecutionPolicy& execution_policy() const override { return graph_->policy(); }
    std::uint64_t footprint_bytes() const override;
    bool writable() const override { return mutable_ != nullptr; }
    // This call and the two after it throw InternalFault unless writable() is true.
    std::uint64_t begin_undo_unit() override;
    std::expected<void, error::GraphError> commit_undo_unit(std::uint64_t start) override;
    void rollback_undo_unit(std::uint64_t start, std::string reason) override;
    std::expected<value::SubgraphRef, error::BoxedTraverserError> build_subgraph(
        const std::vector<EdgeHandle>& edges) const override;
    // Replaces the base version, which goes through reader(), with direct slot access; both give
    // the same two-level answer.
    std::optional<std::optional<std::string_view>> vertex_label(VertexHandle h) const override;
    std::optional<std::optional<std::string_view>> edge_label(EdgeHandle h) const override;
    // Const although it writes: the changes go to the target, and this run's graph is only read.
    std::expected<bool, error::BoxedTraverserError> copy_edges_to_target(
        const std::vector<EdgeHandle>& edges, graph::shared::Graph& target) const override;

 private:
    const graph::TraversalGraph* graph_;
    // Either null or the same graph as graph_, set once by the constructor; the difference is what
    // writable() reports.
    graph::TraversalGraph* mutable_;
};

}  // namespace marrowvine::traversal
