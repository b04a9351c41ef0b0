/*
 * Creates vertices and holds what all add steps share, including the one for edges. Each
 * process_unit here settles its labels, has StoreAccess add one vertex with the id and folded
 * properties, and wraps the result with created(). AddStepBase::process is the one-in, one-out
 * form on top of process_unit. When a child traversal computes a label, first_string evaluates it,
 * on the given traverser or on start_placeholder() for a start call.
 */
#include "traversal/step/mutation/step_add_v.hpp"

#include "base/internal_fault.hpp"
#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal::step::mutation {

Traverser created(const TraverserContext& ctx, const std::optional<Traverser>& given, TraverserValue element) {
    // Path, bulk and sack are copied, not moved, because add_e calls this once per edge with the
    // same given traverser.
    if (given) return Traverser(std::move(element), given->path, given->bulk, given->sack);
    return Traverser::fresh(std::move(element), ctx.initial_sack);
}

Traverser start_placeholder(const TraverserContext& ctx) {
    return Traverser::fresh(TraverserValue(), ctx.initial_sack);
}

TResult<Traverser> AddStepBase::process(TraverserContext& ctx, Traverser t) const {
    auto out = process_unit(ctx, std::move(t));
    if (!out) return std::unexpected(std::move(out.error()));
    // Another count is a caller's mistake, not a query error, hence the throw. An add_e with two
    // from() vertices and one to() vertex emits two traversers and would end here.
    if (out->size() != 1) throw InternalFault("an add step asked for one traverser emitted another number");
    return std::move(out->front());
}

// A visitor that returns true stops the walk, and that true is passed on. Without known labels
// there is still one visit, so the creation is never left unreported.
bool AddStepBase::for_each_access(const AccessVisitor& visit) const {
    const LabelList labels = static_labels();
    if (labels.empty()) return visit(data_access(error::ActionKind::Create, added_kind()));
    for (const auto& l : labels) {
        if (visit(data_access(error::ActionKind::Create, added_kind(), l))) return true;
    }
    return false;
}

void AddStepBase::fold_property(std::string key, value::ElementProperty value) {
    properties_.insert(value::SmallString(key), std::move(value));
}

// Renders the keys only; the property values do not appear in the text.
void AddStepBase::fmt_properties(std::string& out, bool separated) const {
    if (properties_.size() == 0) return;
    if (separated) out += ", ";
    std::vector<std::string_view> keys;
    keys.reserve(properties_.size());
    for (const auto& e : properties_) keys.push_back(e.key.view());
    out += "properties: ";
    out += value::literal::script_string_array(keys);
}

void AddStepBase::fmt_id(std::string& out) const {
    if (!id_) return;
    out += ".property(T.id, ";
    out += value::literal::script_string(*id_);
    out += ')';
}

void StepAddV::fmt(std::string& out) const {
    out += "add_v(";
    if (labels_) {
        std::vector<std::string> quoted;
        quoted.reserve(labels_->size());
        for (const auto& l : *labels_) quoted.push_back(value::literal::script_string(l));
        out += value::literal::join_cut(quoted, quoted.size());
    }
    fmt_properties(out, labels_.has_value());
    out += ')';
    fmt_id(out);
}

// Absent labels become an empty list, which for_each_access reports as one creation without a
// label.
LabelList StepAddV::static_labels() const { return labels_ ? *labels_ : LabelList{}; }

TResult<std::vector<Traverser>> StepAddV::process_unit(TraverserContext& ctx, std::optional<Traverser> t) const {
    auto vertex = StoreAccess(ctx).add_vertex(id_view(), labels_ ? *labels_ : std::vector<std::string>{}, properties_);
    if (!vertex) return fail(TraverserError::Graph{std::move(vertex.error())});
    std::vector<Traverser> out;
    out.push_back(created(ctx, t, TraverserValue::vertex(*vertex)));
    return out;
}

TResult<std::string> first_string(TraverserContext& ctx, const AnonymousTraversal& traversal, const Traverser& t) {
    auto first = traversal.first(ctx, t);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return fail(TraverserError::cast_exception_str({"string"}, "null"));
    // The value is not converted to text: a number 5 is refused as a label, although add_e accepts
    // an integer as a vertex id.
    auto value = (*first)->value.into_node_property(ctx.reader());
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_text()) {
        if (auto text = value->text()) return text->str();
    }
    return fail(TraverserError::cast_exception_str({"string"}, value::types::value_type_name(*value)));
}

void StepAddVBy::fmt(std::string& out) const {
    out += "add_v(";
    traversal_.fmt(out);
    fmt_properties(out, true);
    out += ')';
    fmt_id(out);
}

TResult<std::vector<Traverser>> StepAddVBy::process_unit(TraverserContext& ctx, std::optional<Traverser> t) const {
    // The label is computed before the store is touched, so a failing child creates no vertex
    // here. The temporary placeholder lives until first_string has returned, and the label is
    // returned by value.
    auto label = t ? first_string(ctx, traversal_, *t) : first_string(ctx, traversal_, start_placeholder(ctx));
    if (!label) return std::unexpected(std::move(label.error()));
    std::vector<std::string> labels;
    labels.push_back(std::move(*label));
    auto vertex = StoreAccess(ctx).add_vertex(id_view(), std::move(labels), properties_);
    if (!vertex) return fail(TraverserError::Graph{std::move(vertex.error())});
    std::vector<Traverser> out;
    out.push_back(created(ctx, t, TraverserValue::vertex(*vertex)));
    return out;
}

}  // namespace marrowvine::traversal::step::mutation
