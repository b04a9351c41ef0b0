// Running a short child level on one traverser without the batch executor.
// A level of one-to-one steps (maps, filters) followed by at most one
// one-to-many step, ending in count() or a reduction, gives its steps the same
// inputs in the same order whether its one start traverser goes through the
// batch executor or straight down the steps; going straight down saves the
// executor's per-run upkeep, which dominates when a child runs per traverser.
// A level ending in a reduction may also expand more than once: its steps then
// run depth first, each expansion's outputs in their order, which hands the
// fold the executor's order as long as no step draws from the generator. So may
// a level whose outputs a step takes whole (union(), local(), a choose() branch):
// they are listed in that order, or counted when a count() follows the step. A union() whose
// children hold a barrier may stand before any other expansion of such a level: the batch it
// is handed there is the one start, on which alone its children run.
// An existence test (where(), filter(), not(), and(), or()) of a level whose steps up to its
// first count() take the count()-tailed shape makes that count so, and runs the maps and
// filters after it on the one traverser the count gives.
// Any failure is left to the batch executor, run again from the start, so that
// errors, limits and their positions stay the executor's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step::navigation {
class VertexWalkStep;
}

namespace marrowvine::traversal::direct_run {

// steps[0, end) are the per-traverser prefix; steps[end], when there, is the
// tail: count() or a barrier the caller folds.
struct DirectShape {
    std::size_t end = 0;
    bool ends_in_count = false;
};

// The shape of `steps` when this runner can take them, else none. The runner
// keeps no path, so neither the steps nor their successors may need one:
// `plan` holds what each step's successors need, `entry` what the first step
// needs of the path it is given. The tail must be count(), or with
// `barrier_tail` any barrier. `across_traversers`:
// the prefix will run on many start traversers one after another, where the
// executor would run each step over all of them first, so its steps must hold
// no child traversal and draw nothing from the run's generator.
std::optional<DirectShape> shape_of(std::span<const GraphStep> steps, std::span<const PathRequirement> plan,
                                    const PathRequirement& entry, bool barrier_tail, bool across_traversers);

// The shape the physical plan chose a level for (a count()-tailed run or a
// group's folded value traversal): every step but the last is the prefix.
inline DirectShape planned_shape(std::span<const GraphStep> steps) {
    return DirectShape{steps.size() - 1, steps.back().is(StepKind::Count)};
}

// The hop of a count()-tailed level that is one adjacency step and then count(), which count_of()
// counts as the edges it crosses; null for any other level.
const step::navigation::VertexWalkStep* counted_walk(std::span<const GraphStep> steps, const DirectShape& shape);

// Whether the context lets a level run this way: the limits admit a batch of one.
bool context_allows(const TraverserContext& ctx);

// The count a count()-tailed level gives for one start traverser, or none when
// the batch executor must run the level.
std::optional<std::uint64_t> count_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                      const DirectShape& shape, Traverser t);

// Whether reduce_of() can take a level: one-to-one steps and expansions (at
// most kMaxReduceExpansions) ending in a barrier, with no path needed, no
// side effects, and, past one expansion, no step drawing from the generator.
inline constexpr std::size_t kMaxReduceExpansions = 8;
bool reducible(std::span<const GraphStep> steps, std::span<const PathRequirement> plan,
               const PathRequirement& entry);

// The result a level ending in a reduction gives for one start traverser
// (empty when it gives none), its steps run straight down into the tail's
// fold, depth first (a fold() tail lists them by its own work, as the batch they make); none
// when the batch executor must run the level: a failure, a tail without a fold, or an
// expansion past the traverser limit or the memory budget.
std::optional<std::optional<TraverserValue>> reduce_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                                       const DirectShape& shape, Traverser t);

// Whether outputs_of() can take a level: one-to-one steps and expansions (at
// most kMaxReduceExpansions) with no barrier among them, no path needed, no
// side effects and, past one expansion, no step drawing from the generator;
// the last step may be a limit() where every step before it is a walk or a
// label test, which cannot fail on the outputs it does not reach (a last walk
// then makes only the outputs the limit keeps), or a limit() after an order(),
// which sorts the whole expansion and keeps the leading outputs.
bool listable(std::span<const GraphStep> steps, std::span<const PathRequirement> plan, const PathRequirement& entry);

// The outputs a level that listable() takes gives for one start traverser of
// bulk 1, in the executor's order, its steps run straight down, depth first;
// none when the batch executor must run the level: a failure, or an expansion
// past the traverser limit or the memory budget.
std::optional<std::vector<Traverser>> outputs_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                                 Traverser t);
// The same outputs appended to `out`; false (with `out` as it was) where outputs_of() gives none.
bool outputs_into(TraverserContext& ctx, std::span<const GraphStep> steps, Traverser t, std::vector<Traverser>& out);

// The first output outputs_of() would give, the run stopping there as first() of the level stops
// (empty where there is none); none where the batch executor must run the level, and for a level
// closing in a limit(), whose order() before it reads the whole expansion.
std::optional<std::optional<Traverser>> first_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                                 Traverser t);

// How many outputs outputs_of() would give, what count() adds for them: the last step's
// expansion counted without making its traversers.
std::optional<std::uint64_t> count_outputs(TraverserContext& ctx, std::span<const GraphStep> steps, Traverser t);

// What a one-to-one step (a map or a filter) left of the traverser it ran on.
enum class OneStep : std::uint8_t { Failed, Dropped, Kept };

// Runs the map or filter step `s` on `t` in place; the run keeps no path.
inline OneStep one_to_one(TraverserContext& ctx, const GraphStep& s, Traverser& t) {
    if (s.is(StepKind::Map)) {
        const GraphStepMap& m = s.map();
        if (m.may_filter()) {
            auto r = m.process_filter(ctx, std::move(t));
            if (!r) return OneStep::Failed;
            if (!*r) return OneStep::Dropped;
            t = std::move(**r);
        } else {
            auto v = m.process(ctx, t);
            if (!v) return OneStep::Failed;
            t.value = std::move(*v);
        }
        t.path = PathRef::none();
        return OneStep::Kept;
    }
    auto kept = s.filter().surviving_bulk(ctx, t);
    if (!kept) return OneStep::Failed;
    if (*kept == 0) return OneStep::Dropped;
    t.bulk = *kept;
    return OneStep::Kept;
}

// Runs the prefix on `t`, handing each output to `sink` (which returns false to
// give up); `scratch` holds the expansion between calls. False when something
// failed or gave up.
template <class Sink>
bool run_prefix(TraverserContext& ctx, std::span<const GraphStep> steps, const DirectShape& shape, Traverser t,
                std::vector<Traverser>& scratch, Sink&& sink) {
    t.path = PathRef::none();
    for (std::size_t i = 0; i < shape.end; ++i) {
        const GraphStep& s = steps[i];
        if (!ctx.tick()) return false;
        switch (s.kind()) {
            case StepKind::Map:
            case StepKind::Filter: {
                const OneStep r = one_to_one(ctx, s, t);
                if (r != OneStep::Kept) return r == OneStep::Dropped;
                break;
            }
            case StepKind::FlatMap: {
                // Only the last prefix step expands.
                scratch.clear();
                if (!s.flat_map().process(ctx, std::move(t), scratch)) return false;
                if (ctx.deadline && !ctx.deadline->tick(std::uint32_t(scratch.size()))) return false;
                for (auto& o : scratch) {
                    o.path = PathRef::none();
                    if (!sink(std::move(o))) return false;
                }
                return true;
            }
            default: return false;
        }
    }
    return sink(std::move(t));
}

}  // namespace marrowvine::traversal::direct_run
