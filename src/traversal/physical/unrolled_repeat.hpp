// A repeat() of one walk that times() leaves, counted right after a vertex scan: the count of
// the same walks written out, where the vertex degrees answer that (physical/degree_fold.cpp).
// The loop's merges between its runs change how many traversers stand for the walks, never
// how many walks there are, and never make a batch longer than the unmerged walks would.
#pragma once

#include <cstdint>
#include <optional>

#include "traversal/executor_support.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal {
class StepRepeat;
}

namespace marrowvine::traversal::physical {

// The loop's body runs: how many walks the scan `scan` then `repeat` stand for, where the
// degree folds take the scan and that many walks; 0 where they do not. Asked once by the plan.
std::uint32_t unrolled_walks(const GraphStep& scan, const StepRepeat& repeat);

// The count of the walks `unrolled_walks()` found, from the scan at `scan`: none where this run
// does not allow the fold, or where the loop's plain run could fail (every batch it makes is
// checked against the limits at its unmerged length, the last run's outputs too, which the
// loop holds before the count() after it reads them).
std::optional<std::uint64_t> unrolled_count(TraverserContext& ctx, const graph::TraversalGraph& g,
                                            const executor::StepCall& scan, const StepRepeat& repeat,
                                            std::uint32_t walks);

}  // namespace marrowvine::traversal::physical
