// Vertex degrees: for each vertex slot, the length of its outgoing and of its
// incoming edge array, 4 bytes each, with the longest arrays. A whole-graph pass
// that reads only degrees (g.v().map(__.in_().count())) then reads 4 bytes a
// vertex instead of its slot. Kept for one state of the edge arrays and made on
// the second ask in that state (see stamp_kept.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/stamp_kept.hpp"

namespace marrowvine::graph {

class TraversalGraph;

struct VertexDegrees : SlotArraySummary<std::uint32_t> {
  // Both degrees of a vacant slot; no live vertex has an array this long (a
  // graph where one does keeps no degrees).
  static constexpr std::uint32_t kVacant = UINT32_MAX;
  // out/in by slot: the array's length.
};

class VertexDegreeKeeper {
 public:
  // The degrees for the graph as it stands; null on the first ask in this state.
  std::shared_ptr<const VertexDegrees> get(const TraversalGraph& graph);
  // The same when made already; null otherwise, and the ask is not counted.
  std::shared_ptr<const VertexDegrees> made(const TraversalGraph& graph);

 private:
  StampKept<VertexDegrees> kept_;
};

}  // namespace marrowvine::graph
