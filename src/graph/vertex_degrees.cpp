/*
 * Builds the length of each slot's outgoing and incoming edge array and keeps the result under the
 * adjacency stamp it was built for, where get may build it and made only looks it up.
 */
#include "graph/vertex_degrees.hpp"

#include <optional>
#include <utility>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {
namespace {

std::shared_ptr<const VertexDegrees> make_degrees(const TraversalGraph& graph, std::uint64_t stamp) {
  using Degrees = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  return make_slot_summary<VertexDegrees>(graph, stamp, VertexDegrees::kVacant, [](AdjRange outs, AdjRange ins) {
    // A length the vacant mark could be mistaken for: keep none.
    if (outs.size() >= VertexDegrees::kVacant || ins.size() >= VertexDegrees::kVacant) return Degrees();
    return Degrees(std::pair(std::uint32_t(outs.size()), std::uint32_t(ins.size())));
  });
}

}  // namespace

std::shared_ptr<const VertexDegrees> VertexDegreeKeeper::get(const TraversalGraph& graph) {
  // Read once, so that the stamp looked up and the stamp the new degrees are built with are the
  // same.
  const std::uint64_t stamp = graph.slots().adjacency_stamp();
  return kept_.get(stamp, [&] { return make_degrees(graph, stamp); });
}

std::shared_ptr<const VertexDegrees> VertexDegreeKeeper::made(const TraversalGraph& graph) {
  return kept_.made(graph.slots().adjacency_stamp());
}

}  // namespace marrowvine::graph
