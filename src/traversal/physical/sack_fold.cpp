#include "traversal/physical/sack_fold.hpp"

#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/map_steps/step_sack.hpp"

namespace marrowvine::traversal::physical {
namespace {

const map_steps::StepSack* sack_of(const GraphStep& step) {
    return step.is(StepKind::Map) ? dynamic_cast<const map_steps::StepSack*>(&step.map()) : nullptr;
}

}  // namespace

bool sack_fold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (!sack_of(steps[i]) || i >= path_plan.size() || !path_plan[i].is_none()) return false;
    const std::size_t r = step_after(steps, i);
    return r < path_plan.size() && folding_reduction(steps, r) != nullptr;
}

bool run_sack_fold(TraverserContext& ctx, const executor::StepCall& call, std::span<const PathRequirement> path_plan,
                   std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::SackFold)) return false;
    // The plain sack()'s checks on its output, as long as its input, and its deadline samples,
    // one per traverser.
    if (batch.size() > ctx.options.max_traversers || !executor::memory_check(ctx, batch.size())) return false;
    if (!executor::sample_many(ctx, batch.size())) return false;
    const std::size_t r = step_after(call.steps, call.list_index);
    const auto fold = folding_reduction(call.steps, r)->fold();
    if (!fold) return false;
    const GraphStepMap& sack = call.step().map();
    for (const Traverser& t : batch) {
        // A number, or the null of a traverser with no sack, is taken as it lies, as the fold
        // takes the one sack() makes of it; any other value is made as sack() makes it.
        const value::ElementProperty& held = ctx.sacks.get(t.sack);
        std::optional<Status> pushed;
        if (held.is_number() || held.is_null()) pushed = fold->push_stored(ctx, held, t.bulk);
        if (!pushed) {
            auto value = sack.process(ctx, t);
            if (!value) return false;
            pushed = fold->push(ctx, Traverser(std::move(*value), PathRef::none(), t.bulk, t.sack));
        }
        // A fold that fails (a text in a sum, a sum past the integers) leaves the error to the plain run.
        if (!*pushed) return false;
    }
    return finish_reduction(ctx, *fold, path_plan[r], batch);
}

}  // namespace marrowvine::traversal::physical
