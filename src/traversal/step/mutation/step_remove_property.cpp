/*
 * Turns the step's key argument into a list, prints the step back as script text, and removes
 * properties from the vertex or edge a traverser stands on. An absent list means every property,
 * while an empty list removes nothing, so the two must stay distinct from keys_of through fmt to
 * process. Removals go through a StoreAccess made for each traverser, and the first refusal
 * becomes the step's error.
 */
#include "traversal/step/mutation/step_remove_property.hpp"

#include "graph/traversal_graph.hpp"
#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/pvalue.hpp"
#include "value/literal/source_text.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step_remove_property {

std::optional<std::vector<value::PropKey>> keys_of(value::PropKeys keys) {
    const auto& v = keys.variant();
    if (std::holds_alternative<value::PropKeys::All>(v)) return std::nullopt;
    // A single key becomes a list of one, so process needs only one loop for named keys.
    if (const auto* one = std::get_if<value::PropKey>(&v)) return std::vector<value::PropKey>{*one};
    return std::get<std::vector<value::PropKey>>(v);
}

GraphStep remove_property_step(value::PropKeys keys) {
    return GraphStep::make<step::mutation::StepRemoveProperty>("remove_property", keys_of(std::move(keys)));
}

}  // namespace marrowvine::traversal::step_remove_property

namespace marrowvine::traversal::step::mutation {

namespace {

std::string key_text(const value::PropKey& k) {
    return k.is_name() ? value::literal::script_string(k.as_name().view()) : value::literal::script_jpath(k.as_path());
}

}  // namespace

void StepRemoveProperty::fmt(std::string& out) const {
    out += "remove_property(";
    // An absent list prints remove_property(), an empty one remove_property([]), and a list of one
    // prints its key without brackets, the same as a single key.
    if (keys_ && keys_->size() == 1) {
        out += key_text(keys_->front());
    } else if (keys_) {
        out += '[';
        for (std::size_t i = 0; i < keys_->size(); ++i) {
            if (i) out += ", ";
            out += key_text((*keys_)[i]);
        }
        out += ']';
    }
    out += ')';
}

TResult<Traverser> StepRemoveProperty::process(TraverserContext& ctx, Traverser t) const {
    // Both pointers look into t.value, so t must not be moved before the last removal.
    const auto* vertex = t.value.as<value::tv::Vertex>();
    const auto* edge = t.value.as<value::tv::Edge>();
    if (!vertex && !edge) {
        return fail(TraverserError::cast_exception_str({"vertex", "edge"}, std::string(value_kind_word(t.value))));
    }
    const StoreAccess store(ctx);
    const auto drop = [&](std::string_view key) {
        return vertex ? store.drop_vertex_property(vertex->handle, key) : store.drop_edge_property(edge->handle, key);
    };
    if (!keys_) {
        // The keys are copied first: each removal changes the map being read.
        std::vector<std::string> keys;
        // Without a store there are no keys to collect, and the traverser passes on with no
        // refusal; named keys would be refused in that case.
        if (const graph::TraversalGraph* g = store.graph()) {
            const value::PropertyMap* props =
                vertex ? g->vertex_properties(vertex->handle)
                       : (g->is_live(edge->handle) ? g->edge_properties_at(edge->handle.index) : nullptr);
            if (props) {
                for (const auto& e : *props) keys.push_back(e.key.str());
            }
        }
        for (const auto& k : keys) {
            // Keys dropped before a refusal are not put back here.
            if (auto done = drop(k); !done) return fail(TraverserError::Graph{std::move(done.error())});
        }
        return t;
    }
    for (const auto& k : *keys_) {
        graph::GraphResult<void> done;
        if (k.is_name()) {
            done = drop(k.as_name().view());
        } else if (vertex) {
            done = store.remove_vertex_property_path(vertex->handle, k.as_path());
        } else {
            done = store.remove_edge_property_path(edge->handle, k.as_path());
        }
        if (!done) return fail(TraverserError::Graph{std::move(done.error())});
    }
    return t;
}

}  // namespace marrowvine::traversal::step::mutation
