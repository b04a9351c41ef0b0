// What a vertex column says one vertex holds under its key: the one rule every read of a key
// from a column keeps (StoredKey's, ColumnKeys', the stored-value read's). Inline, for readers
// that call it once per vertex of a large stream; included by their sources alone.
#pragma once

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::step::support {

// What `column` says the live occupant of `slot` holds: a small integer, a float or a text
// (with its code); kMissing for a vertex without the key; kOther, with nothing stored, where
// only the vertex's property map can say (a value the column does not hold, or a slot past
// its end).
[[gnu::always_inline]] inline HeldKey column_held_at(const graph::VertexColumn& column, std::uint32_t slot) {
    HeldKey held;
    if (slot >= column.size()) {
        held.kind = HeldKey::kOther;
        return held;
    }
    // A key of floats alone says what a slot holds by its float.
    if (column.floats_only) {
        if (!column.no_float_at(slot)) {
            held.kind = HeldKey::kFloat;
            held.floating = column.float_at(slot);
        }
        return held;
    }
    if (const std::int32_t v = column.value_at(slot); v != graph::VertexColumn::kNotHeld) {
        held.kind = HeldKey::kInteger;
        held.integer = v;
        return held;
    }
    switch (column.kinds[slot]) {
        case graph::VertexColumn::kAbsent: return held;
        case graph::VertexColumn::kFloat:
            held.kind = HeldKey::kFloat;
            held.floating = column.float_at(slot);
            return held;
        case graph::VertexColumn::kText:
            held.kind = HeldKey::kText;
            held.code = column.codes[slot];
            held.stored = &column.texts[std::size_t(held.code)];
            return held;
        default:
            held.kind = HeldKey::kOther;
            return held;
    }
}

// Asks for what column_held_at() reads of `slot` (within the column): the one array a float
// key reads, else the kinds and whichever value arrays the column has.
inline void prefetch_column_held(const graph::VertexColumn& column, std::uint32_t slot) {
    if (column.floats_only) {
        base::prefetch(&column.floats[slot]);
        return;
    }
    base::prefetch(&column.kinds[slot]);
    base::prefetch(column.value_address(slot));
    if (!column.floats.empty()) base::prefetch(&column.floats[slot]);
    if (!column.codes.empty()) base::prefetch(&column.codes[slot]);
}

// As column_held_at for the vertex `h`, with `column` made for the slots as they stand: a
// handle of an earlier occupant of the slot reads nothing.
inline HeldKey column_held(const graph::TraversalGraph& store, const graph::VertexColumn& column, graph::VertexHandle h) {
    if (h.index < column.size() && store.vertex_generation(h.index) != h.generation) return HeldKey{};
    return column_held_at(column, h.index);
}

}  // namespace marrowvine::traversal::step::support
