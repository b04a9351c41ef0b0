/*
 * Answers a level ending in a store, a cap of its key and a local count with the length of the
 * batch, leaving the side effects untouched. The shape test looks at the steps and path plan
 * alone; the open test looks at the run's context, and the run repeats it before touching the
 * batch. Both later functions use the store's key without a null check, so they may only be given
 * a step the shape test accepted.
 */
#include "traversal/physical/stored_count.hpp"

#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/unfolded_lists.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"

namespace marrowvine::traversal::physical {
namespace {

const step_aggregate::StepAggregate* store_of(const GraphStep& step) {
    if (!step.is(StepKind::SideEffect)) return nullptr;
    const auto* store = dynamic_cast<const step_aggregate::StepAggregate*>(&step.side_effect());
    return store && store->stores_values() ? store : nullptr;
}

// A step that reads no side effect and has no child that could: the start scan, a walk, a label
// test or a lazy barrier.
bool reads_no_side_effect(const GraphStep& step) {
    // The cast is there only to ask whether the child list is empty; nothing is changed through
    // it.
    if (!const_cast<GraphStep&>(step).child_traversals_mut().empty() || step.has_effects()) return false;
    if (step.is(StepKind::Init)) return true;
    if (step.is(StepKind::FlatMap)) return step.flat_map().as_vertex_walk() != nullptr;
    if (step.is(StepKind::Filter)) return step.filter().label_test().has_value();
    return step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier();
}

}  // namespace

bool stored_count_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    const auto* store = store_of(steps[i]);
    // This comes before the reads at i + 1 and i + 2 and keeps them in range: with five steps,
    // only i = 2 passes.
    if (!store || i + 3 != steps.size() || path_plan.size() < steps.size()) return false;
    if (!caps_key_alone(steps[i + 1], store->key())) return false;
    const GraphStep& count = steps[i + 2];
    if (!count.is(StepKind::Map) || !dynamic_cast<const map_steps::StepCountLocal*>(&count.map())) return false;
    // Paths are checked from the store on; the plan of earlier steps is not looked at.
    for (std::size_t k = i; k < steps.size(); ++k) {
        if (!path_plan[k].is_none()) return false;
    }
    for (std::size_t k = 0; k < i; ++k) {
        if (!reads_no_side_effect(steps[k])) return false;
    }
    return true;
}

bool stored_count_open(const TraverserContext& ctx, const GraphStep& step) {
    if (!allowed(ctx, Operator::StoredCount)) return false;
    return side_effect_list_open(ctx, store_of(step)->key());
}

Traverser stored_count_result(const TraverserContext& ctx, std::uint64_t n) {
    return Traverser::fresh(TraverserValue::computed(value::ElementProperty::integer(static_cast<std::int64_t>(n))),
                            ctx.initial_sack);
}

bool run_stored_count(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch) {
    if (!stored_count_open(ctx, call.step())) return false;
    // The store makes an empty list under a key it finds unset: one nothing reaches leaves the
    // key unset for cap() to fail on.
    if (batch.empty() && ctx.side_effects.find(store_of(call.step())->key()) == ctx.side_effects.end()) return false;
    // The size must be read before the clear. Three traversers become one holding 3; an empty
    // batch gets here only if the key has an entry, and gives 0.
    const std::uint64_t n = batch.size();
    batch.clear();
    batch.push_back(stored_count_result(ctx, n));
    return true;
}

}  // namespace marrowvine::traversal::physical
