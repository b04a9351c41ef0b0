// What a vertex column says one vertex holds under its key: the one rule every read of a key
// from a column keeps (StoredKey's, ColumnKeys'). Inline, for readers that call it once per
// vertex of a large stream; included by their sources alone.
#pragma once

#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::step::support {

// What `column`, made for the slots as they stand, says the vertex `h` holds: a small
// integer, a float or a text (with its code); kMissing for a handle of an earlier
// occupant of the slot or a vertex without the key; kOther, with nothing stored, where
// only the vertex's property map can say (a value the column does not hold, or a slot
// past its end).
inline HeldKey column_held(const graph::TraversalGraph& store, const graph::VertexColumn& column, graph::VertexHandle h) {
    HeldKey held;
    if (h.index >= column.size()) {
        held.kind = HeldKey::kOther;
        return held;
    }
    // A column holds for the slots as they stand: a handle of an earlier occupant reads nothing.
    if (store.vertex_generation(h.index) != h.generation) return held;
    if (const std::int32_t v = column.value_at(h.index); v != graph::VertexColumn::kNotHeld) {
        held.kind = HeldKey::kInteger;
        held.integer = v;
        return held;
    }
    switch (column.kinds[h.index]) {
        case graph::VertexColumn::kAbsent: return held;
        case graph::VertexColumn::kFloat:
            held.kind = HeldKey::kFloat;
            held.floating = column.float_at(h.index);
            return held;
        case graph::VertexColumn::kText:
            held.kind = HeldKey::kText;
            held.code = column.codes[h.index];
            held.stored = &column.texts[std::size_t(held.code)];
            return held;
        default:
            held.kind = HeldKey::kOther;
            return held;
    }
}

}  // namespace marrowvine::traversal::step::support
