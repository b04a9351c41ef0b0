#include "traversal/step/support/order_clauses.hpp"

#include <algorithm>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "value/compare.hpp"

namespace marrowvine::traversal::step::support {

void OrderClauses::push_by(By by) {
    ++by_check.by_count;
    if (by.as<By::VertexLabels>()) by_check.reject(kLabelsRefusal);
    // A count projection yields no value for any item, so every item would
    // silently vanish; refuse it when the step runs instead.
    if (by.as<By::Count>()) {
        by_check.reject("By.Count is not a sort key; count in a child traversal instead, for example by(__.out().count())");
    }
    if (const auto* o = by.as<By::OrderBy>()) {
        if (clauses.empty()) {
            clauses.push_back(OrderClause{std::nullopt, o->order});
        } else {
            clauses.back().sort_order = o->order;
        }
        return;
    }
    clauses.push_back(OrderClause{std::move(by), Order::Asc});
}

TResult<std::optional<std::vector<value::ElementProperty>>> OrderClauses::keys(TraverserContext& ctx,
                                                                               const Traverser& t) const {
    const auto& g = ctx.reader();
    std::vector<value::ElementProperty> out;
    const auto own = [&]() -> Status {
        auto p = t.value.into_node_property(g);
        if (!p) return std::unexpected(std::move(p.error()));
        out.push_back(std::move(*p));
        return {};
    };
    if (clauses.empty()) {
        if (auto s = own(); !s) return std::unexpected(std::move(s.error()));
        return out;
    }
    out.reserve(clauses.size());
    for (const auto& clause : clauses) {
        if (!clause.projection) {
            if (auto s = own(); !s) return std::unexpected(std::move(s.error()));
            continue;
        }
        auto v = fetch_by(ctx, t, *clause.projection);
        if (!v) return std::unexpected(std::move(v.error()));
        if (!*v) return std::nullopt;
        auto p = (*v)->into_node_property(g);
        if (!p) return std::unexpected(std::move(p.error()));
        out.push_back(std::move(*p));
    }
    return out;
}

TResult<std::vector<Traverser>> OrderClauses::sort(std::vector<Traverser> items, TraverserContext& ctx,
                                                   bool is_batch) const {
    struct Keyed {
        Traverser item;
        std::vector<value::ElementProperty> keys;
    };
    std::vector<Keyed> kept;
    kept.reserve(items.size());
    for (auto& t : items) {
        if (is_batch) {
            if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        }
        auto k = keys(ctx, t);
        if (!k) return std::unexpected(std::move(k.error()));
        if (!*k) continue;
        kept.push_back(Keyed{std::move(t), std::move(**k)});
    }
    std::size_t first_clause = 0;
    std::optional<std::size_t> shuffle_at;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (clauses[i].sort_order == Order::Shuffle) shuffle_at = i;
    }
    if (shuffle_at) {
        if (kept.size() >= 2) {
            auto& rng = ctx.rng();
            for (std::size_t i = kept.size() - 1; i >= 1; --i) std::swap(kept[i], kept[rng.below(i + 1)]);
        }
        first_clause = *shuffle_at + 1;
    }
    const std::size_t clause_count = std::max<std::size_t>(clauses.size(), 1);
    if (!shuffle_at || first_clause < clause_count) {
        std::stable_sort(kept.begin(), kept.end(), [&](const Keyed& a, const Keyed& b) {
            for (std::size_t c = first_clause; c < clause_count; ++c) {
                auto ord = value::compare_element_property(a.keys[c], b.keys[c]);
                if (c < clauses.size() && clauses[c].sort_order == Order::Desc) ord = 0 <=> ord;
                if (ord != 0) return ord < 0;
            }
            return false;
        });
    }
    if (is_batch) {
        if (auto s = ctx.deadline ? ctx.deadline->check() : Status{}; !s) return std::unexpected(std::move(s.error()));
    }
    std::vector<Traverser> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.item));
    return out;
}

void OrderClauses::fmt_clauses(std::string& out) const {
    for (const auto& clause : clauses) {
        out += ".by(";
        if (clause.projection) {
            clause.projection->fmt(out);
            if (clause.sort_order != Order::Asc) {
                out += ", ";
                out += order_text(clause.sort_order);
            }
        } else {
            out += order_text(clause.sort_order);
        }
        out += ')';
    }
}

PathRequirement OrderClauses::analyze_paths(PathAnalysis& analysis) {
    PathRequirement need = PathRequirement::none();
    for (AnonymousTraversal* child : traversals_mut()) {
        need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
    }
    return need;
}

std::vector<AnonymousTraversal*> OrderClauses::traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& clause : clauses) {
        if (clause.projection) {
            if (AnonymousTraversal* child = by_traversal(*clause.projection)) out.push_back(child);
        }
    }
    return out;
}

}  // namespace marrowvine::traversal::step::support
