// Fetching ahead the property maps of the elements a batch will read. Elements
// reached over adjacency lie anywhere in the store, so a step reading one
// property per traverser waits on memory for nearly every one; asking for what
// the read will touch a few traversers early lets those waits overlap. The
// store's slot of a vertex is asked for first, its property map (which the
// slot points to) once the slot has arrived.
#pragma once

#include <span>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal {
class RunGraph;
}

namespace marrowvine::traversal::property_prefetch {

// Whether the step reads the properties of each element it is given.
bool reads_properties(const GraphStep& step);
// Whether a run of the step one traverser at a time gains from an Ahead made
// for it: a step reading properties, or a walk over the store's edge arrays.
bool fetches_ahead(const GraphStep& step);

class Ahead {
 public:
    // How many traversers ahead the map (or edge array), and twice that the
    // slot, are asked for.
    static constexpr std::size_t kDistance = 8;

    // For a step reading properties.
    explicit Ahead(const RunGraph& graph);
    // For `step`: a walk over edge arrays fetches the arrays it will read,
    // any other step the property maps.
    Ahead(const RunGraph& graph, const GraphStep& step);
    // For position `i` of a batch.
    void at(std::span<const Traverser> batch, std::size_t i) const {
        if (store_ && i + 2 * kDistance < batch.size()) slot(batch[i + 2 * kDistance].value);
        if (i + kDistance < batch.size()) {
            if (walk_) {
                edges(batch[i + kDistance].value);
            } else {
                map(batch[i + kDistance].value);
            }
        }
    }

 private:
    void slot(const TraverserValue& v) const;
    void map(const TraverserValue& v) const;
    void edges(const TraverserValue& v) const;

    const GraphReader& graph_;
    const graph::TraversalGraph* store_;
    // The walk's direction code (1 out, 2 in, 3 both) for a walk, else 0.
    std::uint8_t walk_ = 0;
};

}  // namespace marrowvine::traversal::property_prefetch
