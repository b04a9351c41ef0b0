// A group()'s value traversal of values() of one key, a plain dedup() and a reduction
// (group().by(T.label).by(__.values("s").dedup().count())): folded per key, each key keeps the
// distinct values its vertices hold, in the order first met, as the two steps keep them over
// the key's traversers; the reduction then takes them in that order (step_group's folding).
#pragma once

#include <span>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::physical {

// Whether `steps` are values() of one key, a dedup() keyed by the value itself, then a count()
// or a folding barrier, with no modulator and no path kept.
inline bool deduped_values_level(std::span<const GraphStep> steps, std::span<const PathRequirement> plan) {
    if (steps.size() != 3 || plan.size() < steps.size()) return false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!plan[i].is_none() || steps[i].has_effects()) return false;
    }
    const auto* values = steps[0].is(StepKind::FlatMap) ? steps[0].flat_map().as_values() : nullptr;
    if (!values || !values->single_key()) return false;
    const auto* dedup = steps[1].is(StepKind::FlatBarrier) ? steps[1].flat_barrier().as_dedup() : nullptr;
    if (!dedup || !dedup->keys_by_value()) return false;
    return steps[2].is(StepKind::Count) || steps[2].is(StepKind::Barrier);
}

}  // namespace marrowvine::traversal::physical
