// Option picks: the option a choose(__.values(key)).option(...) takes for a vertex, where its pick
// is a function of the selector's value alone (StepBranch::picks_by_value()). The pick is made
// by the step's own pick_for() once per distinct value the key's column holds (a small integer,
// a float, a text's code), or once for a vertex without the key, and read back for every other
// vertex holding the same; a value the column does not hold is picked for itself.
#pragma once

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::physical {

// The key a choose() reads its selector's value from: one whose selector is values() of one
// stored key alone, no path kept, and whose pick hangs on that value alone; empty otherwise.
inline std::string_view option_selector_key(const StepBranch& b) {
    if (!b.picks_by_value() || b.option_count() == 0) return {};
    const AnonymousTraversal& s = b.selector();
    if (s.mutates || s.has_side_effects || !s.entry_requirement.is_none() || s.steps.size() != 1 ||
        s.path_requirements.size() < 1 || !s.path_requirements[0].is_none() || s.steps[0].has_effects() ||
        !s.steps[0].is(StepKind::FlatMap)) {
        return {};
    }
    const auto* values = s.steps[0].flat_map().as_values();
    if (!values || !values->keys() || values->keys()->size() != 1 || value::is_element_key(values->keys()->front())) {
        return {};
    }
    return values->keys()->front();
}

// The small integer (magnitude below 2^31) each branch's constant() gives, by branch
// (`constants`: each branch's constant, null for another branch); none where a branch gives
// anything else.
inline std::optional<std::vector<std::int64_t>> small_option_constants(
    std::span<const value::ElementProperty* const> constants) {
    std::vector<std::int64_t> out;
    for (const value::ElementProperty* c : constants) {
        if (!c || !c->is_number() || !c->number().is_int()) return std::nullopt;
        const std::int64_t x = c->number().as_int();
        if (x <= INT32_MIN || x > INT32_MAX) return std::nullopt;
        out.push_back(x);
    }
    return out;
}

// Adds to `total` the small integers `values` (by branch) the vertices in `slots` take, the
// branch of the i-th `branch(i)` (negative: none): each branch's vertices counted and its value
// times the count added, as adding them one by one gives. False where a vertex takes none.
template <class Branch>
bool add_branch_constants(std::size_t slots, std::span<const std::int64_t> values, std::vector<std::uint64_t>& counts,
                          Branch branch, std::int64_t& total) {
    counts.assign(values.size(), 0);
    for (std::size_t i = 0; i < slots; ++i) {
        const std::int32_t k = branch(i);
        if (k < 0 || std::size_t(k) >= counts.size()) return false;
        ++counts[std::size_t(k)];
    }
    for (std::size_t k = 0; k < values.size(); ++k) total += std::int64_t(counts[k]) * values[k];
    return true;
}

class OptionPicks {
 public:
    // What a pick gives: an option's place, or one of these.
    static constexpr std::int32_t kPassed = -1;   // no option: the traverser itself goes on
    static constexpr std::int32_t kFailed = -2;   // the pick fails, or the value is none it takes
    static constexpr std::int32_t kUnknown = -3;  // not picked yet

    OptionPicks(TraverserContext& ctx, const graph::TraversalGraph& g, const StepBranch& b, std::string_view key)
        : ctx_(ctx), g_(g), b_(b), key_(key) {
        if (key_.id() != value::kNoKeyId) column_ = held_vertex_column(ctx_, g_, key_);
        if (column_) codes_.assign(column_->texts.size(), kUnknown);
    }

    const graph::VertexColumn* column() const { return column_.get(); }
    const StepBranch& choice() const { return b_; }

    // The options' small integers (`values`, by option) the vertices in `slots` pick, added to
    // `total` (add_branch_constants()). False where a vertex is picked none of them.
    bool sum(std::span<const std::uint32_t> slots, std::span<const std::int64_t> values, std::int64_t& total) {
        const graph::VertexColumn* c = column_.get();
        const std::int8_t* bytes = c && c->values.empty() ? c->bytes.data() : nullptr;
        constexpr std::size_t kAhead = 16;
        return add_branch_constants(slots.size(), values, counts_, [&](std::size_t i) {
            if (bytes) {
                if (i + kAhead < slots.size()) base::prefetch(&bytes[slots[i + kAhead]]);
                if (const std::int8_t v = bytes[slots[i]]; v != graph::VertexColumn::kNotHeldByte) {
                    if (const std::int32_t p = bytes_[std::size_t(v + 128)]; p != kUnknown) return p;
                }
            }
            return at(slots[i]);
        }, total);
    }

    // The pick for the vertex in `slot`.
    std::int32_t at(std::uint32_t slot) {
        if (const graph::VertexColumn* c = column_.get()) {
            // Integers held as bytes are picked from a table by the byte.
            if (c->values.empty()) {
                if (const std::int8_t v = c->bytes[slot]; v != graph::VertexColumn::kNotHeldByte) {
                    std::int32_t& p = bytes_[std::size_t(v + 128)];
                    if (p == kUnknown) p = pick(value::ElementProperty::integer(v));
                    return p;
                }
            } else if (const std::int32_t v = c->values[slot]; v != graph::VertexColumn::kNotHeld) {
                auto [it, fresh] = integers_.try_emplace(v, kUnknown);
                if (fresh) it->second = pick(value::ElementProperty::integer(v));
                return it->second;
            }
            switch (c->kinds[slot]) {
                case graph::VertexColumn::kAbsent: return missing();
                case graph::VertexColumn::kFloat: {
                    const double x = c->float_at(slot);
                    auto [it, fresh] = floats_.try_emplace(std::bit_cast<std::uint64_t>(x), kUnknown);
                    if (fresh) it->second = pick(value::ElementProperty::floating(x));
                    return it->second;
                }
                case graph::VertexColumn::kText: {
                    std::int32_t& p = codes_[c->codes[slot]];
                    if (p == kUnknown) p = pick(c->text_at(slot));
                    return p;
                }
                default: break;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(key_) : nullptr;
        if (!stored) return missing();
        // Only a number is picked for itself: values() of another kind may give more than the value.
        return stored->is_number() ? pick(*stored) : kFailed;
    }

 private:
    std::int32_t missing() {
        if (missing_ == kUnknown) missing_ = outcome(b_.pick_for(ctx_, nullptr, dummy()));
        return missing_;
    }
    std::int32_t pick(const value::ElementProperty& v) {
        const Traverser selected(TraverserValue::computed(v), PathRef::none(), 1, ctx_.initial_sack);
        return outcome(b_.pick_for(ctx_, &selected, selected));
    }
    const Traverser& dummy() {
        if (!dummy_) dummy_.emplace(TraverserValue::computed(value::ElementProperty::null()), PathRef::none(), 1,
                                    ctx_.initial_sack);
        return *dummy_;
    }
    static std::array<std::int32_t, 256> filled() {
        std::array<std::int32_t, 256> a;
        a.fill(kUnknown);
        return a;
    }
    static std::int32_t outcome(const TResult<PickOutcome>& o) {
        if (!o) return kFailed;
        if (o->pass_through) return kPassed;
        return o->chosen.size() == 1 ? std::int32_t(o->chosen[0]) : kFailed;
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    const StepBranch& b_;
    value::ResolvedKey key_;
    std::shared_ptr<const graph::VertexColumn> column_;
    std::array<std::int32_t, 256> bytes_ = filled();
    absl::flat_hash_map<std::int32_t, std::int32_t> integers_;
    absl::flat_hash_map<std::uint64_t, std::int32_t> floats_;
    std::vector<std::int32_t> codes_;
    std::int32_t missing_ = kUnknown;
    std::optional<Traverser> dummy_;
    std::vector<std::uint64_t> counts_;
};

}  // namespace marrowvine::traversal::physical
