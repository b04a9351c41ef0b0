// Edge label presence: for each vertex slot, which of the first few edge label
// numbers its outgoing and its incoming edge arrays hold, one bit a label, with
// the longest arrays. An existence test of a labelled walk with nothing after it
// (where(__.out("e")), not(__.in_("f"))) is then one byte per vertex, with no
// read of the slot or its arrays.
//
// A summary holds for one state of the edge arrays (their adjacency stamp); any
// change to an array moves the stamp on and the summary is no longer handed out.
// It is made the second time it is asked for in one state, as vertex columns are,
// so a graph that changes between scans never pays for one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/stamp_kept.hpp"

namespace marrowvine::graph {

class TraversalGraph;

struct EdgeLabelPresence : SlotArraySummary<std::uint8_t> {
  // Label numbers below this have a bit; a walk naming any other label is not answered.
  static constexpr std::uint32_t kLabels = 8;
  // out/in by slot: bit l set when the array holds label l.
};

class EdgeLabelPresences {
 public:
  // The summary for the graph as it stands; null on the first ask in this state. The
  // graph must not change while it is read.
  std::shared_ptr<const EdgeLabelPresence> get(const TraversalGraph& graph);

 private:
  StampKept<EdgeLabelPresence> kept_;
};

}  // namespace marrowvine::graph
