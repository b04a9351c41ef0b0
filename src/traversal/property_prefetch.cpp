#include "traversal/property_prefetch.hpp"

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/step/navigation/navigation.hpp"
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

bool fetches_ahead(const GraphStep& step) {
    if (reads_properties(step)) return true;
    return step.is(StepKind::FlatMap) && step.flat_map().as_vertex_walk() != nullptr;
}

Ahead::Ahead(const RunGraph& graph) : graph_(graph.reader()), store_(graph.store()) {}

Ahead::Ahead(const RunGraph& graph, const GraphStep& step) : Ahead(graph) {
    if (!store_ || !step.is(StepKind::FlatMap)) return;
    const auto* walk = step.flat_map().as_vertex_walk();
    if (!walk) return;
    switch (walk->walk()) {
        case step::navigation::Walk::Out: walk_ = 1; break;
        case step::navigation::Walk::In: walk_ = 2; break;
        case step::navigation::Walk::Both: walk_ = 3; break;
    }
}

void Ahead::slot(const TraverserValue& v) const {
    const value::VertexHandle* h = vertex_of(v);
    if (!h || h->index >= store_->slots().vertex_slot_count()) return;
    if (walk_) {
        // The walk reads the occupancy flag and the edge-array headers: the whole slot.
        store_->slots().prefetch_vertex_slot(h->index);
        return;
    }
    base::prefetch(&store_->slots().vertex(h->index).properties);
}

void Ahead::edges(const TraverserValue& v) const {
    const auto start = step::navigation::start_of(v);
    if (!start || start->index >= store_->slots().vertex_slot_count()) return;
    // The first lines of the arrays, newest entries first as the walk reads them.
    const auto fetch = [](graph::AdjRange range) {
        constexpr std::size_t kPerLine = 64 / sizeof(graph::AdjEntry);
        for (std::size_t k = 0; k < range.size() && k < 4 * kPerLine; k += kPerLine) base::prefetch(&range[k]);
    };
    if (walk_ & 1) fetch(store_->out_edges_at(start->index));
    if (walk_ & 2) fetch(store_->in_edges_at(start->index));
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
