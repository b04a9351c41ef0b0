/*
 * Turns a stored JSON object into property writes on the vertex a traverser carries. The
 * constructor makes a deep, sorted copy of the document; each run walks that copy, lifts one
 * member at a time to a property value and hands it to the store. process() delegates to
 * process_unit(), which checks the traverser, then the document, and only then writes.
 */
#include "traversal/step/mutation/step_property_json.hpp"

#include <algorithm>

#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step_property_json {

TResult<value::ElementProperty> json_to_element_property(const value::PhysicalValue& json) {
    return value::physical::lift_untyped(json.clone());
}

}  // namespace marrowvine::traversal::step_property_json

namespace marrowvine::traversal::step::mutation {

using value::PhysicalValue;

namespace {

// The document outlives the script that recorded it, so no text may be borrowed.
PhysicalValue owned_copy(const PhysicalValue& v) {
    // The assignment brings over the kind and the scalars; texts and children are then rebuilt,
    // since copied ones could still point into the source.
    PhysicalValue out = v;
    out.str = value::PhysText::owned(std::string(v.str.view()));
    out.array.clear();
    out.object.clear();
    for (const auto& item : v.array) out.array.push_back(owned_copy(item));
    for (const auto& e : v.object) {
        out.object.push_back(value::PhysicalEntry{value::PhysText::owned(std::string(e.key.view())), owned_copy(e.value)});
    }
    // Stability matters for repeated names: b:1, a:2, b:3 becomes a:2, b:1, b:3, so 3 is still the
    // last value written for b.
    std::stable_sort(out.object.begin(), out.object.end(),
                     [](const value::PhysicalEntry& a, const value::PhysicalEntry& b) { return a.key.view() < b.key.view(); });
    return out;
}

std::string_view json_kind_word(const PhysicalValue& v) {
    switch (v.kind) {
        case PhysicalValue::Kind::Null: return "null";
        case PhysicalValue::Kind::Bool: return "boolean";
        case PhysicalValue::Kind::Int:
        case PhysicalValue::Kind::Float: return "number";
        case PhysicalValue::Kind::Str: return "string";
        case PhysicalValue::Kind::Array: return "array";
        case PhysicalValue::Kind::Object: return "object";
    }
    return "null";
}

}  // namespace

StepPropertyJson::StepPropertyJson(const PhysicalValue& document) : document_(owned_copy(document)) {}

void StepPropertyJson::fmt(std::string& out) const {
    std::string json;
    // A document that cannot be written (a non-finite float) shows what was written before it.
    (void)value::physical::write_json(document_, json);
    out += "property_json(";
    out += value::literal::script_string(json);
    out += ')';
}

TResult<Traverser> StepPropertyJson::process(TraverserContext& ctx, Traverser t) const {
    auto out = process_unit(ctx, std::move(t));
    if (!out) return std::unexpected(std::move(out.error()));
    // A successful process_unit() returns exactly one traverser, so front() exists.
    return std::move(out->front());
}

TResult<std::vector<Traverser>> StepPropertyJson::process_unit(TraverserContext& ctx,
                                                              std::optional<Traverser> t) const {
    if (!t) return fail(TraverserError::cast_exception_str({"vertex", "edge"}, "null"));
    const auto* v = t->value.as<value::tv::Vertex>();
    if (!v) return fail(TraverserError::cast_exception_str({"vertex"}, std::string(value_kind_word(t->value))));
    // Checked when a vertex arrives, not at construction: a step holding an array can be built and
    // printed, and fails here.
    if (document_.kind != PhysicalValue::Kind::Object) {
        return fail(TraverserError::cast_exception_str({"object"}, std::string(json_kind_word(document_))));
    }
    const StoreAccess store(ctx);
    // A failure returns at once and leaves the earlier members set. An empty object writes nothing
    // and the vertex passes on.
    for (const auto& member : document_.object) {
        auto value = step_property_json::json_to_element_property(member.value);
        if (!value) return std::unexpected(std::move(value.error()));
        auto done = store.set_vertex_property(v->handle, std::string(member.key.view()), std::move(*value));
        if (!done) return fail(TraverserError::Graph{std::move(done.error())});
    }
    std::vector<Traverser> out;
    out.push_back(std::move(*t));
    return out;
}

}  // namespace marrowvine::traversal::step::mutation
