/*
 * Writes a list of key and value entries onto the vertex or edge a traverser carries.
 * from_entries() screens the keys once and stores any refusal in the step, so building never fails
 * and process() reports it when a traverser arrives. Otherwise process() picks the target handle
 * and leaves the cardinality checks and the writes to write_entries().
 */
#include "traversal/step/mutation/step_property_map.hpp"

#include <fmt/format.h>

#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/literal.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step_property_map {

Status write_entries(TraverserContext& ctx, ElementHandle target, const std::vector<PropertyEntry>& entries,
                     std::optional<value::cardinality::Cardinality> cardinality, std::string_view step) {
    if (entries.empty()) return {};
    const bool on_edge = std::holds_alternative<graph::EdgeHandle>(target);
    // A separate pass before the first write, so a refused cardinality leaves the element
    // untouched. An entry's own cardinality wins over the shared one: with none on the entry and
    // single shared, a vertex passes and an edge is refused.
    for (const auto& e : entries) {
        auto s = step_property::check_cardinality(step, e.cardinality ? e.cardinality : cardinality, on_edge);
        if (!s) return s;
    }
    const step::mutation::StoreAccess store(ctx);
    for (const auto& e : entries) {
        graph::GraphResult<void> done;
        if (const auto* v = std::get_if<graph::VertexHandle>(&target)) {
            done = store.set_vertex_property(*v, e.key.str(), e.value);
        } else {
            done = store.set_edge_property(std::get<graph::EdgeHandle>(target), e.key.str(), e.value);
        }
        // Stops at the first store error; entries before it stay written.
        if (!done) return fail(TraverserError::Graph{std::move(done.error())});
    }
    return {};
}

}  // namespace marrowvine::traversal::step_property_map

namespace marrowvine::traversal::step::mutation {

namespace {

// Gives the message for a key that may not be written, or none if it may. The prefixes include the
// dot: "T.id" is refused, "Tid" passes.
std::optional<std::string> refused_key(std::string_view key) {
    if (key.starts_with("T.") || key.starts_with("Direction.")) {
        return fmt::format(
            "map key \"{}\" is reserved for a token and cannot be written by property(map); use property(T.id, v) / "
            "property(T.label, v) right after add_v() instead",
            key);
    }
    if (key.starts_with('~')) return fmt::format("Property key can not be a hidden key: {}", key);
    return std::nullopt;
}

}  // namespace

StepPropertyMap StepPropertyMap::from_entries(std::vector<step_property_map::PropertyEntry> entries,
                                              std::optional<Cardinality> cardinality) {
    StepPropertyMap step;
    for (const auto& e : entries) {
        // Only the first refused key is reported.
        if (auto message = refused_key(e.key.view())) {
            step.deferred_error_ = std::move(message);
            break;
        }
    }
    // Moved after the loop has read the keys. Refused entries are kept too, so fmt() can still
    // show them.
    step.entries_ = std::move(entries);
    step.cardinality_ = cardinality;
    return step;
}

void StepPropertyMap::fmt(std::string& out) const {
    out += "property(";
    if (cardinality_) {
        out += value::cardinality::token_literal(*cardinality_);
        out += ", ";
    }
    value::PropertyMap shown;
    for (const auto& e : entries_) shown.insert(e.key, e.value);
    value::literal::write_literal(out, value::ElementProperty::property_map(std::move(shown)));
    out += ')';
}

TResult<Traverser> StepPropertyMap::process(TraverserContext& ctx, Traverser t) const {
    // Comes before the element check, so a refused key is reported whatever the traverser carries.
    if (deferred_error_) return fail(TraverserError::QueryExecution{"property(map)", *deferred_error_});
    step_property_map::ElementHandle target;
    if (const auto* v = t.value.as<value::tv::Vertex>()) {
        target = v->handle;
    } else if (const auto* e = t.value.as<value::tv::Edge>()) {
        target = e->handle;
    } else {
        return fail(TraverserError::cast_exception_str({"vertex", "edge"}, std::string(value_kind_word(t.value))));
    }
    if (auto s = step_property_map::write_entries(ctx, target, entries_, cardinality_, "property"); !s) {
        return std::unexpected(std::move(s.error()));
    }
    return t;
}

}  // namespace marrowvine::traversal::step::mutation
