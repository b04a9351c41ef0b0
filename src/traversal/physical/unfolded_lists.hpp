// Lists made only to be taken apart again or reduced (unfolded_lists).
//
// A fold() whose list only the unfold() right after it reads hands back the values it took, in
// the order it took them. Where every traverser reaching the fold() holds one unit of bulk, it
// copies nothing out and so meets none of its limits, and with no path kept across the pair the
// only traces it leaves are the fresh paths and sacks of the unfolded traversers: to a step after
// it that reads neither (the walk fold's value tails) the pair is the stream itself.
//
// An aggregate() or store() with no by() whose list only the cap() of its one key right after it
// reads makes the list a fold() would make of the same traversers, one unit of bulk each, where
// the key holds nothing before it: read by a count(Scope.local) or sum(Scope.local) after the
// cap(), it is that fold()'s list. Planned only at a run's top level where no other step can read
// the key (none has a child, a side effect of its own or a test of listed values), so nothing
// misses the list the run then never makes; the key's state is the run's, checked when it runs.
#pragma once

#include <span>
#include <string>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

namespace unfolded_lists_detail {

// Whether list place `k` keeps no path and takes no modulator.
inline bool plain_place(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t k) {
    if (k >= steps.size() || k >= path_plan.size() || !path_plan[k].is_none()) return false;
    return k + 1 >= steps.size() || !steps[k + 1].is(StepKind::Modulator);
}

inline const step_aggregate::StepAggregate* listing_effect(const GraphStep& step) {
    if (!step.is(StepKind::SideEffect)) return nullptr;
    const auto* list = dynamic_cast<const step_aggregate::StepAggregate*>(&step.side_effect());
    return list && list->adds_own_values() ? list : nullptr;
}

// A step that reads no side effect: no child, no effect of its own, and none of the steps that
// read one by key (cap(), select(), where(P) of listed values, math() or any other map but the
// local reductions).
inline bool reads_no_effect_key(const GraphStep& step) {
    if (!const_cast<GraphStep&>(step).child_traversals_mut().empty() || step.has_effects()) return false;
    switch (step.kind()) {
        case StepKind::Init:
        case StepKind::FlatMap:
        case StepKind::FlatBarrier:
        case StepKind::As:
        case StepKind::Modulator:  // its by() went to the step before it
        case StepKind::Count: return true;
        case StepKind::Filter: return !dynamic_cast<const step::filter::StepWhereP*>(&step.filter());
        case StepKind::Barrier: return !dynamic_cast<const step_cap::StepCap*>(&step.barrier());
        case StepKind::Map:
            return dynamic_cast<const map_steps::StepCountLocal*>(&step.map()) ||
                   dynamic_cast<const map_steps::StepReduceLocal*>(&step.map());
        default: return false;
    }
}

}  // namespace unfolded_lists_detail

// Whether `step` is a cap() of the one side-effect key `key`.
inline bool caps_key_alone(const GraphStep& step, const std::string& key) {
    const auto* caps = step.is(StepKind::Barrier) ? dynamic_cast<const step_cap::StepCap*>(&step.barrier()) : nullptr;
    return caps && caps->keys() && caps->keys()->size() == 1 && caps->keys()->front() == key;
}

// Whether the side-effect key `key` holds nothing yet in this run: unset, or an empty list
// (a key set already with with_side_effect() is the plain run's).
inline bool side_effect_list_open(const TraverserContext& ctx, const std::string& key) {
    const auto found = ctx.side_effects.find(key);
    if (found == ctx.side_effects.end()) return true;
    const auto* list = std::get_if<SideEffectValue::List>(&found->second.kind);
    return list && list->values.empty();
}

// One past the fold() unfold() pairs from list place `i` on (a fold() of no seed, then a plain
// unfold(), neither with an effect, keeping a path or taking a modulator); `i` where none starts.
inline std::size_t past_unfolded_lists(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                                       std::size_t i) {
    using unfolded_lists_detail::plain_place;
    while (i + 1 < steps.size() && plain_place(steps, path_plan, i) && plain_place(steps, path_plan, i + 1)) {
        const GraphStep& f = steps[i];
        const GraphStep& u = steps[i + 1];
        const auto* fold = f.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&f.barrier()) : nullptr;
        if (!fold || fold->seeded() || f.has_effects()) break;
        if (!u.is(StepKind::FlatMap) || u.has_effects() || !dynamic_cast<const step_unfold::StepUnfold*>(&u.flat_map())) {
            break;
        }
        i += 2;
    }
    return i;
}

// Whether list place `i` of a run's top level is an aggregate() or store() with no by() whose
// list only the cap() of its key alone right after it reads, no other step of the level reading
// a side effect (above).
inline bool capped_list_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    using namespace unfolded_lists_detail;
    const auto* list = i < steps.size() ? listing_effect(steps[i]) : nullptr;
    if (!list || !plain_place(steps, path_plan, i) || !plain_place(steps, path_plan, i + 1)) return false;
    if (!caps_key_alone(steps[i + 1], list->key())) return false;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (k != i && k != i + 1 && !reads_no_effect_key(steps[k])) return false;
    }
    return true;
}

// Whether the key of the aggregate() or store() `step` (one capped_list_at() takes) holds nothing
// yet in this run: unset, or an empty list.
inline bool capped_list_open(const TraverserContext& ctx, const GraphStep& step) {
    return side_effect_list_open(ctx, unfolded_lists_detail::listing_effect(step)->key());
}

}  // namespace marrowvine::traversal::physical
