#include "graph/vertex_degrees.hpp"

#include <algorithm>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {
namespace {

std::shared_ptr<const VertexDegrees> make(const TraversalGraph& graph, std::uint64_t stamp) {
  auto made = std::make_shared<VertexDegrees>();
  made->stamp = stamp;
  const std::uint32_t n = graph.vertex_slot_count();
  made->out.assign(n, VertexDegrees::kVacant);
  made->in.assign(n, VertexDegrees::kVacant);
  const auto& slots = graph.slots();
  constexpr std::uint32_t kAhead = 16;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (n - i > kAhead) slots.prefetch_vertex_slot(i + kAhead);
    if (!graph.vertex_slot_occupied(i)) continue;
    const std::size_t outs = graph.out_edges_at(i).size();
    const std::size_t ins = graph.in_edges_at(i).size();
    // A length the vacant mark could be mistaken for: keep none.
    if (outs >= VertexDegrees::kVacant || ins >= VertexDegrees::kVacant) return nullptr;
    made->out[i] = std::uint32_t(outs);
    made->in[i] = std::uint32_t(ins);
    made->longest.note(outs, ins);
  }
  return made;
}

}  // namespace

std::shared_ptr<const VertexDegrees> VertexDegreeKeeper::get(const TraversalGraph& graph) {
  const std::uint64_t stamp = graph.slots().adjacency_stamp();
  return kept_.get(stamp, [&] { return make(graph, stamp); });
}

}  // namespace marrowvine::graph
