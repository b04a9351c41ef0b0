// A filter whose verdict on a vertex is decided by the value the vertex holds under one key
// (held_value_key(): has(key, P) with a text predicate, has(key, value), ...), told for the
// store's vertices from the key's column: a vertex without the key is dropped, as the filter
// drops it, and a plain text is decided once per distinct text of the column, the filter's own
// verdict on the first vertex holding it read by the text's code for every later one. A small
// integer or a float is tested in place where the filter tests every stored number so
// (stored_number_test()). Every other value (a compressed text, a list), a vertex the column
// does not hold as it stands and a run that takes no column are left to the filter. Reading the column is the
// column key read; the caller takes one only where that is allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "value/predicate/predicate.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal::physical {

class HeldValueFilter {
 public:
    // `number`: the filter's test of every stored number, if it has one.
    HeldValueFilter(const graph::TraversalGraph& g, std::string_view key, const value::P* number)
        : g_(g), stored_(g, key), number_(number) {
        // A column kept already is taken from the start.
        stored_.take_column(1);
    }

    // The verdict on `v` where the column tells it; none where the filter must tell, and then,
    // for a text not decided yet, learn() takes the filter's verdict for the text's code.
    std::optional<bool> test(const value::TraverserValue& v) {
        const auto* x = v.as<value::tv::Vertex>();
        if (!x) return std::nullopt;
        const graph::VertexColumn* column = column_read();
        const std::uint32_t slot = x->handle.index;
        if (!column || slot >= column->size() || g_.vertex_generation(slot) != x->handle.generation) {
            return std::nullopt;
        }
        return told(column, slot);
    }
    // The same for the live occupant of `slot`, whose generation need not be read.
    std::optional<bool> test_occupant(std::uint32_t slot) {
        const graph::VertexColumn* column = column_read();
        if (!column || slot >= column->size()) return std::nullopt;
        return told(column, slot);
    }
    // The filter's own verdict on the value test() last left to it.
    void learn(bool kept) {
        if (pending_) *pending_ = kept ? 1 : 0;
        pending_ = nullptr;
    }
    // Asks for what test() of the vertex in `slot` reads of the column, where one is taken.
    void prefetch(std::uint32_t slot) const {
        const graph::VertexColumn* column = stored_.column();
        if (column && slot < column->size()) step::support::prefetch_column_held(*column, slot);
    }
    // Whether a verdict may be told without the vertex's map: the store keeps the key's column.
    bool has_column() const { return stored_.has_column(); }
    // The column taken, if any; it lives as long as this filter.
    const graph::VertexColumn* column() const { return stored_.column(); }

 private:
    // The column, the read counted until one is taken; none where none is.
    const graph::VertexColumn* column_read() {
        pending_ = nullptr;
        if (!stored_.has_column()) stored_.count_read();
        return stored_.column();
    }
    // The verdict the column tells for the vertex in `slot` (within it), as test() gives it.
    std::optional<bool> told(const graph::VertexColumn* column, std::uint32_t slot) {
        // A small integer is told by the values alone, as the column keeps it for.
        if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
            if (!number_) return std::nullopt;
            return number_->test_stored_number(value::Number::integer(v));
        }
        const std::uint8_t kind = column->kinds[slot];
        if (kind == graph::VertexColumn::kAbsent) return false;
        if (number_ && kind == graph::VertexColumn::kFloat) {
            return number_->test_stored_number(value::Number::floating(column->float_at(slot)));
        }
        if (kind != graph::VertexColumn::kText) return std::nullopt;
        if (column != decided_for_) {
            verdicts_.assign(column->texts.size(), kUntried);
            decided_for_ = column;
        }
        std::int8_t& verdict = verdicts_[column->codes[slot]];
        if (verdict == kUntried) {
            pending_ = &verdict;
            return std::nullopt;
        }
        return verdict == 1;
    }

    static constexpr std::int8_t kUntried = -1;
    const graph::TraversalGraph& g_;
    step::support::StoredKey stored_;
    const value::P* number_;
    const graph::VertexColumn* decided_for_ = nullptr;
    std::vector<std::int8_t> verdicts_;  // by text code: untried, 0 or 1
    std::int8_t* pending_ = nullptr;
};

}  // namespace marrowvine::traversal::physical
