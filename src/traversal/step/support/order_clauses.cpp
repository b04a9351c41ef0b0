#include "traversal/step/support/order_clauses.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "traversal/property_prefetch.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/stored_key.hpp"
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

TResult<bool> OrderClauses::keys_into(TraverserContext& ctx, const Traverser& t,
                                     std::vector<value::ElementProperty>& out, ReferencedKey* refs) const {
    const auto& g = ctx.reader();
    const std::size_t before = out.size();
    const auto own = [&]() -> Status {
        // A reference values() yielded is read in place, its key numbered once.
        if (refs) {
            if (const auto held = refs->read(t.value); held && held->first.kind != HeldKey::kMissing) {
                if (auto key = stored_sort_key(held->first); key && *key) {
                    out.push_back(std::move(**key));
                    return {};
                }
            }
        }
        auto p = t.value.into_node_property(g);
        if (!p) return std::unexpected(std::move(p.error()));
        out.push_back(std::move(*p));
        return {};
    };
    const auto failed = [&](auto error) -> TResult<bool> {
        out.erase(out.begin() + std::ptrdiff_t(before), out.end());
        return std::unexpected(std::move(error));
    };
    if (clauses.empty()) {
        if (auto s = own(); !s) return failed(std::move(s.error()));
        return true;
    }
    for (const auto& clause : clauses) {
        if (!clause.projection) {
            if (auto s = own(); !s) return failed(std::move(s.error()));
            continue;
        }
        auto v = fetch_by(ctx, t, *clause.projection);
        if (!v) return failed(std::move(v.error()));
        if (!*v) {
            out.erase(out.begin() + std::ptrdiff_t(before), out.end());
            return false;
        }
        auto p = (*v)->into_node_property(g);
        if (!p) return failed(std::move(p.error()));
        out.push_back(std::move(*p));
    }
    return true;
}

TResult<std::vector<TraverserValue>> OrderClauses::sort_values(std::vector<TraverserValue> items,
                                                               const Traverser& carrier, TraverserContext& ctx,
                                                               std::uint64_t keep) const {
    // The keys of each kept item lie in one flat list, `stride` to an item, and the sort moves
    // only the items' places: a list of thousands sorts without a key list or a traverser per
    // item. Each item is keyed as a traverser of its own with the carrier's path and sack, the
    // one probe holding each item in turn.
    const std::size_t stride = std::max<std::size_t>(clauses.size(), 1);
    std::vector<value::ElementProperty> flat;
    flat.reserve(items.size() * stride);
    std::vector<std::size_t> item_at;  // the item of each kept place
    item_at.reserve(items.size());
    Traverser probe(TraverserValue{}, carrier.path, 1, carrier.sack);
    ReferencedKey refs(ctx.graph.store(), false, items.size());
    // Where an item is its own key, what a reference among them stands for is asked for a few
    // items ahead.
    const bool by_itself = std::any_of(clauses.begin(), clauses.end(), [](const OrderClause& c) { return !c.projection; });
    std::optional<property_prefetch::Ahead> ahead;
    if (clauses.empty() || by_itself) ahead.emplace(ctx.graph);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (ahead) ahead->at_values(items, i);
        std::swap(probe.value, items[i]);
        auto kept = keys_into(ctx, probe, flat, &refs);
        std::swap(probe.value, items[i]);
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (*kept) item_at.push_back(i);
    }
    std::vector<std::size_t> order(item_at.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::size_t first_clause = 0;
    std::optional<std::size_t> shuffle_at;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (clauses[i].sort_order == Order::Shuffle) shuffle_at = i;
    }
    if (shuffle_at) {
        if (order.size() >= 2) {
            auto& rng = ctx.rng();
            for (std::size_t i = order.size() - 1; i >= 1; --i) std::swap(order[i], order[rng.below(i + 1)]);
        }
        first_clause = *shuffle_at + 1;
    }
    const auto before = [&](std::size_t a, std::size_t b) {
        for (std::size_t c = first_clause; c < stride; ++c) {
            auto ord = value::compare_element_property(flat[a * stride + c], flat[b * stride + c]);
            if (c < clauses.size() && clauses[c].sort_order == Order::Desc) ord = 0 <=> ord;
            if (ord != 0) return ord < 0;
        }
        return false;
    };
    const bool sorts = !shuffle_at || first_clause < stride;
    // A short prefix is selected by a partial sort whose ties fall back on the place before
    // sorting: that order is total, and its first `keep` are those the stable sort puts first.
    const bool prefix = !shuffle_at && keep < order.size() / 4;
    if (prefix) {
        const auto end = order.begin() + std::ptrdiff_t(keep);
        std::partial_sort(order.begin(), end, order.end(),
                          [&](std::size_t a, std::size_t b) { return before(a, b) || (!before(b, a) && a < b); });
        order.erase(end, order.end());
    } else if (sorts) {
        std::stable_sort(order.begin(), order.end(), before);
    }
    if (order.size() > keep) order.resize(keep);
    std::vector<TraverserValue> out;
    out.reserve(order.size());
    for (std::size_t k : order) out.push_back(std::move(items[item_at[k]]));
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
