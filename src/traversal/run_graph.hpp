// The graph as a run sees it: reads through the value area's GraphReader, the
// id maps and label index the start and inject steps use, the policy and
// footprint the budgets read, and the unit operations of a writable handle.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/graph_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/execution_policy.hpp"
#include "graph/handle.hpp"
#include "value/graph_reader.hpp"

namespace marrowvine::graph {
class TraversalGraph;
namespace shared {
class Graph;
}
}  // namespace marrowvine::graph

namespace marrowvine::traversal {

using graph::EdgeHandle;
using graph::VertexHandle;

class RunGraph {
 public:
    virtual ~RunGraph() = default;
    virtual const value::GraphReader& reader() const = 0;
    // The store's graph behind the run, for the paths that read its tables directly; null for any
    // other graph, which is read through the members below alone.
    virtual const graph::TraversalGraph* store() const { return nullptr; }
    // The same for writes: null also through a shared (read-only) reference.
    virtual graph::TraversalGraph* mutable_store() const { return nullptr; }

    virtual std::optional<VertexHandle> vertex_by_id(std::string_view id) const = 0;
    virtual std::optional<EdgeHandle> edge_by_id(std::string_view id) const = 0;
    virtual std::uint64_t vertex_count() const = 0;
    virtual std::uint64_t edge_count() const = 0;
    // Live elements in slot order; the visitor returns false to stop.
    virtual void for_each_vertex(const std::function<bool(VertexHandle)>& visit) const = 0;
    virtual void for_each_edge(const std::function<bool(EdgeHandle)>& visit) const = 0;
    // Members of a label, in the label index's order.
    virtual std::vector<VertexHandle> vertices_with_label(std::string_view label) const = 0;
    virtual std::vector<EdgeHandle> edges_with_label(std::string_view label) const = 0;
    virtual std::uint64_t vertex_label_count(std::string_view label) const {
        return vertices_with_label(label).size();
    }
    virtual std::uint64_t edge_label_count(std::string_view label) const { return edges_with_label(label).size(); }

    // Read in place: a run copies nothing of a policy that sets nothing.
    virtual const graph::ExecutionPolicy& execution_policy() const = 0;
    virtual std::uint64_t footprint_bytes() const = 0;

    // Units of work; only a writable (exclusive) handle opens them.
    virtual bool writable() const = 0;
    virtual std::uint64_t begin_undo_unit() = 0;
    virtual std::expected<void, error::GraphError> commit_undo_unit(std::uint64_t start) = 0;
    virtual void rollback_undo_unit(std::uint64_t start, std::string reason) = 0;

    // A new graph holding the given edges with their endpoints (each endpoint
    // once) and this graph's schema.
    virtual std::expected<value::SubgraphRef, error::BoxedTraverserError> build_subgraph(
        const std::vector<EdgeHandle>& edges) const = 0;

    // Copies the edges with their endpoints into the target graph of a subgraph side effect, under the
    // target's write lock tried once: false when that lock is not free at once. What was copied before
    // a failure stays in the target.
    virtual std::expected<bool, error::BoxedTraverserError> copy_edges_to_target(
        const std::vector<EdgeHandle>& /*edges*/, graph::shared::Graph& /*target*/) const {
        return false;
    }

    // The label of a live element: its first label for a vertex, none when it has none; no answer
    // for a removed element. What counting by label reads for every element.
    virtual std::optional<std::optional<std::string_view>> vertex_label(VertexHandle h) const;
    virtual std::optional<std::optional<std::string_view>> edge_label(EdgeHandle h) const;

    std::uint64_t element_count() const {
        const std::uint64_t v = vertex_count(), e = edge_count();
        return v > UINT64_MAX - e ? UINT64_MAX : v + e;
    }
};

}  // namespace marrowvine::traversal
