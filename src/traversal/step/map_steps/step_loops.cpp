/*
 * Answers from the context's stack of loop frames, whose back is the innermost loop, and leaves it
 * unchanged; the traverser is not consulted.
 */
#include "traversal/step/map_steps/step_loops.hpp"

#include <limits>

#include "traversal/step/literal_values.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::map_steps {

void StepLoops::fmt(std::string& out) const {
    out += "loops(";
    if (name_) out += literal::script_string(*name_);
    out += ')';
}

TResult<TraverserValue> StepLoops::process(TraverserContext& ctx, const Traverser&) const {
    const auto& frames = ctx.loop_frames;
    const auto counter = [](std::uint64_t loops) {
        // Capped before the cast, so a counter above INT64_MAX reads as INT64_MAX instead of
        // turning negative.
        const std::uint64_t cap = std::numeric_limits<std::int64_t>::max();
        return TraverserValue::computed(value::ElementProperty::integer(std::int64_t(loops < cap ? loops : cap)));
    };
    if (!name_) return counter(frames.empty() ? 0 : frames.back().loops);
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->name && *it->name == *name_) return counter(it->loops);
    }
    // Built only once the search has failed: innermost first, with unnamed loops left out.
    std::vector<std::string> active;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->name) active.push_back(*it->name);
    }
    return fail(TraverserError::UnknownLoopName{*name_, std::move(active)});
}

}  // namespace marrowvine::traversal::map_steps
