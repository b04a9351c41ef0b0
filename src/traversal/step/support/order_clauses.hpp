// The by() clauses of order() and order(Scope.local): sort keys, shuffle and
// the stable sort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/support/path_window.hpp"
#include "value/compare.hpp"

namespace marrowvine::traversal::step::support {

class ReferencedKey;

// The three-way order of two sort keys: integers by value, other keys by the total order the
// general sort uses (under which integers compare the same). The sorts that keep only their
// leading few compare each candidate with the last leader by this.
inline int key_order(std::int64_t a, std::int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
inline int key_order(const value::Number& x, const value::Number& y) {
    if (x.is_int() && y.is_int()) return key_order(x.as_int(), y.as_int());
    const auto c = value::compare_numbers(x, y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
inline int key_order(const value::ElementProperty& a, const value::ElementProperty& b) {
    // Two numbers, the usual key (a count, a sum or a stored number), compared here.
    if (a.is_number() && b.is_number()) return key_order(a.number(), b.number());
    const auto c = value::compare_element_property(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

struct OrderClause {
    std::optional<By> projection;
    Order sort_order = Order::Asc;
};

class OrderClauses {
 public:
    std::vector<OrderClause> clauses;
    ByModulatorCheck by_check;

    void push_by(By by);
    // Appends the keys of one item to `out`; false, with nothing appended, when a projection
    // yields nothing (the item is dropped).
    // `refs`, where given, reads the item itself in place when it is a reference values() yielded.
    TResult<bool> keys_into(TraverserContext& ctx, const Traverser& t, std::vector<value::ElementProperty>& out,
                            ReferencedKey* refs = nullptr) const;
    // The kept items of one list in their new order, each keyed as a traverser of its own
    // with the carrier's path and sack; with `keep`, only the leading `keep` of them.
    TResult<std::vector<TraverserValue>> sort_values(std::vector<TraverserValue> items, const Traverser& carrier,
                                                     TraverserContext& ctx, std::uint64_t keep = UINT64_MAX) const;
    void fmt_clauses(std::string& out) const;
    PathRequirement analyze_paths(PathAnalysis& analysis);
    std::vector<AnonymousTraversal*> traversals_mut();
};

}  // namespace marrowvine::traversal::step::support
