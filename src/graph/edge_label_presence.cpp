#include "graph/edge_label_presence.hpp"

#include <algorithm>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {
namespace {

std::uint8_t bits_of(AdjRange range) {
  std::uint8_t bits = 0;
  for (const AdjEntry& e : range) {
    if (e.label < EdgeLabelPresence::kLabels) bits |= std::uint8_t(1u << e.label);
  }
  return bits;
}

std::shared_ptr<const EdgeLabelPresence> make(const TraversalGraph& graph, std::uint64_t stamp) {
  auto made = std::make_shared<EdgeLabelPresence>();
  made->stamp = stamp;
  const std::uint32_t n = graph.vertex_slot_count();
  made->out.assign(n, 0);
  made->in.assign(n, 0);
  const auto& slots = graph.slots();
  constexpr std::uint32_t kAhead = 16;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (n - i > kAhead) slots.prefetch_vertex_slot(i + kAhead);
    if (!graph.vertex_slot_occupied(i)) continue;
    const AdjRange outs = graph.out_edges_at(i);
    const AdjRange ins = graph.in_edges_at(i);
    made->out[i] = bits_of(outs);
    made->in[i] = bits_of(ins);
    made->longest.note(outs.size(), ins.size());
  }
  return made;
}

}  // namespace

std::shared_ptr<const EdgeLabelPresence> EdgeLabelPresences::get(const TraversalGraph& graph) {
  const std::uint64_t stamp = graph.slots().adjacency_stamp();
  return kept_.get(stamp, [&] { return make(graph, stamp); });
}

}  // namespace marrowvine::graph
