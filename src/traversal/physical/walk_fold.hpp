// Walk folds: a run of adjacency walks from a batch of vertices (or a start
// scan's vertices, with or without walks), read only by a dedup() and count(),
// by a filter and count() (from any start but walks from a scan of every
// vertex), or by values(key) and a folding barrier, worked over vertex slot
// numbers instead of traversers. A walk hands on the slots it reaches, a label
// or stored-number filter keeps some of them, dedup() marks the slots it has
// seen, and the tail counts them or folds their stored values in place: no
// traverser, handle or property reference is made between the batch and the
// answer.
//
// A fold answers only where the step-by-step run would succeed, with the same
// answer: any limit that run would hit, a filter or fold that fails or meets a
// value it cannot take in place, or an expired deadline sends the run back to
// the step-by-step path, which then meets the failure where it would have. The
// folds go with the count_pushdown rule, like the degree folds.
//
// A repeat() whose body is walks and filters and whose until() and emit() are
// filters or times() is a stage too: it runs breadth first over the slots with
// the loop driver's merges between runs, its loop counts and its tests on both
// sides of the body, and hands on what the driver would put out, in its order.
// Depth first, or where the driver would fail, the driver runs it.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal::step::navigation {

// The run of steps from the call's step folded over `batch`, as the executor
// loop would have left it after them; none when no fold applies (`batch` is
// then left as it is). The run's start scan hands its vertices to the fold
// without making traversers; when the fold does not answer, the loop runs the
// scan again. A scan later in the run is run first, with the loop's checks on
// its output; when the fold then does not answer, the outcome is the scan's alone.
std::optional<TResult<executor::StreamOutcome>> walk_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                          std::span<const PathRequirement> path_plan,
                                                          std::vector<Traverser>& batch);

// Whether a walk fold may start at `first`: a vertex scan that yields vertices,
// a walk or such a loop, reaching a dedup(), values() or a count() after a filter
// or a loop. Asked once by
// the physical plan; walk_fold then decides the rest.
// `whole_plan`: the fold's plan is made here, not only its cheap test (see the planner).
bool walk_fold_may_start(std::span<GraphStep> steps, std::size_t first, std::span<const PathRequirement> path_plan,
                         bool whole_plan);

// Whether the existence fold below may take `child` over: asked once by the physical plan.
bool walk_exists_may_take(const AnonymousTraversal& child);

// Whether `child`, a walk from the vertex `t` and filters on the vertices it
// reaches, yields anything (where(), filter() and the like ask no more); none
// when the child is of another shape or the fold cannot answer, and the child
// then runs the plain way. The ends are worked over as slots, as above.
std::optional<bool> walk_exists(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t);

}  // namespace marrowvine::traversal::step::navigation
