/*
 * Runs a string operation over a traverser's value, with one order of tests for all the steps that
 * use it. process() first turns null-like values into a computed null, then in local scope offers
 * the value to the list mapping, and falls back to single_value() when that declines. Properties
 * are resolved through the graph reader, so the outcome depends on what the store holds at that
 * moment. The other functions supply list items, kind words for errors and the printed step name.
 */
#include "traversal/step/map_steps/string_frame.hpp"

#include "traversal/context.hpp"

namespace marrowvine::traversal::map_steps::string_frame {

namespace local_scope = step::support::local_scope;

// A computed value is decided on the spot, without the store. Values that are neither computed nor
// properties, such as a vertex, are not null-like and go on to the later steps.
bool is_null_like(const value::GraphReader& g, const TraverserValue& v) {
    if (const auto* c = v.as<value::tv::Computed>()) return c->value.is_null();
    const auto* vp = v.as<value::tv::VertexProperty>();
    const auto* ep = v.as<value::tv::EdgeProperty>();
    if (!vp && !ep) return false;
    const std::string_view key = vp ? vp->key.view() : ep->key.view();
    // Must come before the lookup: an empty lookup below counts as null, and these two keys are
    // exempt from that.
    if (key == "id" || key == "label") return false;
    const value::ElementProperty* stored = local_scope::stored_value(g, v);
    return !stored || stored->is_null();
}

namespace {
std::vector<TraverserValue> from_properties(const value::PropertyArray& items) {
    std::vector<TraverserValue> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(TraverserValue::from(item));
    return out;
}
}  // namespace

// An empty list comes back as an empty vector, not as none, so callers can tell a list without
// items from a value that is no list. The items are copies, and the source stays untouched.
std::optional<std::vector<TraverserValue>> list_items(const value::GraphReader& g, const TraverserValue& v) {
    if (const auto* a = v.as<value::tv::Array>()) return a->items;
    if (const auto* p = v.as<value::tv::Path>()) {
        std::vector<TraverserValue> out;
        out.reserve(p->path.steps.size());
        for (const auto& s : p->path.steps) out.push_back(s.held);
        return out;
    }
    if (const auto* c = v.as<value::tv::Computed>()) {
        if (c->value.is_array()) return from_properties(c->value.items());
        return std::nullopt;
    }
    if (v.as<value::tv::VertexProperty>() || v.as<value::tv::EdgeProperty>()) {
        const value::ElementProperty* stored = local_scope::stored_value(g, v);
        if (stored && stored->is_array()) return from_properties(stored->items());
    }
    return std::nullopt;
}

// Reading the text has three outcomes: an error is passed on, no text becomes a cast error naming
// the observed type, and text goes to the operation.
TResult<TraverserValue> single_value(TraverserContext& ctx, const Traverser& t, const TextOp& op, bool measure) {
    const auto& g = ctx.reader();
    auto text = t.as_string_ref(g);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return fail(TraverserError::cast_exception_str({"string"}, t.observed_type_name(g)));
    auto result = op((*text)->get());
    if (!result) return std::unexpected(std::move(result.error()));
    // The limit applies to the result, not to the input, so an operation that lengthens its text
    // is still held to it.
    if (measure) {
        auto bounded = local_scope::bounded_string(ctx.options.max_string_bytes, std::move(*result));
        if (!bounded) return std::unexpected(std::move(bounded.error()));
        return TraverserValue::computed(std::move(*bounded));
    }
    return TraverserValue::computed(std::move(*result));
}

// Null is handled first, since it would otherwise reach single_value(), which wants text. In local
// scope an empty mapping result means the value was not mapped, and it is then treated as a single
// value. measure_single affects that last path only.
TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t, bool local, std::string_view element_name,
                                const TextOp& op, bool measure_single) {
    if (is_null_like(ctx.reader(), t.value)) return TraverserValue::computed(value::ElementProperty::null());
    if (local) {
        auto mapped = local_scope::map_local_strings(ctx, t.value, element_name, op);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        if (*mapped) return TraverserValue::computed(std::move(**mapped));
    }
    return single_value(ctx, t, op, measure_single);
}

// "map" for records and objects; a property names its stored value's type.
std::string list_kind_name(const value::GraphReader& g, const TraverserValue& v) {
    const auto* vp = v.as<value::tv::VertexProperty>();
    const auto* ep = v.as<value::tv::EdgeProperty>();
    if (vp || ep) {
        const value::ElementProperty* stored = local_scope::stored_value(g, v);
        // A stored value that is not null decides first, even under the keys id and label; the
        // fixed words below serve only when nothing usable is stored.
        if (stored && !stored->is_null()) return value_type_name(*stored);
        const std::string_view key = vp ? vp->key.view() : ep->key.view();
        if (key == "id" || key == "label") return vp ? "vertexProperty" : "edgeProperty";
        return "null";
    }
    if (v.as<value::tv::Record>() || v.as<value::tv::Object>()) return "map";
    return v.kind_name();
}

// Appends to the text already in out, so a caller can build up a longer description.
void write_scoped_name(std::string& out, std::string_view name, bool local) {
    out += name;
    out += local ? "(Scope.local)" : "()";
}

}  // namespace marrowvine::traversal::map_steps::string_frame
