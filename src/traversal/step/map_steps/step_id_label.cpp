/*
 * Answers id(), label() and labels() on a vertex or edge with a property reference that carries
 * the attribute's name as its key, so no id or label text is read at this point. id() and label()
 * both ask live_attribute first, which settles vertices and edges, including removed ones, and
 * leaves other values to the caller. labels() builds its references itself.
 */
#include "traversal/step/map_steps/step_id_label.hpp"

#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::map_steps {
namespace {

namespace tv = value::tv;

// Type names that a failed cast reports as accepted; labels() uses this list too.
const std::vector<std::string_view> kIdInputs = {"vertex", "edge"};
const std::vector<std::string_view> kLabelInputs = {"vertex", "edge", "vertex property"};

BoxedError removed_element(error::GraphNodeType kind) {
    return boxed(TraverserError(error::GraphError(error::GraphError::ElementRemoved{kind})));
}

// A reference to the attribute `key` of a live vertex or edge; the removed-element
// error for a stale handle; none for any other value.
std::optional<TResult<TraverserValue>> live_attribute(const TraverserContext& ctx, const TraverserValue& v,
                                                         std::string_view key) {
    // Liveness is tested before the reference is built, so a stale handle fails in this step and
    // not at a later read.
    if (const auto* x = v.as<tv::Vertex>()) {
        if (!ctx.reader().vertex_live(x->handle)) return fail(removed_element(error::GraphNodeType::Vertex));
        return TraverserValue::vertex_property(value::SmallString(key), x->handle, true);
    }
    if (const auto* x = v.as<tv::Edge>()) {
        // Of the store's edge only what the liveness test reads (no slot); of another graph its view.
        const graph::TraversalGraph* store = ctx.graph.store();
        if (store ? !store->is_live(x->handle) : !ctx.reader().edge(x->handle))
            return fail(removed_element(error::GraphNodeType::Edge));
        return TraverserValue::edge_property(value::SmallString(key), x->handle, true);
    }
    return std::nullopt;
}

}  // namespace

TResult<TraverserValue> StepId::process(TraverserContext& ctx, const Traverser& t) const {
    // None means neither a vertex nor an edge. A removed element comes back as an engaged result
    // holding the error, and that is returned here as well.
    if (auto r = live_attribute(ctx, t.value, "id")) return std::move(*r);
    const auto* p = t.value.as<tv::VertexProperty>();
    if ((p && !p->lazy_value) || t.value.as<tv::PathProperty>()) {
        return fail(TraverserError::QueryExecution{
            "id", "property elements have no id in Marrowvine: a vertex property is identified by its vertex id and key"});
    }
    return fail(TraverserError::cast_exception(kIdInputs, t.value));
}

TResult<TraverserValue> StepLabel::process(TraverserContext& ctx, const Traverser& t) const {
    if (auto r = live_attribute(ctx, t.value, "label")) return std::move(*r);
    // A vertex property with lazy_value set gets no key from label(): it ends in the cast error,
    // as an edge property does.
    if (const auto* p = t.value.as<tv::VertexProperty>(); p && !p->lazy_value) {
        return TraverserValue::computed(value::ElementProperty(p->key));
    }
    if (const auto* p = t.value.as<tv::PathProperty>()) {
        return TraverserValue::computed(value::ElementProperty(p->payload->key));
    }
    return fail(TraverserError::cast_exception(kLabelInputs, t.value));
}

TResult<TraverserValue> StepLabels::process(TraverserContext&, const Traverser& t) const {
    if (const auto* x = t.value.as<tv::Vertex>()) {
        return TraverserValue::vertex_property(value::SmallString("labels"), x->handle, true);
    }
    if (const auto* x = t.value.as<tv::Edge>()) {
        return TraverserValue::edge_property(value::SmallString("labels"), x->handle, true);
    }
    return fail(TraverserError::cast_exception(kIdInputs, t.value));
}

}  // namespace marrowvine::traversal::map_steps
