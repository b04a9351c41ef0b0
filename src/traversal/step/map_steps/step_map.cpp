/*
 * Replaces a traverser's value by its child's first result, trying cheaper ways before running the
 * child. process_in_place() tries a fold, then a direct count, then map_first();
 * process_prepared() goes straight to the count when the batch was marked 1. These report an empty
 * child as false, while process() makes it an error.
 */
#include "traversal/step/map_steps/step_map.hpp"

#include "traversal/physical/child_fold_batch.hpp"

namespace marrowvine::traversal::map_steps {

void StepMap::fmt(std::string& out) const {
    out += "map(";
    traversal_.fmt(out);
    out += ')';
}

TResult<TraverserValue> StepMap::process(TraverserContext& ctx, const Traverser& t) const {
    auto first = traversal_.first(ctx, t);
    if (!first) return fail(std::move(first.error()));
    if (!*first) return fail(TraverserError::QueryExecution{text(), "map() found no result for a traverser"});
    return std::move((*first)->value);
}

TResult<std::optional<Traverser>> StepMap::process_filter(TraverserContext& ctx, Traverser t) const {
    auto kept = process_in_place(ctx, t);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!*kept) return std::optional<Traverser>();
    return std::optional<Traverser>(std::move(t));
}

std::uint32_t StepMap::prepare_batch() const { return traversal_.direct_countable() ? 1 : 0; }

TResult<bool> StepMap::process_prepared(TraverserContext& ctx, Traverser& t, std::uint32_t prepared) const {
    if (prepared != 1) return process_in_place(ctx, t);
    // No count here is not a failure: the child then runs in full.
    if (auto counted = traversal_.direct_count_of(ctx, t)) {
        // Made where it is kept: a value moved through temporaries costs more than the count.
        t.value.variant().emplace<value::tv::Computed>(value::ElementProperty::integer(*counted), value::VertexHandle{});
        return true;
    }
    return map_first(ctx, t);
}

TResult<bool> StepMap::process_in_place(TraverserContext& ctx, Traverser& t) const {
    // Two levels of empty: no outer value means the fold does not apply and the next way is tried,
    // no inner value means it ran and found nothing, so the traverser is dropped.
    if (auto folded = physical::child_fold_value(ctx, traversal_, t)) {
        if (!*folded) return false;
        t.value.variant().emplace<value::tv::Computed>(std::move(**folded), value::VertexHandle{});
        return true;
    }
    if (auto counted = traversal_.direct_count_value(ctx, t)) {
        t.value = std::move(*counted);
        return true;
    }
    return map_first(ctx, t);
}

TResult<bool> StepMap::map_first(TraverserContext& ctx, Traverser& t) const {
    auto first = traversal_.first(ctx, t);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return false;
    // Reached only with a result, so on an error or a drop t keeps its old value.
    t.value = std::move((*first)->value);
    return true;
}

}  // namespace marrowvine::traversal::map_steps
