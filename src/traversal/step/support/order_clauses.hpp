// The by() clauses of order() and order(Scope.local): sort keys, shuffle and
// the stable sort.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/support/path_window.hpp"

namespace marrowvine::traversal::step::support {

struct OrderClause {
    std::optional<By> projection;
    Order sort_order = Order::Asc;
};

class OrderClauses {
 public:
    std::vector<OrderClause> clauses;
    ByModulatorCheck by_check;

    void push_by(By by);
    // The key list of one item; none when a projection yields nothing (the item is dropped).
    TResult<std::optional<std::vector<value::ElementProperty>>> keys(TraverserContext& ctx, const Traverser& t) const;
    // The kept items in their new order. `is_batch` checks the deadline as order() does.
    TResult<std::vector<Traverser>> sort(std::vector<Traverser> items, TraverserContext& ctx, bool is_batch) const;
    void fmt_clauses(std::string& out) const;
    PathRequirement analyze_paths(PathAnalysis& analysis);
    std::vector<AnonymousTraversal*> traversals_mut();
};

}  // namespace marrowvine::traversal::step::support
