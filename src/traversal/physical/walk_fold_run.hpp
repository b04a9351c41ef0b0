// What the walk folds' runs share beyond their plan: how far ahead they fetch, the plain run's
// checks they make, and small readers of slots, entries and values.
#pragma once

#include <algorithm>
#include <functional>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numeric>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include <tsl/ordered_map.h>

#include "base/prefetch.hpp"
#include "base/saturating.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/bulk.hpp"
#include "traversal/physical/bulk_walk.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/end_order.hpp"
#include "traversal/physical/exist_verdicts.hpp"
#include "traversal/physical/folded_count.hpp"
#include "traversal/physical/labelled_math.hpp"
#include "traversal/physical/option_picks.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/project_select.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/physical/sack_fold.hpp"
#include "traversal/physical/unrolled_repeat.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/filter/has_value.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/filter/value_predicates.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_key_value.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/map_steps/step_loops.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"
#include "traversal/step/support/column_held.hpp"
#include "value/compare.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"
#include "value/key_table.hpp"
#include "value/operator/operator.hpp"

#include "traversal/physical/walk_fold_plan.hpp"

namespace marrowvine::traversal::step::navigation {
namespace walk_fold_run {

using namespace walk_fold_plan;

// Of internal linkage in each file that includes them, as they were while the folds shared one
// file (walk_folder.hpp says why).
namespace {

using graph::TraversalGraph;

// How far ahead of the slot it works on a pass fetches a slot, and what the
// slot points to (edge arrays, property maps) once the slot has arrived.
constexpr std::size_t kSlotAhead = 16;
constexpr std::size_t kArrayAhead = 8;
// How many floats a fold that takes them in blocks is handed at a time.
constexpr std::size_t kFloatBlock = 256;
// How far ahead of the start a fold counts straight from its arrays that start's ends' values
// are asked for: once its arrays (asked kArrayAhead ahead) have come in.
constexpr std::size_t kEndsAhead = 4;
// How many entries ahead of the one it tests an existence test asks for an end's tag.
constexpr std::size_t kTagAhead = 8;
// An existence pass over at least this share of the vertex slots reads edge label presence.
constexpr std::uint32_t kPresenceShare = 16;
// A pass over at least this share of a key's column may read the whole column once first.
constexpr std::uint32_t kColumnShare = 16;
// How many slots a pass works on between two deadline samples.
constexpr std::size_t kSampleEvery = 4096;
// How many ends a walk whose ends its tail takes as it goes gathers before handing them on:
// few enough to stay in the nearest caches between the walk and the tail.
constexpr std::size_t kEndsAtOnce = 4096;

// A plain text's stored bytes, as the sets of texts kept by their bytes look them up.
inline absl::string_view text_bytes(const value::ElementProperty& v) {
    const std::string_view bytes = v.str().view();
    return absl::string_view(bytes.data(), bytes.size());
}

// The plain run's checks on a step's whole output.
inline bool within_limits(TraverserContext& ctx, std::uint64_t length) {
    return length <= ctx.options.max_traversers && executor::memory_check(ctx, length).has_value();
}

// The sum() a fold() and the sum(Scope.local) right after it stand for.
inline const GraphStep& summing_step() {
    static const GraphStep sum = step_reduce::reduce_step(step_reduce::Reduction::Sum);
    return sum;
}

// A folding barrier's answer (one traverser or none) as a fold's output, at the root of a
// path of its own; false where the plain run's checks on it fail.
inline bool finish_fold(TraverserContext& ctx, BarrierFold& barrier, std::vector<Traverser>& out) {
    auto answer = barrier.finish(ctx);
    if (!answer || answer->size() > 1 || !within_limits(ctx, answer->size())) return false;
    for (Traverser& t : *answer) {
        t.path = PathRef::none();
        if (!executor::root_path(ctx, t)) return false;
    }
    out = std::move(*answer);
    return true;
}

// The ends of a walk followed by label filters alone that pass them all, handed to `visit`
// end by end, newest first, until it answers true: the entries' label tags and the ends'
// vertex tags answer, and nothing is copied. With `to`, only the ends in that slot count.
// True when `visit` stopped the pass, false when every end was seen; none where the plain
// run's checks on the walk's whole length would fail or the deadline passed, as
// Folder::exists() decides.
template <class Visit>
std::optional<bool> labelled_ends(TraverserContext& ctx, const TraversalGraph& g, const Traverser& t,
                                  std::span<const Stage> stages, StepsAt at, std::optional<std::uint32_t> to,
                                  Visit&& visit) {
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v || !g.is_live(v->handle)) return std::nullopt;
    const VertexWalkStep& w = at.walk(stages[0]);
    EdgeLabelTest test(g, w);
    if (test.none()) return false;
    const AdjRange outs = w.walk() != Walk::In ? g.out_edges_at(v->handle.index) : AdjRange();
    const AdjRange ins = w.walk() != Walk::Out ? g.in_edges_at(v->handle.index) : AdjRange();
    if (!within_limits(ctx, std::uint64_t{outs.size()} + ins.size())) return std::nullopt;
    absl::InlinedVector<VertexLabelTest, 2> wanted;
    for (std::size_t s = 1; s < stages.size(); ++s) wanted.emplace_back(g, at.filter(stages[s]));
    const auto passes = [&](std::uint32_t slot) {
        for (VertexLabelTest& x : wanted) {
            if (!x.pass(slot)) return false;
        }
        return true;
    };
    std::uint64_t read = 0;
    const auto& slots = g.slots();
    for (const AdjRange& range : {outs, ins}) {
        // The ends' tags lie anywhere in the tag array: each is asked for a few entries
        // before it is tested, so the waits overlap up to the first end that passes.
        // Without end tests no tag is read.
        const bool tags = !wanted.empty();
        for (std::size_t k = 0; tags && k < range.size() && k < kTagAhead; ++k) slots.prefetch_vertex_tag(range[k].other);
        for (std::size_t k = 0; k < range.size(); ++k) {
            if (tags && k + kTagAhead < range.size()) slots.prefetch_vertex_tag(range[k + kTagAhead].other);
            const graph::AdjEntry& e = range[k];
            if (++read % kSampleEvery == 0 && !executor::sample_many(ctx, kSampleEvery)) return std::nullopt;
            if ((!to || e.other == *to) && (test.all() || test.pass(e)) && passes(e.other) && visit(e.other)) {
                if (!executor::sample_many(ctx, read % kSampleEvery)) return std::nullopt;
                return true;
            }
        }
    }
    if (!executor::sample_many(ctx, read % kSampleEvery)) return std::nullopt;
    return false;
}

// walk_exists() for a walk followed by label filters alone: up to the first end that passes.
inline std::optional<bool> labelled_exists(TraverserContext& ctx, const TraversalGraph& g, const Traverser& t,
                                           std::span<const Stage> stages, StepsAt at,
                                           std::optional<std::uint32_t> to = std::nullopt) {
    return labelled_ends(ctx, g, t, stages, at, to, [](std::uint32_t) { return true; });
}

// The ends a walk along every entry of the arrays `outs` and `ins` name makes from `slot`, by
// the kept degrees; none on the vacant mark, which no live vertex has: no walk reaches such a
// slot, and a fold declines on it as a fault rather than count it.
inline std::optional<std::uint64_t> degree_of(const graph::VertexDegrees& degrees, std::uint32_t slot, bool outs, bool ins) {
    const std::uint32_t out = outs ? degrees.out[slot] : 0;
    const std::uint32_t in = ins ? degrees.in[slot] : 0;
    if (out == graph::VertexDegrees::kVacant || in == graph::VertexDegrees::kVacant) return std::nullopt;
    return std::uint64_t{out} + in;
}

// Asks for what a column holds of a slot: its kind, and its value wherever it lies.
// `mixed`: the column holds more than small integers, so the kinds are read too. Inlined: out
// of line, the call stood in its loops' way (a walk's values read 10% slower).
[[gnu::always_inline]] inline void prefetch_held(const graph::VertexColumn& column, std::uint32_t slot, bool mixed) {
    base::prefetch(column.value_address(slot));
    if (!mixed) return;
    base::prefetch(&column.kinds[slot]);
    if (!column.floats.empty()) base::prefetch(&column.floats[slot]);
    if (!column.codes.empty()) base::prefetch(&column.codes[slot]);
}

// For a column of several kinds, read slot by slot along `slots` from the `i`th: the kinds of
// the slots twice the distance ahead, then for the slots at the distance the one array their
// kind names, so that a float or a text costs no read of the integers.
inline void prefetch_by_kind(const graph::VertexColumn& column, std::span<const std::uint32_t> slots, std::size_t i) {
    const std::size_t n = slots.size();
    if (i + 2 * kSlotAhead < n) base::prefetch(&column.kinds[slots[i + 2 * kSlotAhead]]);
    if (i + kSlotAhead >= n) return;
    const std::uint32_t slot = slots[i + kSlotAhead];
    switch (column.kinds[slot]) {
        case graph::VertexColumn::kSmallInt: base::prefetch(column.value_address(slot)); break;
        case graph::VertexColumn::kFloat: base::prefetch(&column.floats[slot]); break;
        case graph::VertexColumn::kText: base::prefetch(&column.codes[slot]); break;
        default: break;
    }
}

// A filter run on one vertex: none when it fails or keeps other than all or nothing.
inline std::optional<bool> vertex_through_filter(TraverserContext& ctx, const TraversalGraph& g, const GraphStepFilter& f,
                                                 std::uint32_t slot) {
    const Traverser probe(TraverserValue::vertex(g.vertex_handle_at(slot)), PathRef::none(), 1, ctx.initial_sack);
    auto kept = f.surviving_bulk(ctx, probe);
    if (!kept || *kept > 1) return std::nullopt;
    return *kept == 1;
}

// Asks for the lines holding the `lead` newest entries of `range`, at most its first four.
inline void fetch_leading(AdjRange range, std::uint64_t lead) {
    if (range.empty()) return;
    constexpr std::size_t kPerLine = 64 / sizeof(graph::AdjEntry);
    const std::size_t last = std::size_t(std::min<std::uint64_t>({lead, range.size(), 4 * kPerLine})) - 1;
    // Entries run oldest first in memory: from the last one read up to the newest's last byte.
    const char* low = reinterpret_cast<const char*>(&range[last]);
    const char* high = reinterpret_cast<const char*>(&range[0]) + sizeof(graph::AdjEntry) - 1;
    for (const char* p = low; p < high; p += 64) base::prefetch(p);
    base::prefetch(high);
}

// A float as dedup() tells floats apart, by its bits with every NaN one value and -0.0 the
// same as 0.0.
inline std::uint64_t distinct_float_bits(double f) {
    return f == 0 ? 0 : f != f ? ~std::uint64_t{0} : std::bit_cast<std::uint64_t>(f);
}

// The distinct values of a key over vertex slots, read from the key's column, as dedup() tells
// values apart: a small integer and a float of equal value are distinct, NaN equals NaN and
// -0.0 equals 0.0, and a text is its code (the column keeps each distinct text once).
class DistinctColumnValues {
 public:
    explicit DistinctColumnValues(const graph::VertexColumn& column)
        : column_(column), texts_(column.texts.size(), false) {}

    // Whether the slot's value is new (it is then held); false for one held already and for a
    // slot without the key; none for a value the column does not hold.
    std::optional<bool> insert(std::uint32_t slot) {
        if (const std::int32_t v = column_.value_at(slot); v != graph::VertexColumn::kNotHeld) {
            return integers_.insert(v).second;
        }
        switch (column_.kinds[slot]) {
            case graph::VertexColumn::kAbsent: return false;
            case graph::VertexColumn::kFloat: return floats_.insert(distinct_float_bits(column_.float_at(slot))).second;
            case graph::VertexColumn::kText: {
                auto seen = texts_[column_.codes[slot]];
                if (seen) return false;
                seen = true;
                return true;
            }
            default: return std::nullopt;
        }
    }
    // Whether the slot adds no new value: its value is held already, or it has none; none for a
    // value the column does not hold.
    std::optional<bool> holds(std::uint32_t slot) const {
        if (const std::int32_t v = column_.value_at(slot); v != graph::VertexColumn::kNotHeld) {
            return integers_.contains(v);
        }
        switch (column_.kinds[slot]) {
            case graph::VertexColumn::kAbsent: return true;
            case graph::VertexColumn::kFloat: return floats_.contains(distinct_float_bits(column_.float_at(slot)));
            case graph::VertexColumn::kText: return bool(texts_[column_.codes[slot]]);
            default: return std::nullopt;
        }
    }

 private:
    const graph::VertexColumn& column_;
    absl::flat_hash_set<std::int32_t> integers_;
    absl::flat_hash_set<std::uint64_t> floats_;
    std::vector<bool> texts_;
};

// Counts by key in the order the keys are first met, as the plain group_count() makes them,
// with a label's place found once by its text (two label numbers may share one).
struct FirstMetCounts {
    using Counts = tsl::ordered_map<TraverserValue, std::uint64_t, traversal::TraverserValueHash, traversal::TraverserValueEq>;
    Counts counts;
    absl::flat_hash_map<std::string_view, std::size_t> by_text;

    std::size_t label_place(std::string_view text) {
        auto found = by_text.find(text);
        if (found == by_text.end()) {
            const auto [it, fresh] = counts.try_emplace(TraverserValue::computed_string(text), 0);
            found = by_text.emplace(text, std::size_t(it - counts.begin())).first;
        }
        return found->second;
    }
    // False where the count would pass the largest integer.
    bool add(std::size_t at, std::uint64_t b) {
        constexpr std::uint64_t kMost = 9223372036854775807ull;
        std::uint64_t& c = (counts.begin() + std::ptrdiff_t(at)).value();
        if (b > kMost - c) return false;
        c += b;
        return true;
    }
    void write(value::StreamMap& out) const {
        for (const auto& [k, c] : counts) {
            out.insert(k, TraverserValue::computed(value::ElementProperty::integer(std::int64_t(c))));
        }
    }
};

// The lazy barrier's merge of a batch of vertices where the plain run makes it: equal vertices
// of one sack become the first of them, its bulk their sum. The barrier's own test says whether
// it merges, and the merge gives up where the plain one does; its deadline samples are taken as
// the plain merge takes them.
struct LazyMerge {
    // Where anything merged: the places kept, in order, and their bulks; else both empty.
    std::vector<std::uint32_t> firsts;
    std::vector<std::uint64_t> bulks;

    // Over the `n` places of a batch, place i the vertex in slot_of(i) of bulk bulk_of(i) and
    // sack sack_of(i); false where the fold must give up (the deadline, or a bulk past 2^64,
    // which fails the plain merge but in a loop's body, where it leaves the batch as it was).
    template <class SlotOf, class BulkOf, class SackOf>
    bool run(TraverserContext& ctx, const TraversalGraph& g, const step_barrier::StepLazyBarrier& barrier,
             std::size_t n, bool in_loop, SlotOf&& slot_of, BulkOf&& bulk_of, SackOf&& sack_of) {
        if (!step_barrier::StepLazyBarrier::may_merge(ctx) || n < 2) return true;
        if (n >= step_barrier::StepLazyBarrier::kSampleSize) {
            std::vector<Traverser> probes;
            probes.reserve(step_barrier::StepLazyBarrier::kSampleSize);
            for (std::size_t i = 0; i < step_barrier::StepLazyBarrier::kSampleSize; ++i) {
                probes.emplace_back(TraverserValue::vertex(g.vertex_handle_at(slot_of(i))), PathRef::none(), bulk_of(i),
                                    sack_of(i));
            }
            if (!barrier.merge_pays(ctx, probes)) return true;
        }
        const auto sample = [&](std::uint64_t k) { return executor::sample_many(ctx, k).has_value(); };
        const auto keep_all = [&](std::size_t i) {
            firsts.clear();
            bulks.clear();
            return sample(i);
        };
        absl::flat_hash_map<std::uint64_t, std::uint32_t> first_of;
        first_of.reserve(std::min(n, bulk::kLazyLook));
        firsts.reserve(n);
        bulks.reserve(n);
        std::uint64_t merged = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == bulk::kLazyLook && merged < bulk::kLazyMinMerged) return keep_all(i);
            const std::uint64_t key = std::uint64_t(sack_of(i).index) << 32 | slot_of(i);
            const auto [it, fresh] = first_of.try_emplace(key, std::uint32_t(firsts.size()));
            if (fresh) {
                firsts.push_back(std::uint32_t(i));
                bulks.push_back(bulk_of(i));
                continue;
            }
            // A bulk past 2^64: in a loop's body the plain merge leaves the batch
            // unmerged (the loop's own merge reports it); elsewhere it fails, and
            // the plain run meets that failure.
            if (__builtin_add_overflow(bulks[it->second], bulk_of(i), &bulks[it->second])) {
                return in_loop && keep_all(i);
            }
            ++merged;
        }
        if (merged == 0) return keep_all(n);
        return sample(n);
    }
};

// The is() steps a values() tail's values (or a child's counts) pass before the tail reads
// them, each testing the value alone: a value is kept where each keeps it, asked in the steps'
// order, so that a test is asked only of what the steps before it kept, as in the plain run.
// After properties(keys) with no value() the tests are has_value(P) steps, each asked of the
// property's stored value as it asks it.
struct ValueTests {
    absl::InlinedVector<const step::filter::StepValuePredicate*, 2> steps;
    absl::InlinedVector<const step::filter::StepHasValueP*, 1> has_values;

    ValueTests(const StepsAt& at, const StretchPlan& plan) {
        for (std::uint32_t k = 0; k < plan.tests; ++k) {
            const GraphStepFilter& f = at[plan.tested - 1 + k].filter();
            if (plan.property_tests) {
                has_values.push_back(&dynamic_cast<const step::filter::StepHasValueP&>(f));
            } else {
                steps.push_back(&dynamic_cast<const step::filter::StepValuePredicate&>(f));
            }
        }
    }
    bool empty() const { return steps.empty() && has_values.empty(); }
    TResult<bool> test_stored(TraverserContext& ctx, const value::ElementProperty& v) const {
        // Out of line: the is() tests' loop stays as small where it is inlined into a count.
        if (!has_values.empty()) [[unlikely]] return test_has_values(ctx, v);
        for (const auto* is : steps) {
            auto kept = is->test_stored(ctx, v);
            if (!kept || !*kept) return kept;
        }
        return true;
    }
    [[gnu::noinline]] TResult<bool> test_has_values(TraverserContext& ctx, const value::ElementProperty& v) const {
        for (const auto* has : has_values) {
            auto kept = has->test_stored(ctx, v);
            if (!kept || !*kept) return kept;
        }
        return true;
    }
};

// `outcome` as the fused count `count`, which the count() after a fold takes; false where the
// plain run's checks on it fail.
inline bool fuse_count(TraverserContext& ctx, std::uint64_t count, executor::StreamOutcome& outcome) {
    auto fused = executor::fused(ctx, count, true);
    if (!fused) return false;
    outcome.batch = std::move(fused->batch);
    outcome.fused = true;
    outcome.fused_count = count;
    return true;
}

// How many of the `covered` steps from `head` on the run counts as its steps (profile rows,
// error places): a by() or other modulator is its step's, not one of its own.
inline std::size_t steps_counted(std::span<const GraphStep> list, std::size_t head, std::size_t covered) {
    const auto from = list.begin() + std::ptrdiff_t(head);
    return covered - std::size_t(std::count_if(from, from + std::ptrdiff_t(covered),
                                               [](const GraphStep& s) { return s.is(StepKind::Modulator); }));
}

// Each entry of the arrays the walk `w` takes from `slot` that its label test lets through,
// handed to `visit` in the order the walk meets them.
template <class Visit>
void each_walked_entry(const TraversalGraph& g, const VertexWalkStep& w, EdgeLabelTest& test, std::uint32_t slot,
                       Visit&& visit) {
    if (test.none()) return;
    const bool every = test.all();  // a test of no labels is not asked
    const auto each = [&](AdjRange range) {
        for (const graph::AdjEntry& e : range) {
            if (every || test.pass(e)) visit(e);
        }
    };
    if (w.walk() != Walk::In) each(g.out_edges_at(slot));
    if (w.walk() != Walk::Out) each(g.in_edges_at(slot));
}

}  // namespace
}  // namespace walk_fold_run
}  // namespace marrowvine::traversal::step::navigation
