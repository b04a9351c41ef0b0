// Reduced tests: an existence test (where(), filter(), not(), and() or or()) of a child that the
// child fold kernel folds up to a reduction (walks, label and stored-number filters, values() of
// one key, then sum(), mean(), min() or max()) and then tests by is() steps reading the reduced
// value alone: where(__.out().values("w").mean().is(P.gt(6))). The child yields at most the one
// value its reduction makes, where the tests keep it, so its verdict is the tests' verdict on
// the kernel's value for the start; no value (an empty walk, or no end holding the key) gives
// false, as the reduction's empty answer does. Where the kernel declines for a start (a value
// the reduction refuses, a limit, the deadline) or a test fails, the child runs the plain way
// and meets what it meets there.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/filter/value_predicates.hpp"

namespace marrowvine::traversal::physical {

// The place of the first sum(), mean(), min() or max() of `steps`; their length where none is.
inline std::size_t reduced_test_end(std::span<const GraphStep> steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].is(StepKind::Barrier)) continue;
        const auto* r = dynamic_cast<const step_reduce::StepReduce*>(&steps[i].barrier());
        if (r && r->reduction() != step_reduce::Reduction::Median) return i;
        return steps.size();
    }
    return steps.size();
}

// The is() step at `i`, where it tests the value alone and writes nothing; null otherwise.
inline const step::filter::StepValuePredicate* reduced_value_test(const GraphStep& step) {
    if (!step.is(StepKind::Filter) || step.has_effects()) return nullptr;
    const auto* is = dynamic_cast<const step::filter::StepValuePredicate*>(&step.filter());
    return is && is->tests_value_alone() ? is : nullptr;
}

// The test plan_child marks kReducedTestRun by: the kernel folds the steps up to the reduction
// (batch_foldable() of that prefix), and one or more such is() steps follow it, needing no path.
inline bool reduced_testable(const AnonymousTraversal& level) {
    const std::span<const GraphStep> steps = level.steps;
    const std::size_t end = reduced_test_end(steps);
    if (end + 1 >= steps.size() || level.path_requirements.size() < steps.size()) return false;
    for (std::size_t i = end + 1; i < steps.size(); ++i) {
        if (!reduced_value_test(steps[i]) || !level.path_requirements[i].is_none()) return false;
    }
    return batch_foldable(level, end + 1);
}

// The tests' verdict on the reduced value `v` (none: the reduction answered nothing), each test
// ticking as its step does on the one traverser; none where a test fails or the deadline passed.
inline std::optional<bool> reduced_verdict(TraverserContext& ctx, std::span<const GraphStep> tests,
                                           const std::optional<value::ElementProperty>& v) {
    if (!v) return false;
    for (const GraphStep& step : tests) {
        if (!ctx.tick()) return std::nullopt;
        auto kept = static_cast<const step::filter::StepValuePredicate&>(step.filter()).test_stored(ctx, *v);
        if (!kept) return std::nullopt;
        if (!*kept) return false;
    }
    return true;
}

// The verdict of a level kReducedTestRun marks on one unit of `t`, by the kernel the run keeps on
// its context; none where it declines (the child then runs the plain way), its ticks given back.
inline std::optional<bool> reduced_exists(TraverserContext& ctx, const AnonymousTraversal& level, const Traverser& t) {
    TicksBack back(ctx);
    const auto v = child_fold_reduced(ctx, level, t);
    if (!v) return std::nullopt;
    const auto found = reduced_verdict(ctx, std::span(level.steps).subspan(reduced_test_end(level.steps) + 1), *v);
    if (found) back.keep();
    return found;
}

}  // namespace marrowvine::traversal::physical
