// Counts read from paths where they lie: a path()'s length along its nodes
// (path_length), and a last walk whose ends one path test keeps before a
// count(), counted from each traverser's edge arrays against its short chain
// of nodes, or a repeat() of such a walk and simple_path() or cyclic_path()
// whose runs times() counts, each traverser's walks followed hop by hop against
// its chain (counted_ends). Neither makes what the steps it covers would make:
// no path value, no traverser for an end. Where every path a top level's
// path() reads has one length, the level runs with no path at all and its
// lengths are that length times its count (fixed_length). A path() of by() projections whose
// positions the unfold() right after it hands on one by one makes no path value: each
// traverser's projections go straight out as the unfold's traversers (path_unfold). Each is planned once with the level
// (plan.hpp marks the first step it covers) and declines, leaving the batch
// as it was, wherever the plain run could end otherwise: a value the covered
// steps would fail on, a limit or budget the plain run would meet, a count
// past the integers, an expired deadline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::step_reduce {
class StepReduce;
}

namespace marrowvine::traversal::physical {

// The sum(), mean(), min() or max() at list place `r` that a shortcut may fold values into as
// they are made: null for any other step, or where a modulator or count() follows it.
const step_reduce::StepReduce* folding_reduction(std::span<const GraphStep> steps, std::size_t r);
// Leaves in `batch` the answer of a fold into such a reduction as its step leaves it: the answer
// starts a path of its own, as a barrier's answer does (under the step's path mode `mode`);
// false where that fails.
bool finish_reduction(TraverserContext& ctx, BarrierFold& fold, const PathRequirement& mode,
                      std::vector<Traverser>& batch);

// Whether a path length may start at list place `i`: a path() with no modulator, then the
// count(Scope.local) alone reading it, neither keeping paths after it.
bool path_length_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);
// With a path length planned at `i`: whether the count(Scope.local) is read only by a
// sum(), mean(), min() or max() right after it, no modulator or count() after that.
bool reduced_length_at(std::span<const GraphStep> steps, std::size_t i);
// Whether counted ends may start at list place `i`: a walk to vertices, then simple_path() or
// cyclic_path() with no modulator or with by()s of property keys alone, where(P.eq(label)) / where(P.neq(label)) with neither
// start label nor by(), or a where() whose child walk (under the existence fold's plan) ends
// in as(label), then count(); the walk's ends keep whole paths, or the label. Or a repeat()
// whose body is such a walk and simple_path() or cyclic_path(), left by times() before or after
// it, with no emit() or an emit() of every traverser, then count().
bool counted_ends_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);
// With counted ends planned at `i`: the steps they stand for before the count(), a walk and its
// test (2, and the test's by() modulators) or the loop (1).
std::size_t counted_ends_covers(std::span<const GraphStep> steps, std::size_t i);

// Whether a path unfold may start at list place `i`: a path() with by() and no from()/to(),
// whose by() children write nothing and need no path, then unfold(), neither keeping paths
// after it, no modulator or count() after the unfold().
bool path_unfold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);
// With a path unfold planned at `i`: whether the unfold() is read only by a sum(), mean(), min()
// or max() right after it, no modulator or count() after that.
bool reduced_unfold_at(std::span<const GraphStep> steps, std::size_t i);

// A top level from its start scan (v() or e()) to a path() whose count(Scope.local) a
// reduction ends the level with, where every step between adds exactly one object to
// each path it keeps or none, and none reads a path, a label, the generator or a side
// effect: every path the path() reads has `length` objects. `steps` is the level up to
// the path() with no path kept and no lazy barrier (so no step merges what the plain run,
// whose paths all differ, keeps apart), counted; `path_plan` is all None.
struct FixedLengthRun {
    std::vector<GraphStep> steps;
    std::vector<PathRequirement> path_plan;
    std::size_t path_at = 0;  // the path()'s place in the level
    std::int64_t length = 0;
};
// The run above for a top level, null where its steps are of any other shape.
std::shared_ptr<const FixedLengthRun> plan_fixed_length(std::span<GraphStep> steps,
                                                        std::span<const PathRequirement> path_plan);
// The level's answer from the run planned at its first step, over the level's incoming
// `batch`: the steps run with no path, their count folded into the reduction as the
// length times that many; none when it declines (a failure, a limit or fold the plain
// run would meet otherwise), and the level then runs plainly from its start.
std::optional<std::vector<Traverser>> run_fixed_length(TraverserContext& ctx, const executor::StepCall& call,
                                                       std::span<const PathRequirement> path_plan,
                                                       const std::vector<Traverser>& batch);

// The path() at the call's step and the count(Scope.local) after it, run over `batch` in place:
// false when it declines (the batch is then as it was).
bool run_path_length(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch);
// The same with the reduction after them: the lengths folded into it as it folds stored numbers,
// and the batch left holding its answer as the reduction's step leaves it; false when it declines.
bool run_reduced_length(TraverserContext& ctx, const executor::StepCall& call,
                        std::span<const PathRequirement> path_plan, std::vector<Traverser>& batch);
// The path() at the call's step and the unfold() after it, run over `batch`, which is left holding
// the unfold's output: false when it declines (the batch is then as it was).
bool run_path_unfold(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch);
// The same with the reduction after them: the unfold's outputs pushed into its fold as they are
// made, and the batch left holding its answer as the reduction's step leaves it; false when it declines.
bool run_reduced_unfold(TraverserContext& ctx, const executor::StepCall& call,
                        std::span<const PathRequirement> path_plan, std::vector<Traverser>& batch);
// The walk at the call's step and the path test after it (or the loop at the call's step),
// answered as the fused count the count() after them takes; none when it declines.
std::optional<executor::StepOutcome> run_counted_ends(TraverserContext& ctx, const executor::StepCall& call,
                                                      std::span<const PathRequirement> path_plan,
                                                      const std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
