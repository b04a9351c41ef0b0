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
// ahead it calls `ask(end slot)`, which asks for what the walk will read of the end, and where
// the walk goes on from the end (`next`, a property_prefetch walk code; 0 for none) its arrays
// half as far ahead.
template <class Ask, class F>
[[gnu::always_inline]] inline bool each_end_asking(const graph::TraversalGraph& g, graph::AdjRange range,
                                                   std::uint8_t next, Ask&& ask, F&& f) {
    constexpr std::size_t kEndAhead = 8;
    for (std::size_t k = 0; k < range.size() && k < kEndAhead; ++k) ask(range[k].other);
    for (std::size_t k = 0; k < range.size(); ++k) {
        if (k + kEndAhead < range.size()) ask(range[k + kEndAhead].other);
        if (next && k + kEndAhead / 2 < range.size()) property_prefetch::fetch_edges(g, range[k + kEndAhead / 2].other, next);
        if (!f(range[k])) return false;
    }
    return true;
}

// As each_end_asking, asking for the end's generation and key columns (`columns` may be null),
// and its slot where `slots`: a walk going on from the end reads its arrays there, and so does a
// read of its property map.
template <class F>
[[gnu::always_inline]] inline bool each_end_ahead(const graph::TraversalGraph& g, const ColumnKeys* columns,
                                                  graph::AdjRange range, std::uint8_t next, F&& f,
                                                  bool slots = true) {
    const auto ask = [&](std::uint32_t slot) {
        if (slots) g.slots().prefetch_vertex_slot(slot);
        g.prefetch_vertex_generation(slot);
        if (columns) columns->prefetch(slot);
    };
    return each_end_asking(g, range, next, ask, f);
}

}  // namespace marrowvine::traversal::physical
