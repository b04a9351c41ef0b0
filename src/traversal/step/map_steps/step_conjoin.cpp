#include "traversal/step/map_steps/step_conjoin.hpp"

#include <limits>
#include <vector>

#include "traversal/context.hpp"
#include "traversal/step/map_steps/string_frame.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/cast.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;
using value::ElementProperty;

namespace conjoin_detail {

TResult<std::string> as_string_text(const ElementProperty& p) {
    if (p.is_null()) {
        return fail(TraverserError::cast_exception_target("string", "null", std::nullopt, std::nullopt));
    }
    auto cast = value::cast_property(p, value::ValueType::of(value::ValueType::Kind::String));
    if (!cast) return std::unexpected(std::move(cast.error()));
    if (cast->is_string()) return std::string(cast->str().view());
    return fail(TraverserError::cast_exception_str({"string"}, value_type_name(*cast)));
}

// The stored value inside an element form: "null" when absent or null.
TResult<std::string> property_text(const ElementProperty* p) {
    if (!p || p->is_null()) return std::string("null");
    return as_string_text(p->to_logical());
}

TResult<std::string> wrap(std::string_view head, std::string_view key, TResult<std::string> text) {
    if (!text) return text;
    std::string out(head);
    out += '[';
    out += key;
    out += "->";
    out += *text;
    out += ']';
    return out;
}

// The element forms; none for a value that has none (value references included).
std::optional<TResult<std::string>> element_text(const value::GraphReader& g, const TraverserValue& v) {
    if (const auto* x = v.as<value::tv::Vertex>()) {
        auto id = value::stored_vertex_id(g, x->handle);
        if (!id) return TResult<std::string>(std::unexpected(std::move(id.error())));
        return TResult<std::string>("v[" + std::string(*id) + "]");
    }
    if (const auto* x = v.as<value::tv::Edge>()) {
        auto id = value::stored_edge_id(g, x->handle);
        if (!id) return TResult<std::string>(std::unexpected(std::move(id.error())));
        const auto slot = g.edge(x->handle);
        auto out_id = value::stored_vertex_id(g, slot->source);
        if (!out_id) return TResult<std::string>(std::unexpected(std::move(out_id.error())));
        auto in_id = value::stored_vertex_id(g, slot->target);
        if (!in_id) return TResult<std::string>(std::unexpected(std::move(in_id.error())));
        return TResult<std::string>("e[" + std::string(*id) + "][" + std::string(*out_id) + "-" +
                                    std::string(slot->label.value_or("")) + "->" + std::string(*in_id) + "]");
    }
    if (const auto* x = v.as<value::tv::VertexProperty>(); x && !x->lazy_value) {
        return wrap("vp", x->key.view(), property_text(local_scope::stored_value(g, v)));
    }
    if (const auto* x = v.as<value::tv::EdgeProperty>(); x && !x->lazy_value) {
        return wrap("p", x->key.view(), property_text(local_scope::stored_value(g, v)));
    }
    if (const auto* x = v.as<value::tv::PathProperty>()) {
        return wrap("p", x->payload->key.view(), property_text(&x->payload->value));
    }
    return std::nullopt;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace conjoin_detail

TResult<std::string> step_conjoin::element_string(const value::GraphReader& g, const TraverserValue& v) {
    if (auto text = conjoin_detail::element_text(g, v)) return std::move(*text);
    auto p = v.into_node_property(g);
    if (!p) return std::unexpected(std::move(p.error()));
    return conjoin_detail::as_string_text(*p);
}

void StepConjoin::fmt(std::string& out) const {
    out += "conjoin(";
    out += value::literal::script_string(delimiter_.view());
    out += ')';
}

TResult<std::optional<Traverser>> StepConjoin::process_filter(TraverserContext& ctx, Traverser t) const {
    const auto& g = ctx.reader();
    auto items = string_frame::list_items(g, t.value);
    if (!items) {
        return fail(TraverserError::ValueError{error::ValueError::ListFunctionInput{
            "conjoin", "incoming value", "list", string_frame::list_kind_name(g, t.value)}});
    }
    const std::uint64_t limit = ctx.options.max_string_bytes;
    const std::string_view delimiter = delimiter_.view();
    std::string out;
    bool first = true;
    for (const TraverserValue& item : *items) {
        if (string_frame::is_null_like(g, item)) continue;
        auto text = step_conjoin::element_string(g, item);
        if (!text) return std::unexpected(std::move(text.error()));
        const std::uint64_t length =
            conjoin_detail::saturating_add(out.size() + (first ? 0 : delimiter.size()), text->size());
        if (length > limit) return fail(context::string_bytes_error(limit, length));
        if (!first) out += delimiter;
        out += *text;
        first = false;
    }
    return t.with_value(TraverserValue::computed_string(out));
}

TResult<TraverserValue> StepConjoin::process(TraverserContext& ctx, const Traverser& t) const {
    auto r = process_filter(ctx, t);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move((*r)->value);
}

}  // namespace marrowvine::traversal::map_steps
