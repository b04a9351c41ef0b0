#include "traversal/physical/unrolled_repeat.hpp"

#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

namespace {

// The loop's one body step, a walk to vertices keeping no path, where nothing but times()
// ends the loop and nothing lets a copy out: every traverser runs the body as often.
const GraphStep* lone_walk(const StepRepeat& repeat) {
    const auto& body = repeat.body();
    if (!body || body->mutates || body->has_side_effects || !body->entry_requirement.is_none()) return nullptr;
    if (body->steps.size() != 1 || body->path_requirements.size() != 1 || !body->path_requirements[0].is_none()) {
        return nullptr;
    }
    const GraphStep& step = body->steps[0];
    if (!step.is(StepKind::FlatMap) || step.has_effects()) return nullptr;
    const auto* walk = step.flat_map().as_vertex_walk();
    if (!walk || !walk->yields_vertices()) return nullptr;
    if (repeat.emit() || !repeat.until() || !repeat.until()->is_times()) return nullptr;
    return &step;
}

// Body runs under times(n): one after the other, a test after the first run lets every
// traverser out once it has run at least n times, one before it at n.
std::uint32_t runs(const StepRepeat& repeat) {
    const std::uint32_t n = std::get<LoopCondition::Times>(repeat.until()->form).n;
    return repeat.until_prefix() ? n : std::max<std::uint32_t>(n, 1);
}

}  // namespace

std::uint32_t unrolled_walks(const GraphStep& scan, const StepRepeat& repeat) {
    const GraphStep* walk = lone_walk(repeat);
    if (!walk) return 0;
    const std::uint32_t n = runs(repeat);
    // The degree folds count at most two walks.
    if (n == 0 || n > 2) return 0;
    std::vector<const GraphStep*> shape{&scan};
    shape.insert(shape.end(), n, walk);
    return executor::degree_fold_shape(shape) ? n : 0;
}

std::optional<std::uint64_t> unrolled_count(TraverserContext& ctx, const graph::TraversalGraph& g,
                                            const executor::StepCall& scan, const StepRepeat& repeat,
                                            std::uint32_t walks) {
    if (!physical::allowed(ctx, Operator::DegreeFold)) return std::nullopt;
    auto& body = const_cast<AnonymousTraversal&>(*repeat.body());
    std::vector<executor::StepCall> calls{scan};
    executor::StepCall walk = scan;
    walk.steps = body.steps;
    walk.list_index = 0;
    calls.insert(calls.end(), walks, walk);
    const auto figures = executor::degree_fold(ctx, g, calls);
    // The folds check each written-out batch but the counted last; the loop holds that one.
    if (!figures || figures->count > ctx.options.max_traversers || !executor::memory_check(ctx, figures->count)) {
        return std::nullopt;
    }
    // Each run's results pass the loop's check of a traverser: a vertex with no path passes it
    // as any other does.
    if (figures->count != 0) {
        const Traverser probe(TraverserValue::vertex(VertexHandle{}), PathRef::none(), 1, ctx.initial_sack);
        if (!ctx.check_loop_traverser(probe)) return std::nullopt;
    }
    return figures->count;
}

}  // namespace marrowvine::traversal::physical
