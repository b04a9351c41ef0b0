// Applying journalled mutations again through the ordinary validated writes,
// and checking that a graph is in the state a mutation was recorded against.
#pragma once

#include <optional>
#include <string>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph::replay {

GraphResult<void> apply_mutation(TraversalGraph& graph, const Mutation& mutation);
// The same, moving the mutation's labels and values into the graph.
GraphResult<void> apply_mutation(TraversalGraph& graph, Mutation&& mutation);
// None when the graph agrees with the mutation's before state; else what differs.
std::optional<std::string> before_mismatch(const TraversalGraph& graph, const Mutation& mutation, bool check_schema);
// "vertex 'id'", "edge 'id'", or "the catalog or schema".
std::string mutation_subject(const Mutation& mutation);

}  // namespace marrowvine::graph::replay
