// A side_effect() whose child walks, reads values() of one key and lists them with aggregate()
// or store() (no by()), the list read only by the cap() of its key, the unfold() after it and
// a barrier after that (listed_child_values).
//
// The child runs on each traverser in turn, so the list holds each traverser's ends' values in
// the order its walk gives them, traverser after traverser; the side_effect() hands its own
// traversers to the cap(), which drops them. Where each traverser holds one unit of bulk and
// the key holds nothing before the run, the unfold() hands that barrier the values one unit
// each in that order: what a union() of the same one child gives it. Planned only at a run's
// top level where no other step can read the key (as a capped list is: unfolded_lists.hpp).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/physical/unfolded_lists.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"
#include "traversal/step/sideeffect_steps/step_side_effect.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

// The side_effect() child of `step` whose last step is an aggregate() or store() of its own
// values, with that step; none for any other step.
inline std::optional<std::pair<const AnonymousTraversal*, const step_aggregate::StepAggregate*>> listing_child(
    const GraphStep& step) {
    if (!step.is(StepKind::SideEffect)) return std::nullopt;
    const auto* effect = dynamic_cast<const step_side_effect::StepSideEffectTraversal*>(&step.side_effect());
    if (!effect || effect->child().steps.empty()) return std::nullopt;
    const AnonymousTraversal& child = effect->child();
    const auto* list = unfolded_lists_detail::listing_effect(child.steps.back());
    if (!list) return std::nullopt;
    return std::pair{&child, list};
}

// Whether list place `i` of a run's top level is such a side_effect(), read by the cap() of its
// key alone, then a plain unfold(), no other step of the level or of the child (but the listing
// step itself) reading a side effect.
inline bool listed_child_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                            std::size_t i) {
    using namespace unfolded_lists_detail;
    const auto listing = i < steps.size() ? listing_child(steps[i]) : std::nullopt;
    if (!listing || !plain_place(steps, path_plan, i) || !plain_place(steps, path_plan, i + 1) ||
        !plain_place(steps, path_plan, i + 2)) {
        return false;
    }
    const auto& [child, list] = *listing;
    if (!caps_key_alone(steps[i + 1], list->key())) return false;
    const GraphStep& u = steps[i + 2];
    if (!u.is(StepKind::FlatMap) || u.has_effects() || !dynamic_cast<const step_unfold::StepUnfold*>(&u.flat_map())) {
        return false;
    }
    for (std::size_t k = 0; k + 1 < child->steps.size(); ++k) {
        if (!reads_no_effect_key(child->steps[k])) return false;
    }
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (k != i && k != i + 1 && !reads_no_effect_key(steps[k])) return false;
    }
    return true;
}

// Whether the key the side_effect() `step` (one listed_child_at() takes) lists into holds
// nothing yet in this run.
inline bool listed_child_open(const TraverserContext& ctx, const GraphStep& step) {
    return side_effect_list_open(ctx, listing_child(step)->second->key());
}

}  // namespace marrowvine::traversal::physical
