// The distinct ends an edge scan of labels hands an out_v() or in_v(), counted by the dedup() and
// count() after them: a vertex is among them when its out-array (for out_v()) or in-array (for
// in_v()) holds an edge of one of the labels, which the kept label degrees tell from one row a
// slot, where the edges themselves lie anywhere. The plain run's checks hold for the scan's and
// the end step's batches (the labels' edge count) and for the dedup()'s (the count), and the
// deadline is sampled as the walk fold's edge scan samples it, once an edge.
#pragma once

#include <cstdint>
#include <optional>

#include "graph/traversal_graph.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

// The count of distinct sources (`sources`) or targets of the edges the scan `init` finds: an
// edge scan of labels, no ids or property filters, over the store `g`. None where the kept
// label degrees do not hold every label the scan names, or where the plain run would not
// succeed (the limits, the deadline): the fold then reads the edges.
std::optional<std::uint64_t> distinct_edge_ends(TraverserContext& ctx, const graph::TraversalGraph& g,
                                                const GraphStepInit& init, bool sources);

}  // namespace marrowvine::traversal::physical
