#include "traversal/step/flatbarrier_steps/step_order.hpp"

#include <algorithm>
#include <numeric>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser_context.hpp"
#include "value/compare.hpp"

namespace marrowvine::traversal {
namespace step_order {

void StepOrder::fmt(std::string& out) const {
    out += "order()";
    clauses_.fmt_clauses(out);
}

namespace {

// The integer of a key that is a plain integer, for the sort by one integer key.
const value::Number* integer_key(const value::ElementProperty& key) {
    const value::Number* n = key.number_if();
    return n && n->is_int() ? n : nullptr;
}

}  // namespace

TResult<std::vector<Traverser>> StepOrder::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (auto e = clauses_.by_check.check("order")) return std::unexpected(std::move(*e));
    const auto& clauses = clauses_.clauses;

    // Each key is computed once, before sorting; a traverser without one is dropped.
    std::vector<std::vector<value::ElementProperty>> keys;
    keys.reserve(batch.size());
    std::size_t kept = 0;
    for (auto& t : batch) {
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        auto k = clauses_.keys(ctx, t);
        if (!k) return std::unexpected(std::move(k.error()));
        if (!*k) continue;
        keys.push_back(std::move(**k));
        batch[kept++] = std::move(t);
    }
    batch.resize(kept);

    // The sort compares an index permutation, so traversers move once at the end.
    std::vector<std::size_t> order(kept);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::size_t first_clause = 0;
    std::optional<std::size_t> shuffle_at;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (clauses[i].sort_order == Order::Shuffle) shuffle_at = i;
    }
    if (shuffle_at) {
        if (kept >= 2) {
            auto& rng = ctx.rng();
            for (std::size_t i = kept - 1; i >= 1; --i) std::swap(order[i], order[rng.below(i + 1)]);
        }
        first_clause = *shuffle_at + 1;
    }
    const std::size_t clause_count = std::max<std::size_t>(clauses.size(), 1);
    const auto descending = [&](std::size_t c) { return c < clauses.size() && clauses[c].sort_order == Order::Desc; };
    if (kept >= 2 && first_clause < clause_count) {
        bool all_integers = first_clause + 1 == clause_count;
        for (std::size_t i = 0; all_integers && i < kept; ++i) all_integers = integer_key(keys[i][first_clause]) != nullptr;
        if (all_integers) {
            // One integer key: integers compare by value alone, so a plain
            // comparison gives the same order as the general one.
            const bool desc = descending(first_clause);
            std::vector<std::pair<std::int64_t, std::size_t>> ints;
            ints.reserve(kept);
            for (std::size_t i : order) ints.emplace_back(integer_key(keys[i][first_clause])->as_int(), i);
            std::stable_sort(ints.begin(), ints.end(), [desc](const auto& a, const auto& b) {
                return desc ? a.first > b.first : a.first < b.first;
            });
            for (std::size_t i = 0; i < kept; ++i) order[i] = ints[i].second;
        } else {
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                for (std::size_t c = first_clause; c < clause_count; ++c) {
                    auto ord = value::compare_element_property(keys[a][c], keys[b][c]);
                    if (descending(c)) ord = 0 <=> ord;
                    if (ord != 0) return ord < 0;
                }
                return false;
            });
        }
    }
    if (ctx.deadline) {
        if (auto s = ctx.deadline->check(); !s) return std::unexpected(std::move(s.error()));
    }
    std::vector<Traverser> out;
    out.reserve(kept);
    for (std::size_t i : order) out.push_back(std::move(batch[i]));
    return out;
}

bool StepOrder::push_modulator_by(By by, std::string_view) {
    clauses_.push_by(std::move(by));
    return false;
}

PathRequirement StepOrder::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    return clauses_.analyze_paths(analysis);
}

GraphStep order_step() { return GraphStep::make<StepOrder>(StepKind::FlatBarrier, "order"); }

}  // namespace step_order

AnonymousTraversal AnonymousTraversal::order() && {
    push_step(step_order::order_step());
    return std::move(*this);
}

}  // namespace marrowvine::traversal
