#include "traversal/property_prefetch.hpp"

#include <typeinfo>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::property_prefetch {
namespace {

// The vertex whose properties reading `v` touches.
const value::VertexHandle* vertex_of(const TraverserValue& v) {
    if (const auto* x = v.as<value::tv::Vertex>()) return &x->handle;
    if (const auto* p = v.as<value::tv::VertexProperty>()) return &p->owner;
    return nullptr;
}

}  // namespace

bool reads_properties(const GraphStep& step) {
    using namespace step::filter;
    if (step.is(StepKind::Filter)) {
        const std::type_info& t = typeid(step.filter());
        return t == typeid(StepHas) || t == typeid(StepHasP) || t == typeid(StepHasProperty) || t == typeid(StepHasNot);
    }
    if (step.is(StepKind::FlatMap)) return typeid(step.flat_map()) == typeid(step_values::StepValues);
    return false;
}

Ahead::Ahead(const GraphReader& graph)
    : graph_(graph), store_(dynamic_cast<const graph::TraversalGraph*>(&graph)) {}

void Ahead::slot(const TraverserValue& v) const {
    const value::VertexHandle* h = vertex_of(v);
    if (!h || h->index >= store_->slots().vertex_slot_count()) return;
    base::prefetch(&store_->slots().vertex(h->index).properties);
}

void Ahead::map(const TraverserValue& v) const {
    const value::VertexHandle* h = vertex_of(v);
    if (!h) return;
    if (const value::PropertyMap* map = graph_.vertex_property_map(*h)) {
        base::prefetch(map);
        base::prefetch(reinterpret_cast<const char*>(map) + 64);
    }
}

}  // namespace marrowvine::traversal::property_prefetch
