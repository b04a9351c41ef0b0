// A store() whose list only the cap() and count(Scope.local) right after it read (stored_count):
// the count is the number of traversers that would have been stored, and no list is made. It is
// planned only where no other step of the run can read the side effect: a top level whose other
// steps are the scan, walks, label tests and lazy barriers, none with a child, the count ending
// it. It declines, leaving the batch as it was, where the key already holds something (a
// with_side_effect() value) or a traverser holds more than one unit of bulk (the copies the
// store would make have limits of their own).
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

}  // namespace marrowvine::traversal::physical
