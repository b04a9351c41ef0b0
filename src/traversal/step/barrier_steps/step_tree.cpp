/*
 * Turns each traverser's path into a root-first list of objects, optionally replaces those objects
 * through the by() modulators, and merges the list into a nested map. Both steps run the same fold
 * and differ in where the map starts and ends: one begins empty and emits it as a single
 * traverser, the other takes it from the side effects and puts it back. Refused modulators are
 * only recorded when added and reported when process runs. The path analysis has to come before
 * process, because it sets the flag that gives by() traversals a path of their own.
 */
#include "traversal/step/barrier_steps/step_tree.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step_tree {
namespace {


// The objects of a traverser's path, root first.
std::vector<TraverserValue> tree_path_of(const TraverserContext& ctx, PathRef ref) {
    std::vector<TraverserValue> out;
    // Paths are linked from the newest node to its parent, so the walk collects the objects in
    // reverse and stops at the first reference without a node.
    while (const value::PathNode* node = ctx.paths.node_if(ref)) {
        out.push_back(node->value);
        ref = node->parent;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Needs at least one modulator, since the index is taken modulo their number; fold_paths skips the
// call when there are none.
TResult<std::vector<TraverserValue>> tree_project(TraverserContext& ctx, std::vector<TraverserValue> path,
                                             const TreeModulators& mods) {
    const std::size_t n = mods.by_modulators.size();
    std::vector<TraverserValue> out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The modulator follows the position in the original path, not in the output. With two
        // modulators, positions 0, 1, 2 use 0, 1, 0, even when position 1 projects to nothing.
        const By& by = mods.by_modulators[i % n];
        Traverser temp = Traverser::fresh(path[i], ctx.initial_sack);
        // A by() traversal that reads its path gets a new one starting at this object, so it
        // doesn't see the steps that led here.
        if (mods.by_needs_path && by.as<By::Traversal>()) {
            auto root = ctx.paths.push(PathRef::none(), path[i], {});
            if (!root) return std::unexpected(std::move(root.error()));
            temp.path = *root;
        }
        auto projected = step::support::fetch_by(ctx, temp, by);
        if (!projected) return std::unexpected(std::move(projected.error()));
        // An object without a projected value is left out, so the next one moves up a level in the
        // tree.
        if (*projected) out.push_back(std::move(**projected));
    }
    return out;
}

}  // namespace

void TreeModulators::push(By by) {
    // The check has to read the modulator before the next line moves it away.
    by_check.offer(projection_refusal(by));
    by_modulators.push_back(std::move(by));
}

void TreeModulators::fmt_by(std::string& out) const {
    for (const auto& by : by_modulators) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

// The pointers are not owning, and a later push may reallocate the list, so don't keep them across
// one.
std::vector<AnonymousTraversal*> TreeModulators::children() {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : by_modulators) {
        if (auto* t = step::support::by_traversal(by)) out.push_back(t);
    }
    return out;
}

PathRequirement TreeModulators::analyze(PathAnalysis& analysis) {
    PathRequirement need = PathRequirement::none();
    for (AnonymousTraversal* child : children()) {
        need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
    }
    // Read later by tree_project, which then pays for a path node per object only when some child
    // needs it.
    by_needs_path = !need.is_none();
    return need;
}

// Paths a, b and a, c give {a: {b: {}, c: {}}}: the shared prefix is reused and the last object
// maps to an empty map. An empty path changes nothing.
void merge_tree_path(value::StreamMap& tree, std::vector<TraverserValue> path) {
    value::StreamMap* level = &tree;
    for (auto& object : path) {
        TraverserValue* next = level->get_mut(object);
        if (!next) {
            level->insert(object, TraverserValue::object(value::StreamMap()));
            next = level->get_mut(object);
        }
        // A tree taken from a side effect may hold something other than a map here; that value is
        // kept and the rest of the path dropped.
        if (next->kind() != value::TvKind::Object) return;
        level = &next->object_map_mut();
    }
}

Status fold_paths(TraverserContext& ctx, value::StreamMap& tree, const std::vector<Traverser>& batch,
                  const TreeModulators& mods) {
    for (const auto& t : batch) {
        if (auto s = ctx.tick(); !s) return s;
        std::vector<TraverserValue> path = tree_path_of(ctx, t.path);
        if (!mods.by_modulators.empty()) {
            auto projected = tree_project(ctx, std::move(path), mods);
            if (!projected) return std::unexpected(std::move(projected.error()));
            path = std::move(*projected);
        }
        merge_tree_path(tree, std::move(path));
    }
    return {};
}

void StepTree::fmt(std::string& out) const {
    out += "tree()";
    mods_.fmt_by(out);
}

TResult<std::vector<Traverser>> StepTree::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (auto s = mods_.by_check.check("tree"); !s) return std::unexpected(std::move(s.error()));
    if (several_keys_) return fail(TraverserError::QueryExecution{"tree", "tree() takes at most one side-effect key"});
    value::StreamMap tree;
    if (auto s = fold_paths(ctx, tree, batch, mods_); !s) return std::unexpected(std::move(s.error()));
    std::vector<Traverser> out;
    // An empty batch still gives one traverser, holding an empty map, as always_emits promises.
    out.push_back(Traverser::fresh(TraverserValue::object(std::move(tree)), ctx.initial_sack));
    return out;
}

void StepTreeSideEffect::fmt(std::string& out) const {
    out += "tree(";
    out += value::literal::script_string(key_);
    out += ')';
    mods_.fmt_by(out);
}

TResult<std::vector<Traverser>> StepTreeSideEffect::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (auto s = mods_.by_check.check("tree"); !s) return std::unexpected(std::move(s.error()));
    value::StreamMap tree;
    if (auto found = ctx.side_effects.find(key_); found != ctx.side_effects.end()) {
        auto* single = std::get_if<SideEffectValue::SingleValue>(&found->second.kind);
        if (!single || single->value.kind() != value::TvKind::Object) {
            return fail(TraverserError::QueryExecution{
                "tree", fmt::format("side effect '{}' already holds a {}, tree(\"{}\") needs an unused key", key_,
                                    found->second.kind_name(), key_)});
        }
        // Moved out rather than copied, so the entry has to be written back on every way out of
        // the fold.
        tree = std::move(single->value.object_map_mut());
    }
    auto folded = fold_paths(ctx, tree, batch, mods_);
    // Stored before the fold's result is checked: after an error the key still holds the earlier
    // tree plus the paths merged so far.
    ctx.side_effects.insert_or_assign(
        key_, SideEffectValue(SideEffectValue::SingleValue{TraverserValue::object(std::move(tree))}));
    if (!folded) return std::unexpected(std::move(folded.error()));
    return batch;
}

GraphStep tree_step(const std::vector<std::string>& keys) {
    if (keys.size() == 1) return GraphStep::make<StepTreeSideEffect>("tree", keys.front());
    return GraphStep::make<StepTree>("tree", keys.size() > 1);
}

}  // namespace marrowvine::traversal::step_tree
