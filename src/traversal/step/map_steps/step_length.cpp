/*
 * Measures strings in characters, not bytes, and turns every other non-null type into a cast error
 * that names it. StepLength::process settles null first, then offers a local-scope value to
 * map_local_strings, and passes what is left to of_value, which splits computed values from
 * property references. Inside, a count travels as an optional in which none stands for null, and
 * count_value turns it into the result.
 */
#include "traversal/step/map_steps/step_length.hpp"

#include "traversal/step/map_steps/utf8_scan.hpp"
#include "value/compressed.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;
using value::ElementProperty;

std::uint64_t step_length::char_count(std::string_view text) { return utf8_scan::char_count(text); }

// A text of five letters of which one takes two bytes in UTF-8 has 6 bytes and gives 5.
ElementProperty step_length::string_length(std::string_view text) {
    return ElementProperty::integer(static_cast<std::int64_t>(char_count(text)));
}

BoxedError step_length::not_a_string(std::string_view type_name) {
    return boxed(TraverserError::cast_exception_str({"string"}, std::string(type_name)));
}

// None and 0 are different answers: null gives none and ends as a null result, while an empty
// string gives 0.
TResult<std::optional<std::uint64_t>> step_length::string_length_of(const ElementProperty& p) {
    using K = value::PropertyKind;
    switch (p.kind()) {
        case K::Null: return std::optional<std::uint64_t>();
        case K::String: return char_count(p.str().view());
        case K::Compressed:
            // Unreadable content arrives as the empty text and counts 0.
            return p.compressed_text().with_text([](std::string_view text) { return char_count(text); });
        case K::Number: return fail(not_a_string("number"));
        case K::Boolean: return fail(not_a_string("boolean"));
        case K::Uuid: return fail(not_a_string("uuid"));
        case K::PropertyMap:
        case K::ValueMap: return fail(not_a_string("object"));
        case K::Array: return fail(not_a_string("array"));
        case K::VertexRef: return fail(not_a_string("vertex"));
        case K::EdgeRef: return fail(not_a_string("edge"));
    }
    // Reached only by a kind that the switch does not list, since each case above returns.
    return fail(not_a_string("unknown"));
}

namespace length_detail {

TraverserValue count_value(std::optional<std::uint64_t> n) {
    if (!n) return TraverserValue::computed(ElementProperty::null());
    return TraverserValue::computed(ElementProperty::integer(static_cast<std::int64_t>(*n)));
}

// Passes an error on unchanged and otherwise lets count_value map none to null.
TResult<TraverserValue> of_stored(TResult<std::optional<std::uint64_t>> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return count_value(*r);
}

// A property reference: labels and ids read from the element, other keys
// from its stored value; a reference to something gone is null.
TResult<TraverserValue> of_property(const value::GraphReader& g, const TraverserValue& v) {
    if (const auto* vp = v.as<value::tv::VertexProperty>()) {
        // The element is looked up before the key is compared, so a reference to a missing vertex
        // is null whatever its key.
        const auto slot = g.vertex(vp->owner);
        if (!slot) return count_value(std::nullopt);
        const std::string_view key = vp->key.view();
        if (key == "label") {
            // Only the label at index 0 is measured, so further labels do not add to the count.
            // The test on label_count keeps index 0 from being asked for when there is no label.
            if (slot->label_count == 0) return count_value(std::nullopt);
            return count_value(step_length::char_count(g.vertex_label(vp->owner, 0)));
        }
        if (key == "id") {
            auto id = value::stored_vertex_id(g, vp->owner);
            if (!id) return count_value(std::nullopt);
            return count_value(step_length::char_count(*id));
        }
    } else if (const auto* ep = v.as<value::tv::EdgeProperty>()) {
        const auto slot = g.edge(ep->owner);
        if (!slot) return count_value(std::nullopt);
        const std::string_view key = ep->key.view();
        if (key == "label") {
            if (!slot->label) return count_value(std::nullopt);
            return count_value(step_length::char_count(*slot->label));
        }
        if (key == "id") {
            auto id = value::stored_edge_id(g, ep->owner);
            if (!id) return count_value(std::nullopt);
            return count_value(step_length::char_count(*id));
        }
    }
    // Reached for keys other than "label" and "id". The stored value is measured where it lies,
    // through a pointer, and a null pointer means there is none and gives null.
    const ElementProperty* stored = local_scope::stored_value(g, v);
    if (!stored) return count_value(std::nullopt);
    return of_stored(step_length::string_length_of(*stored));
}

TResult<TraverserValue> of_value(const value::GraphReader& g, const TraverserValue& v) {
    using K = value::TvKind;
    // Only computed values and property references can hold a string here. The other kinds fail,
    // each with the type name that the user gets to see.
    switch (v.kind()) {
        case K::Computed: return of_stored(step_length::string_length_of(v.as<value::tv::Computed>()->value));
        case K::VertexProperty:
        case K::EdgeProperty: return of_property(g, v);
        case K::Vertex: return fail(step_length::not_a_string("vertex"));
        case K::Edge: return fail(step_length::not_a_string("edge"));
        case K::PathProperty: return fail(step_length::not_a_string("path property"));
        case K::Path: return fail(step_length::not_a_string("path"));
        case K::Record:
        case K::Object: return fail(step_length::not_a_string("object"));
        case K::Entry: return fail(step_length::not_a_string("map entry"));
        case K::Array: return fail(step_length::not_a_string("array"));
        case K::Schema: return fail(step_length::not_a_string("schema"));
        case K::Graph: return fail(step_length::not_a_string("graph"));
    }
    return fail(step_length::not_a_string("unknown"));
}

// Gives string_length the fallible signature in which it is handed to map_local_strings; it does
// not fail itself.
TResult<ElementProperty> length_op(std::string_view text) { return step_length::string_length(text); }

}  // namespace length_detail

TResult<TraverserValue> StepLength::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    // Comes before both paths, so a null-like value gives null in local scope too and does not
    // reach the type errors.
    if (string_frame::is_null_like(g, t.value)) return TraverserValue::computed(ElementProperty::null());
    if (local_) {
        auto mapped = local_scope::map_local_strings(ctx, t.value, "length", &length_detail::length_op);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        // An engaged inner result is the finished answer. None means the helper left the value
        // alone, and it is then measured as without local scope.
        if (*mapped) return TraverserValue::computed(std::move(**mapped));
    }
    return length_detail::of_value(g, t.value);
}

}  // namespace marrowvine::traversal::map_steps
