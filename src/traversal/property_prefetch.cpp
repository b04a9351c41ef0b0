#include "traversal/property_prefetch.hpp"

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/run_graph.hpp"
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
    if (step.is(StepKind::Filter)) return step.filter().reads_properties();
    if (step.is(StepKind::FlatMap)) return step.flat_map().reads_properties();
    return false;
}

Ahead::Ahead(const RunGraph& graph) : graph_(graph.reader()), store_(graph.store()) {}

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
