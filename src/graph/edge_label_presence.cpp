/*
 * Records which low-numbered edge labels each vertex slot's outgoing and incoming arrays contain,
 * one bit a label, and keeps the result under the adjacency stamp it was made for.
 */
#include "graph/edge_label_presence.hpp"

#include <optional>
#include <utility>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {
namespace {

std::uint8_t bits_of(AdjRange range) {
  std::uint8_t bits = 0;
  for (const AdjEntry& e : range) {
    // Labels 0 and 2 give 1 | 4 = 5; repeats change nothing.
    if (e.label < EdgeLabelPresence::kLabels) bits |= std::uint8_t(1u << e.label);
  }
  return bits;
}

std::shared_ptr<const EdgeLabelPresence> make(const TraversalGraph& graph, std::uint64_t stamp) {
  return make_slot_summary<EdgeLabelPresence>(graph, stamp, 0, [](AdjRange outs, AdjRange ins) {
    return std::optional(std::pair(bits_of(outs), bits_of(ins)));
  });
}

}  // namespace

std::shared_ptr<const EdgeLabelPresence> EdgeLabelPresences::get(const TraversalGraph& graph) {
  const std::uint64_t stamp = graph.slots().adjacency_stamp();
  return kept_.get(stamp, [&] { return make(graph, stamp); });
}

}  // namespace marrowvine::graph
