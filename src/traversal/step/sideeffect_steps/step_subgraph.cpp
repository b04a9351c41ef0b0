/*
 * Collects edges into the subgraph side effect stored under the step's key. The slot is declared
 * first, then process() adds one edge handle per traverser, and finish_batch() copies the gathered
 * handles into the target graph if the side effect carries one. All of this state lives in the
 * TraverserContext, since the step itself holds only its key. A slot without a target graph just
 * keeps its handles.
 */
#include "traversal/step/sideeffect_steps/step_subgraph.hpp"

#include <fmt/format.h>

#include "traversal/side_effect.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step_subgraph {

void StepSubgraph::fmt(std::string& out) const {
    out += "subgraph(";
    out += value::literal::script_string(key_);
    out += ')';
}

void StepSubgraph::declare_side_effect(TraverserContext& ctx) const {
    // A value already under the key stays as it is, so a subgraph that was seeded with a target
    // graph keeps that graph.
    if (!ctx.side_effects.contains(key_)) ctx.side_effects.emplace(key_, SideEffectValue(SideEffectValue::Subgraph{}));
}

Status StepSubgraph::process(TraverserContext& ctx, const Traverser& t) const {
    std::optional<graph::EdgeHandle> edge;
    if (const auto* e = t.value.as<value::tv::Edge>()) {
        edge = e->handle;
    } else if (const auto* ep = t.value.as<value::tv::EdgeProperty>()) {
        // A property stands for the edge that owns it, so three properties of one edge lead to the
        // same handle three times.
        edge = ep->owner;
    } else if (const auto* schema = t.value.as<value::tv::Schema>()) {
        // A schema value replaces whatever the key held with a single value. An edge that arrives
        // under this key afterwards fails the subgraph check below.
        ctx.side_effects.insert_or_assign(
            key_, SideEffectValue(SideEffectValue::SingleValue{TraverserValue::computed(schema->schema->to_value())}));
        return {};
    } else {
        return fail(TraverserError::QueryExecution{
            "subgraph",
            fmt::format("subgraph(\"{}\") collects edges, but the traversal yields a {}", key_,
                        error::kValueKindNames[static_cast<std::size_t>(t.value.kind())])});
    }
    auto found = ctx.side_effects.find(key_);
    // Covers a run in which the key was not declared beforehand: the slot is made on the first
    // edge, without a target graph.
    if (found == ctx.side_effects.end()) {
        found = ctx.side_effects.emplace(key_, SideEffectValue(SideEffectValue::Subgraph{})).first;
    }
    auto* sub = std::get_if<SideEffectValue::Subgraph>(&found->second.kind);
    if (!sub) {
        return fail(TraverserError::QueryExecution{
            "subgraph", fmt::format("the side effect '{}' already holds a value that is not a subgraph", key_)});
    }
    sub->edges.insert(*edge);
    return {};
}

Status StepSubgraph::finish_batch(TraverserContext& ctx) const {
    auto found = ctx.side_effects.find(key_);
    if (found == ctx.side_effects.end()) return {};
    auto* sub = std::get_if<SideEffectValue::Subgraph>(&found->second.kind);
    if (!sub || !sub->graph || sub->edges.empty()) return {};
    std::vector<graph::EdgeHandle> edges(sub->edges.begin(), sub->edges.end());
    // This shared pointer keeps the target graph alive for the length of the copy.
    const std::shared_ptr<graph::shared::Graph> target = sub->graph;
    // The handles leave the set before the copy, whatever its outcome.
    auto copied = ctx.graph.copy_edges_to_target(edges, *target);
    // Two results are nested here: an outer error means the copy failed, while an inner false
    // means the target was locked.
    if (copied && !*copied) {
        return fail(TraverserError::QueryExecution{
            "subgraph", fmt::format("the target graph of with_side_effect(\"{}\", graph) is locked: it is the graph "
                                    "being traversed, or in use elsewhere",
                                    key_)});
    }
    sub->edges.clear();
    if (!copied) return std::unexpected(std::move(copied.error()));
    return {};
}

GraphStep subgraph_step(std::string key) { return GraphStep::make<StepSubgraph>("subgraph", std::move(key)); }

}  // namespace marrowvine::traversal::step_subgraph
