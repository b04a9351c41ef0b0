/*
 * Serves properties(), and values() with JSON paths, for vertices and edges. properties_step()
 * chooses StepProperties for plain names or for everything, and StepPropertiesKeys for key lists
 * that can hold paths. That step and StepValuesKeys run the plans from plan_values() in key order:
 * a name goes to a one-key step built in advance, a path is resolved on the spot. Results made
 * here take over the path, bulk and sack of the incoming traverser.
 */
#include "traversal/step/flatmap_steps/step_properties.hpp"

#include <algorithm>

#include "traversal/traverser_context.hpp"
#include "value/json_path/json_path.hpp"
#include "value/literal/pvalue.hpp"
#include "value/literal/source_text.hpp"
#include "value/modulator.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step_properties {

namespace tv = value::tv;

// key_ids_ runs parallel to keys_ and is read with the same index in process(), so the two must be
// built from the same list.
StepProperties::StepProperties(std::optional<std::vector<std::string>> keys) : keys_(std::move(keys)) {
    if (keys_) key_ids_ = step_values::named_key_ids(*keys_);
}

void StepProperties::fmt(std::string& out) const {
    out += "properties(";
    if (keys_) out += value::literal::script_strings(*keys_);
    out += ')';
}

// Emits references made of a key and the element's handle, not the values; the map is consulted
// only to learn which keys exist.
Status StepProperties::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    const auto& g = ctx.reader();
    const value::PropertyMap* props = nullptr;
    const auto* vertex = t.value.as<tv::Vertex>();
    const auto* edge = t.value.as<tv::Edge>();
    if (vertex) {
        // The map alone, as values() reads it: the whole slot is not needed.
        props = g.vertex_property_map(vertex->handle);
    } else if (edge) {
        const auto slot = g.edge(edge->handle);
        // An edge that is not found yields nothing, while one found without a property map is an
        // error. A vertex without a map ends quietly at the null check further down.
        if (!slot) return {};
        if (!slot->properties) {
            return fail(TraverserError::ValueError{error::ValueError::PropertyNotFound{"properties", "edge"}});
        }
        props = slot->properties;
    } else {
        return fail(TraverserError::cast_exception({"vertex", "edge"}, t.value));
    }
    if (!props) return {};
    const auto reference = [&](std::string_view key) {
        value::SmallString k(key);
        return vertex ? TraverserValue::vertex_property(std::move(k), vertex->handle, false)
                      : TraverserValue::edge_property(std::move(k), edge->handle, false);
    };
    if (!keys_) {
        for (const auto& entry : *props) out.emplace_back(reference(entry.key.view()), t.path, t.bulk, t.sack);
        return {};
    }
    // Follows the order of the requested keys, not that of the map: keys b, x, a on an element
    // holding a and b give b, a. A key named twice is emitted twice.
    for (std::size_t i = 0; i < keys_->size(); ++i) {
        const std::string& key = (*keys_)[i];
        if (props->contains(value::ResolvedKey(key, key_ids_[i]))) out.emplace_back(reference(key), t.path, t.bulk, t.sack);
    }
    return {};
}

// Empty when no names were given, although process() then reads every property, so an empty result
// does not mean that nothing is read.
std::vector<value::ResolvedKey> StepProperties::resolved_keys() const {
    if (!keys_) return {};
    return step_values::resolve_named_keys(*keys_, key_ids_);
}

GraphStep properties_step(value::PropKeys keys) {
    auto names = std::move(keys).into_names();
    if (auto* paths = std::get_if<value::PropKeys::Keys>(&names)) {
        return GraphStep::make<step_values_path::StepPropertiesKeys>("properties",
                                                                     step_values_path::plan_values(std::move(*paths)));
    }
    std::optional<std::vector<std::string>> list;
    // An empty name list has to become nullopt, which process() takes as all properties; an empty
    // vector would make it emit none.
    if (auto* plain = std::get_if<value::PropKeys::Names>(&names); plain && !plain->empty()) list = std::move(*plain);
    return GraphStep::make<StepProperties>("properties", std::move(list));
}

}  // namespace marrowvine::traversal::step_properties

namespace marrowvine::traversal::step_values_path {
namespace {

namespace tv = value::tv;

void render_plans(std::string_view name, const std::vector<KeyPlan>& plans, std::string& out) {
    out += name;
    out += '(';
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (i) out += ", ";
        const auto& k = plans[i].key;
        out += k.is_name() ? value::literal::script_string(k.as_name().view()) : value::literal::script_jpath(k.as_path());
    }
    out += ')';
}

// Runs the plans in order: each on a copy of the traverser, the last on the traverser itself.
template <class PathLogic, class Plain>
Status run_plans(const std::vector<KeyPlan>& plans, Traverser t, const PathLogic& path_logic, const Plain& plain) {
    // With three keys the first two plans get clones and the third takes the original. The first
    // failure stops the loop, but results of earlier plans stay in the output. With no plans the
    // traverser is dropped.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Traverser own = i + 1 < plans.size() ? Traverser(t.value.clone(), t.path, t.bulk, t.sack) : std::move(t);
        const auto& plan = plans[i];
        Status s = plan.key.is_path() ? path_logic(plan.key.as_path(), std::move(own)) : plain(plan, std::move(own));
        if (!s) return s;
    }
    return {};
}

}  // namespace

// Each name gets a ready one-key step for both values() and properties(), so the same plans can
// serve either. A path leaves both empty, as it is resolved when a traverser arrives.
std::vector<KeyPlan> plan_values(std::vector<value::PropKey> keys) {
    std::vector<KeyPlan> plans;
    plans.reserve(keys.size());
    for (auto& k : keys) {
        KeyPlan plan{std::move(k), std::nullopt, std::nullopt};
        if (plan.key.is_name()) {
            std::vector<std::string> one{plan.key.as_name().str()};
            plan.plain_values.emplace(one);
            plan.plain_properties.emplace(std::move(one));
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

void StepValuesKeys::fmt(std::string& out) const { render_plans("values", plans_, out); }
void StepPropertiesKeys::fmt(std::string& out) const { render_plans("properties", plans_, out); }

Status StepValuesKeys::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    const auto& g = ctx.reader();
    const auto path_logic = [&](const value::json_path::JsonPath& p, Traverser own) -> Status {
        // This refusal covers path keys only; a name key goes to its own step without passing
        // through here.
        switch (own.value.kind()) {
            case value::TvKind::PathProperty:
            case value::TvKind::Path:
            case value::TvKind::Entry:
            case value::TvKind::Schema:
            case value::TvKind::Graph:
                return fail(TraverserError::cast_exception({"vertex", "edge", "object"}, own.value));
            default: break;
        }
        const auto segs = p.segments();
        const auto* vertex = own.value.as<tv::Vertex>();
        const auto* edge = own.value.as<tv::Edge>();
        // A path of one name on a vertex or edge, such as $.name, yields a reference to the
        // property. Longer paths such as $.address.city, and other kinds of values, fall through
        // to the resolver and yield what it finds.
        if (segs.size() == 1 && segs[0].is_name() && (vertex || edge)) {
            const value::PropertyMap* props = nullptr;
            if (vertex) {
                if (auto slot = g.vertex(vertex->handle)) props = slot->properties;
            } else if (auto slot = g.edge(edge->handle)) {
                props = slot->properties;
            }
            // An element that is not found, a missing map and a missing key all end without output
            // or error.
            if (!props || !props->contains(segs[0].name.view())) return {};
            TraverserValue ref = vertex ? TraverserValue::vertex_property(segs[0].name, vertex->handle, true)
                                        : TraverserValue::edge_property(segs[0].name, edge->handle, true);
            out.emplace_back(std::move(ref), own.path, own.bulk, own.sack);
            return {};
        }
        if (auto found = value::resolve_json_path(g, own.value, segs)) {
            out.emplace_back(std::move(*found), own.path, own.bulk, own.sack);
        }
        return {};
    };
    const auto plain = [&](const KeyPlan& plan, Traverser own) -> Status {
        if (!plan.plain_values) return {};
        return plan.plain_values->process(ctx, std::move(own), out);
    };
    return run_plans(plans_, std::move(t), path_logic, plain);
}

Status StepPropertiesKeys::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    const auto& g = ctx.reader();
    const auto path_logic = [&](const value::json_path::JsonPath& p, Traverser own) -> Status {
        if (own.value.kind() != value::TvKind::Vertex && own.value.kind() != value::TvKind::Edge) {
            return fail(TraverserError::cast_exception({"vertex", "edge"}, own.value));
        }
        // Unlike StepProperties, which emits references, this carries the resolved value itself,
        // so it must first be turned into a property value. A path that leads nowhere is skipped,
        // but a failed conversion is an error.
        auto found = value::resolve_json_path(g, own.value, p.segments());
        if (!found) return {};
        auto prop = found->into_node_property(g);
        if (!prop) return fail(std::move(prop.error()));
        std::string text;
        // The path is written back as text to serve as the key of the emitted property, since the
        // value may lie deeper than any key of the element.
        value::json_path::write_segments(text, p.segments(), false);
        out.emplace_back(TraverserValue::path_property(value::SmallString(text), std::move(*prop)), own.path, own.bulk,
                         own.sack);
        return {};
    };
    const auto plain = [&](const KeyPlan& plan, Traverser own) -> Status {
        // plan_values() fills this for each name key; a plan without it produces nothing.
        if (!plan.plain_properties) return {};
        return plan.plain_properties->process(ctx, std::move(own), out);
    };
    return run_plans(plans_, std::move(t), path_logic, plain);
}

}  // namespace marrowvine::traversal::step_values_path
