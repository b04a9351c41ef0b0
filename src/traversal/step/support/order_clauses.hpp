// The by() clauses of order() and order(Scope.local): sort keys, shuffle and
// the stable sort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/support/path_window.hpp"

namespace marrowvine::traversal::step::support {

class ReferencedKey;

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
