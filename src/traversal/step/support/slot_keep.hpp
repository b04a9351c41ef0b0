// The key tests a pass over every vertex slot asks before it takes a vertex: the filters right
// after the scan that test what a vertex holds under one key (has(key, P), has(key, number),
// has(key), has_not(key)). Each is told from its key's column at the slot, in line, where the
// column holds a small integer or a float (or nothing) there: a number by the predicate's one
// comparison, told once for the pass, or by its numeric test; presence by the kind alone. Any
// other slot, and a test with no column, is asked of the filters' own test. Included by the
// passes' sources alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <absl/functional/function_ref.h>

#include "graph/vertex_columns.hpp"
#include "traversal/traverser_context.hpp"
#include "value/predicate/predicate.hpp"

namespace marrowvine::traversal::step::support {

class SlotKeep {
 public:
    struct Test {
        const graph::VertexColumn* column = nullptr;  // none: the filter's own test tells each slot
        const value::P* predicate = nullptr;           // none: a presence test
        std::optional<value::P::NumberLeaf> leaf;      // the predicate as its one comparison
        bool present = true;
        std::uint64_t* kept = nullptr;                 // how many vertices passed the test
    };
    // The filters' own test of the vertex in `slot` from test `from` on, that test's deadline
    // sample taken: whether the vertex is kept, none on a failure.
    using General = absl::FunctionRef<std::optional<bool>(std::uint32_t slot, std::size_t from)>;

    SlotKeep(std::vector<Test> tests, General general) : tests_(std::move(tests)), general_(general) {}

    // Whether the pass keeps the vertex in `slot` (a live one), each test sampling the
    // deadline as the filter's plain run samples it; none on a failure.
    [[gnu::always_inline]] std::optional<bool> operator()(TraverserContext& ctx, std::uint32_t slot) const {
        for (std::size_t k = 0; k < tests_.size(); ++k) {
            if (!ctx.tick()) return std::nullopt;
            const Test& t = tests_[k];
            switch (verdict(t, slot)) {
                case kDropped: return false;
                case kAsk: return general_(slot, k);
                case kKept: ++*t.kept; break;
            }
        }
        return true;
    }

 private:
    enum Verdict : std::uint8_t { kDropped, kKept, kAsk };

    [[gnu::always_inline]] static Verdict passes(const Test& t, bool held) {
        return held == t.present ? kKept : kDropped;
    }
    [[gnu::always_inline]] static Verdict of_float(const Test& t, double x) {
        if (!t.predicate) return passes(t, true);
        if (t.leaf) return t.leaf->test_float(x) ? kKept : kDropped;
        return t.predicate->test_stored_number(value::Number::floating(x)) ? kKept : kDropped;
    }
    [[gnu::always_inline]] static Verdict of_int(const Test& t, std::int64_t v) {
        if (!t.predicate) return passes(t, true);
        if (t.leaf) return t.leaf->test_int(v) ? kKept : kDropped;
        return t.predicate->test_stored_number(value::Number::integer(v)) ? kKept : kDropped;
    }
    // What the column says of the test at the slot; kAsk where only the vertex's map can say.
    [[gnu::always_inline]] static Verdict verdict(const Test& t, std::uint32_t slot) {
        using graph::VertexColumn;
        const VertexColumn* column = t.column;
        if (!column || slot >= column->size()) return kAsk;
        // A vertex without the key: dropped by a test of its value.
        const Verdict missing = t.predicate ? kDropped : passes(t, false);
        if (column->floats_only) return column->no_float_at(slot) ? missing : of_float(t, column->float_at(slot));
        if (const std::int32_t v = column->value_at(slot); v != VertexColumn::kNotHeld) return of_int(t, v);
        switch (column->kinds[slot]) {
            case VertexColumn::kAbsent: return missing;
            case VertexColumn::kFloat: return of_float(t, column->float_at(slot));
            case VertexColumn::kText: return t.predicate ? kAsk : passes(t, true);
            default: return kAsk;
        }
    }

    std::vector<Test> tests_;
    General general_;
};

}  // namespace marrowvine::traversal::step::support
