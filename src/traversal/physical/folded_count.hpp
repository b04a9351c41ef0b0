// A map() or local() whose child ends in fold(), read only by the count(Scope.local) right after it
// (folded_count): each traverser's list would hold the child's outputs, so its length is the
// count of those outputs, made straight down the child's steps as a count()-tailed child run
// makes it, and no output or list is made. The run declines wherever the plain run could fail
// or stop: a child step that fails, an expansion the fold's batch would hold past the traverser
// limit or the memory budget, the deadline.
#pragma once

#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// The child of a map() or of a local() at `step`: each runs it on one unit of a traverser, and
// with a fold() closing it, each traverser gets one list. Null for any other step.
const AnonymousTraversal* folding_child(const GraphStep& step);

// Whether a folded count may start at list place `i`: a map() or local() of a child with no side effects
// whose steps before its closing fold() (no seed) take the count()-tailed shape of a direct
// child run, no child step drawing from the generator; then count(Scope.local), with no
// modulator after either and no count() after the count; neither step keeping paths after it.
bool folded_count_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The map() at the call's step and the count(Scope.local) after it, run over `batch` in place:
// false when it declines (the batch is then as it was).
bool run_folded_count(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
