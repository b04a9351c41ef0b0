#include "traversal/physical/tree_roots.hpp"

#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_tree.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::physical {
namespace {

const step_tree::StepTree* plain_tree(const GraphStep& step) {
    if (!step.is(StepKind::Barrier)) return nullptr;
    const auto* tree = dynamic_cast<const step_tree::StepTree*>(&step.barrier());
    return tree && tree->plain() ? tree : nullptr;
}

}  // namespace

bool tree_roots_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i + 1 >= steps.size() || i + 1 >= path_plan.size() || !plain_tree(steps[i])) return false;
    // A path kept after it would hold the whole tree.
    if (!path_plan[i].is_none()) return false;
    // The count must follow the tree() itself, no modulator between.
    const GraphStep& next = steps[i + 1];
    return next.is(StepKind::Map) && dynamic_cast<const map_steps::StepCountLocal*>(&next.map());
}

std::optional<std::vector<Traverser>> run_tree_roots(TraverserContext& ctx, const executor::StepCall& call,
                                                     const std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::TreeRoots) || !plain_tree(call.step())) return std::nullopt;
    TicksBack ticks(ctx);
    value::StreamMap tree;
    // Traversers of one start mostly follow each other: the root last found for a parent node
    // is the root of each path below it.
    PathRef parent = PathRef::none();
    PathRef root = PathRef::none();
    for (const Traverser& t : batch) {
        // The tree()'s own tick per traverser.
        if (!ctx.tick()) return std::nullopt;
        const value::PathNode* node = ctx.paths.node_if(t.path);
        if (!node) continue;
        // A root already in the tree: the one found for this parent.
        if (!node->parent.is_none() && node->parent == parent) continue;
        parent = node->parent;
        PathRef at = t.path;
        for (const value::PathNode* n = node; !n->parent.is_none(); n = &ctx.paths.node(n->parent)) at = n->parent;
        if (at == root) continue;
        root = at;
        const TraverserValue& object = ctx.paths.node(root).value;
        if (!tree.get(object)) tree.insert(object, TraverserValue::object(value::StreamMap()));
    }
    std::vector<Traverser> out;
    out.push_back(Traverser::fresh(TraverserValue::object(std::move(tree)), ctx.initial_sack));
    // The answer starts a path of its own, as a barrier's answer does.
    if (!executor::root_path(ctx, out.front())) return std::nullopt;
    ticks.keep();
    return out;
}

}  // namespace marrowvine::traversal::physical
