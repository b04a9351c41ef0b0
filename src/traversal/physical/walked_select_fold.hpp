// A walked select fold: walks to vertices and as() steps from each start, then a select() of two
// keys or more (the last objects labelled so) with by()s, whose record's values the unfold()
// after select(Column.values) hands to the sum(), mean(), min() or max() right after that. The
// walks are taken depth first from each start, which meets their ends in the plain walks'
// order, so the values reach the fold in the plain run's order (float sums keep their bits).
// Each labelled position is projected once, where the walk reaches it, for each key that reads
// it: no traverser, path node or record is made.
//
// select() looks a key up in the current value, then the run's side effects, then the path's
// labels. The current value is a vertex here, which holds no keys; a side effect of a key's
// name declines the run. A key named twice is read at each place, its slot taking the last; a
// key or a by() that finds nothing drops the path, as the plain step drops its traverser.
// It declines, the plain steps then running on the batch as it came, wherever the plain run could
// end otherwise: a by() that fails, a value the fold takes no number from, a start that is no
// vertex, a walk past the traverser limit, the path arena's room or the memory check, an expired
// deadline.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Where list place `j` is the first of such walks and as() steps, labelled positions kept: the
// place of the reduction the fold ends at, else 0.
std::size_t walked_select_fold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                                  std::size_t j);

// The walks from the call's step to its reduction over `batch`: the reduction's answer, as its
// step leaves it; none where it declines, the batch left as it was.
std::optional<std::vector<Traverser>> run_walked_select_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                             std::span<const PathRequirement> path_plan,
                                                             const std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
