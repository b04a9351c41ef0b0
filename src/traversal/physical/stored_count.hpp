// A store() whose list only the cap() and count(Scope.local) right after it read (stored_count):
// the count is the number of traversers that would have been stored, and no list is made. It is
// planned only where no other step of the run can read the side effect: a top level whose other
// steps are the scan, walks, label tests and lazy barriers, none with a child, the count ending
// it. It declines, leaving the batch as it was, where the key already holds something (a
// with_side_effect() value) or a traverser holds more than one unit of bulk (the copies the
// store would make have limits of their own). A streamed run ending at the store() may count its
// last stage's outputs without making them (streamed_run.cpp), where stored_count_open() admits it.
#pragma once

#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Whether a stored count may start at list place `i` of a run's top level.
bool stored_count_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The store() at the call's step, its cap() and count(Scope.local), over `batch`, which is left
// holding the count's one traverser: false when it declines (the batch is then as it was).
bool run_stored_count(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch);

// Whether this run may count the traversers the store() `step` would be handed instead of making
// them: the guard admits the count and the key holds nothing yet (unset, or an empty list).
bool stored_count_open(const TraverserContext& ctx, const GraphStep& step);

// The count's one traverser, as count(Scope.local) leaves the one cap() makes.
Traverser stored_count_result(const TraverserContext& ctx, std::uint64_t n);

}  // namespace marrowvine::traversal::physical
