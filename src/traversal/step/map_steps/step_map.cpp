#include "traversal/step/map_steps/step_map.hpp"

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

TResult<bool> StepMap::process_in_place(TraverserContext& ctx, Traverser& t) const {
    if (auto counted = traversal_.direct_count_value(ctx, t)) {
        t.value = std::move(*counted);
        return true;
    }
    auto first = traversal_.first(ctx, t);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return false;
    t.value = std::move((*first)->value);
    return true;
}

}  // namespace marrowvine::traversal::map_steps
