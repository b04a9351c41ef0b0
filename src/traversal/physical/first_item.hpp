// The first item: a child of one unfold() whose first result is read (a by() of value_map(),
// select(), order(), ...) gives, for a list in hand, the list's first item, and nothing for an
// empty list. The plan marks such a level (kFirstItemRun) where the direct list run may take it.
//
// The read takes lists alone (a list of values, or a stored array): any other value is the
// child's run to unfold, with its own rules. It ticks as the child's direct run does, once for
// the step and once for each item the unfold would make, and leaves to that run a list whose
// length the traverser limit or the budget would look at. It is not taken by a profiled run,
// whose child rows the child's run fills: it shows the plain rows.
#pragma once

#include <cstdint>
#include <optional>

#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

// Whether the level is one unfold() (the plan asks this of a level the direct list run takes).
inline bool first_item_level(const AnonymousTraversal& level) {
    return level.steps.size() == 1 && level.steps.front().is(StepKind::FlatMap) &&
           dynamic_cast<const step_unfold::StepUnfold*>(&level.steps.front().flat_map()) != nullptr;
}

// Whether the run lets the first item read take a list of `n` items: the child's run holds the
// whole unfold as one batch, so a length the traverser limit refuses or the budget checks (a
// batch of 4096) is its run to meet; and the guard, outside a profile.
inline bool first_item_allowed(const TraverserContext& ctx, std::size_t n) {
    constexpr std::size_t kBudgetChecked = 4096;
    return n < kBudgetChecked && n <= ctx.options.max_traversers && !ctx.profiling() &&
           direct_run::context_allows(ctx) && allowed(ctx, Operator::FirstItem);
}

// Ticks as the child's direct run does for a list of `n` items. False where a deadline met must
// be the child's run's to report, with the ticks as they were.
inline bool first_item_ticks(TraverserContext& ctx, std::size_t n) {
    if (!ctx.deadline) return true;
    const std::uint32_t before = ctx.deadline->ticks();
    if (ctx.tick(std::uint32_t(1 + n))) return true;
    ctx.deadline->rewind(before);
    return false;
}

// The first result of such a level from `t`, as the child's run makes it (no path, one unit, the
// traverser's sack): the first item or nothing; none where the child's run must answer.
inline std::optional<std::optional<Traverser>> first_item(TraverserContext& ctx, const Traverser& t) {
    std::size_t n = 0;
    const TraverserValue* listed = nullptr;
    const value::ElementProperty* stored = nullptr;
    if (const auto* list = t.value.as<value::tv::Array>()) {
        n = list->items.size();
        if (n) listed = &list->items.front();
    } else if (const auto* c = t.value.as<value::tv::Computed>(); c && c->value.is_array()) {
        n = c->value.items().size();
        if (n) stored = &c->value.items().front();
    } else {
        return std::nullopt;
    }
    if (!first_item_allowed(ctx, n) || !first_item_ticks(ctx, n)) return std::nullopt;
    if (n == 0) return std::optional<Traverser>();
    return std::optional<Traverser>(
        Traverser(listed ? *listed : TraverserValue::from(*stored), PathRef::none(), 1, t.sack));
}

}  // namespace marrowvine::traversal::physical
