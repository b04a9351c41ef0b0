/*
 * Adds, drops or sets one label on the element a traverser carries, then hands the same traverser
 * on. The base class owns the flow: process() checks the element kind, calls the subclass's
 * apply() for the store call and wraps a store failure as a traverser error.
 */
#include "traversal/step/mutation/step_label.hpp"

#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step::mutation {

void StepLabelBase::fmt_call(std::string& out, std::string_view name) const {
    out += name;
    out += '(';
    out += value::literal::script_string(label_);
    out += ')';
}

TResult<Traverser> StepLabelBase::process(TraverserContext& ctx, Traverser t) const {
    // apply() dereferences as<>() without a null check, so this test has to ask for the same kind
    // as the subclass does.
    const bool fits = on_edge() ? t.value.as<value::tv::Edge>() != nullptr : t.value.as<value::tv::Vertex>() != nullptr;
    if (!fits) {
        return fail(TraverserError::ValueError{error::ValueError::LabelStepElementKind{
            step_name(), on_edge() ? "an edge" : "a vertex", t.value.kind_name()}});
    }
    // Just the failure is looked at: a successful call that yields false still passes the
    // traverser on.
    auto done = apply(ctx, t.value);
    if (!done) return fail(TraverserError::Graph{std::move(done.error())});
    return t;
}

graph::GraphResult<bool> StepAddLabel::apply(TraverserContext& ctx, const TraverserValue& element) const {
    return StoreAccess(ctx).add_vertex_label(element.as<value::tv::Vertex>()->handle, label_);
}

graph::GraphResult<bool> StepDropLabel::apply(TraverserContext& ctx, const TraverserValue& element) const {
    return StoreAccess(ctx).remove_vertex_label(element.as<value::tv::Vertex>()->handle, label_);
}

graph::GraphResult<bool> StepSetLabel::apply(TraverserContext& ctx, const TraverserValue& element) const {
    return StoreAccess(ctx).set_edge_label(element.as<value::tv::Edge>()->handle, label_);
}

}  // namespace marrowvine::traversal::step::mutation
