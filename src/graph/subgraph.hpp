// Copying a selection of one graph into another, and the listing of a whole
// graph as one property value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include <absl/container/flat_hash_map.h>

#include "error/traverser_error.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph::subgraph {

using error::BoxedTraverserError;
// Source vertex to the target vertex standing for it.
using VertexMap = absl::flat_hash_map<VertexHandle, VertexHandle, HandleHash>;

// The target vertex for a source vertex, copying it (id, labels, plain properties) unless the map or
// the target's id map already has it.
std::expected<VertexHandle, BoxedTraverserError> ensure_vertex(const TraversalGraph& source, TraversalGraph& target,
                                                               VertexMap& vertices, VertexHandle vertex);

// Copies the edges, in order, with their endpoints; an edge whose id the target has is skipped with its
// endpoints. Then hands the source's schema to a target that has none.
std::expected<void, BoxedTraverserError> copy_edges_into(const TraversalGraph& source,
                                                         std::span<const EdgeHandle> edges, TraversalGraph& target);

// {"vertices": [...], "edges": [...]} of vertex and edge references in slot order, each array capped at `limit`.
std::expected<ElementProperty, BoxedTraverserError> graph_listing(const TraversalGraph& graph,
                                                                  std::optional<std::uint64_t> limit);

}  // namespace marrowvine::graph::subgraph
