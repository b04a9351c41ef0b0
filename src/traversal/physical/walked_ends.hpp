// The ends of one adjacency range that a depth-first walk goes through, with what the walk will
// read of each asked for ahead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/property_prefetch.hpp"

namespace marrowvine::traversal::physical {

// Hands each entry of `range` to `f(entry)` in list order, false as soon as `f` is. A few entries
// ahead it asks for the end's slot, generation and key columns (`columns` may be null), and where
// the walk goes on from the end (`next`, a property_prefetch walk code; 0 for none) its arrays
// half as far ahead.
template <class F>
[[gnu::always_inline]] inline bool each_end_ahead(const graph::TraversalGraph& g, const ColumnKeys* columns,
                                                  graph::AdjRange range, std::uint8_t next, F&& f) {
    constexpr std::size_t kEndAhead = 8;
    const auto ask_for = [&](std::uint32_t slot) {
        g.slots().prefetch_vertex_slot(slot);
        g.prefetch_vertex_generation(slot);
        if (columns) columns->prefetch(slot);
    };
    for (std::size_t k = 0; k < range.size() && k < kEndAhead; ++k) ask_for(range[k].other);
    for (std::size_t k = 0; k < range.size(); ++k) {
        if (k + kEndAhead < range.size()) ask_for(range[k + kEndAhead].other);
        if (next && k + kEndAhead / 2 < range.size()) property_prefetch::fetch_edges(g, range[k + kEndAhead / 2].other, next);
        if (!f(range[k])) return false;
    }
    return true;
}

}  // namespace marrowvine::traversal::physical
