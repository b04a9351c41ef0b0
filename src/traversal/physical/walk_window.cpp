#include "traversal/physical/walk_window.hpp"

#include <algorithm>
#include <string_view>

#include "base/prefetch.hpp"
#include "base/saturating.hpp"
#include "graph/edge_label_degrees.hpp"
#include "graph/vertex_degrees.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::physical {

namespace {

using step::navigation::EdgeLabelTest;
using step::navigation::VertexWalkStep;
using step::navigation::Walk;

// How far ahead of the slot it works on the walk fetches a slot, and its entries once it is in.
constexpr std::size_t kSlotAhead = 16;
constexpr std::size_t kArrayAhead = 8;

// The plain run's checks on the walk's whole output.
bool fits(const TraverserContext& ctx, std::uint64_t length) {
    return length <= ctx.options.max_traversers && executor::memory_check(ctx, length).has_value();
}

}  // namespace

EndCounts::EndCounts(const graph::TraversalGraph& g, const VertexWalkStep& w, EdgeLabelTest& test)
    : g_(g), test_(test), outs_(w.walk() != Walk::In), ins_(w.walk() != Walk::Out) {
    if (test.all()) {
        degrees_ = g.vertex_degrees();
        if (degrees_ && degrees_->size() != g.vertex_slot_count()) degrees_.reset();
    } else if (!test.none()) {
        label_degrees_ = g.edge_label_degrees();
        if (label_degrees_ && !test.take_counts(*label_degrees_)) label_degrees_.reset();
    }
}

EndCounts::~EndCounts() = default;

void EndCounts::fetch(std::uint32_t slot) const {
    if (degrees_) {
        if (slot >= degrees_->size()) return;
        if (outs_) base::prefetch(&degrees_->out[slot]);
        if (ins_) base::prefetch(&degrees_->in[slot]);
        return;
    }
    if (label_degrees_) {
        const std::size_t row = std::size_t{slot} * label_degrees_->width;
        if (outs_) base::prefetch(&label_degrees_->out[row]);
        if (ins_) base::prefetch(&label_degrees_->in[row]);
        return;
    }
    g_.slots().prefetch_vertex_slot(slot);
}

std::uint64_t EndCounts::at(std::uint32_t slot) {
    if (degrees_) {
        const std::uint32_t out = outs_ ? degrees_->out[slot] : 0;
        const std::uint32_t in = ins_ ? degrees_->in[slot] : 0;
        if (out == graph::VertexDegrees::kVacant || in == graph::VertexDegrees::kVacant) return kVacant;
        return std::uint64_t{out} + in;
    }
    return test_.passing_at(slot, outs_, ins_);
}

std::optional<std::uint64_t> EndCounts::longest() const {
    if (const auto d = degrees_ ? degrees_ : g_.made_vertex_degrees()) return d->longest.of(outs_, ins_);
    return std::nullopt;
}

std::uint64_t every_vertex_ends(const graph::TraversalGraph& g, const VertexWalkStep& w) {
    const std::uint64_t directions = w.walk() == Walk::Both ? 2 : 1;
    const auto& labels = *w.labels();
    if (!labels) return g.edge_count() * directions;
    // A label named twice passes its edges once.
    std::vector<std::string_view> seen;
    std::uint64_t n = 0;
    for (const std::string& label : *labels) {
        if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
        seen.push_back(label);
        n += g.statistics().edge_label_count(label);
    }
    return n * directions;
}

std::optional<SlotWindow> slot_window(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier)) return std::nullopt;
    const GraphStepFlatBarrier& f = step.flat_barrier();
    if (const auto* limit = dynamic_cast<const step_slicing::StepLimit*>(&f)) return SlotWindow{0, limit->limit()};
    if (const auto* skip = dynamic_cast<const step_slicing::StepSkip*>(&f)) return SlotWindow{skip->count()};
    if (const auto* tail = dynamic_cast<const step_slicing::StepTail*>(&f)) {
        return SlotWindow{0, tail->count(), true};
    }
    const auto* range = dynamic_cast<const step_slicing::StepRange*>(&f);
    if (!range || range->low() < 0 || range->high() < -1 || (range->high() != -1 && range->high() < range->low())) {
        return std::nullopt;
    }
    const auto low = std::uint64_t(range->low());
    return SlotWindow{low, range->high() == -1 ? UINT64_MAX : std::uint64_t(range->high()) - low};
}

bool window_stage(const GraphStep& step) {
    const auto window = slot_window(step);
    return window && (window->from_end || base::sat_add(window->skip, window->keep) >= kStreamedEnds);
}

std::optional<SlotWindow> then(const SlotWindow& first, const SlotWindow& second) {
    if (first.from_end || second.from_end) return std::nullopt;
    // What the first keeps past the second's skip, and the second keeps of that.
    const std::uint64_t rest = first.keep == UINT64_MAX ? UINT64_MAX
                               : first.keep > second.skip ? first.keep - second.skip
                                                          : 0;
    return SlotWindow{base::sat_add(first.skip, second.skip), std::min(rest, second.keep)};
}

void cut_slots(const SlotWindow& window, std::vector<std::uint32_t>& slots, std::vector<std::uint64_t>& bulks) {
    const auto bulk_at = [&](std::size_t i) { return bulks.empty() ? 1 : bulks[i]; };
    std::uint64_t skip = window.skip;
    if (window.from_end) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < slots.size(); ++i) total = base::sat_add(total, bulk_at(i));
        skip = total > window.keep ? total - window.keep : 0;
    }
    const std::uint64_t end = base::sat_add(skip, window.keep);
    // Units before the slot at hand; the slots kept move to the front in order.
    std::uint64_t e = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < slots.size() && e < end; ++i) {
        const std::uint64_t l = base::sat_add(e, bulk_at(i));
        const std::uint64_t lo = std::max(e, skip), hi = std::min(l, end);
        if (lo < hi) {
            slots[kept] = slots[i];
            if (!bulks.empty()) bulks[kept] = hi - lo;
            ++kept;
        }
        e = l;
    }
    slots.resize(kept);
    if (!bulks.empty()) bulks.resize(kept);
}

std::optional<bool> walk_window(TraverserContext& ctx, const graph::TraversalGraph& g, const VertexWalkStep& w,
                                const SlotWindow& window, bool distinct, std::span<const std::uint32_t> slots,
                                std::span<const std::uint64_t> bulks, std::vector<std::uint32_t>& out,
                                std::vector<std::uint64_t>& out_bulks) {
    if (!w.yields_vertices()) return std::nullopt;
    EdgeLabelTest test(g, w);
    if (test.none()) return std::nullopt;
    out.clear();
    out_bulks.clear();
    const bool outs = w.walk() != Walk::In;
    const bool ins = w.walk() != Walk::Out;
    const std::size_t n = slots.size();
    const auto bulk_at = [&](std::size_t i) -> std::uint64_t { return bulks.empty() ? 1 : bulks[i]; };
    EndCounts counts(g, w, test);
    // The walk's outputs (traversers) so far, counted or made, and the deadline samples owed.
    std::uint64_t counted = 0;
    std::uint64_t unsampled = 0;
    // Where the walk starts making ends, the units before that slot, and the window's units.
    std::size_t from = 0;
    std::uint64_t before = 0;
    std::uint64_t skip = window.skip;
    // Whether the walk's whole output is known to fit, so that it may stop at the window's end.
    bool whole_fits = false;
    if (window.from_end) {
        // The whole output counted from the last slot back: the window starts in the slot where
        // the units after it first reach the tail's count.
        std::uint64_t units = 0;
        // The units of the slot the window starts in, and of those after it.
        std::uint64_t here = 0, after = 0;
        bool found = false;
        for (std::size_t i = n; i-- > 0;) {
            if (i >= kSlotAhead) counts.fetch(slots[i - kSlotAhead]);
            const auto ends = counts.at(slots[i]);
            std::uint64_t weighted = 0;
            if (ends == EndCounts::kVacant || __builtin_mul_overflow(ends, bulk_at(i), &weighted) ||
                __builtin_add_overflow(units, weighted, &units)) {
                return false;
            }
            counted += ends;
            if (!found && units >= window.keep) {
                found = true;
                from = i;
                here = weighted;
                after = units - weighted;
            }
        }
        // Short of the tail's count, the window is the whole output.
        before = found ? units - after - here : 0;
        skip = units > window.keep ? units - window.keep : 0;
        if (!fits(ctx, counted)) return false;
        unsampled = n + counted;
        counted = 0;
        whole_fits = true;
        if (window.keep == 0) return executor::sample_many(ctx, unsampled).has_value();
    } else if (window.keep != UINT64_MAX) {
        // From distinct vertices the walk crosses each edge at most once a direction; from any,
        // it gives each at most the longest arrays' output.
        const auto longest = counts.longest();
        if ((distinct && fits(ctx, outs && ins ? base::sat_mul(g.edge_count(), 2) : g.edge_count())) ||
            (longest && fits(ctx, base::sat_mul(*longest, n)))) {
            whole_fits = true;
        } else {
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n) counts.fetch(slots[i + kSlotAhead]);
                const auto ends = counts.at(slots[i]);
                if (ends == EndCounts::kVacant) return false;
                total += ends;
            }
            if (!fits(ctx, total)) return false;
            unsampled += n;
            whole_fits = true;
        }
    }
    const std::uint64_t end = base::sat_add(skip, window.keep);
    // The slots wholly before the window are counted, not walked.
    for (; from < n; ++from) {
        if (from + kSlotAhead < n) counts.fetch(slots[from + kSlotAhead]);
        const auto ends = counts.at(slots[from]);
        std::uint64_t weighted = 0, reach = 0;
        if (ends == EndCounts::kVacant || __builtin_mul_overflow(ends, bulk_at(from), &weighted) ||
            __builtin_add_overflow(before, weighted, &reach)) {
            return false;
        }
        if (reach > skip) break;
        before = reach;
        counted += ends;
        unsampled += 1 + ends;
    }
    if (!whole_fits && !fits(ctx, counted)) return false;
    // From there the ends are made, each unit of the window kept, up to its end.
    std::uint64_t e = before;
    std::uint64_t made = 0;
    const auto take = [&](graph::AdjRange range, std::uint64_t b) {
        for (const graph::AdjEntry& entry : range) {
            if (e >= end) return;
            if (!test.all() && !test.pass(entry)) continue;
            ++made;
            const std::uint64_t l = base::sat_add(e, b);
            const std::uint64_t lo = std::max(e, skip), hi = std::min(l, end);
            e = l;
            if (lo >= hi) continue;
            out.push_back(entry.other);
            if (!bulks.empty()) out_bulks.push_back(hi - lo);
        }
    };
    const auto fetch = [](graph::AdjRange range) {
        if (!range.empty()) base::prefetch(&range[0]);
    };
    std::size_t walked = 0;
    for (std::size_t i = from; i < n && e < end; ++i) {
        if (i + kSlotAhead < n) g.slots().prefetch_vertex_slot(slots[i + kSlotAhead]);
        if (i + kArrayAhead < n) {
            if (outs) fetch(g.out_edges_at(slots[i + kArrayAhead]));
            if (ins) fetch(g.in_edges_at(slots[i + kArrayAhead]));
        }
        const std::uint64_t b = bulk_at(i);
        if (outs) take(g.out_edges_at(slots[i]), b);
        if (ins) take(g.in_edges_at(slots[i]), b);
        // As the plain walk's output grows, its limits are asked of it, and the deadline sampled.
        if (++walked == 4096) {
            counted += made;
            if (!whole_fits && !fits(ctx, counted)) return false;
            if (!executor::sample_many(ctx, unsampled + walked + made).has_value()) return false;
            unsampled = walked = made = 0;
        }
    }
    counted += made;
    if (!whole_fits && !fits(ctx, counted)) return false;
    return executor::sample_many(ctx, unsampled + walked + made).has_value();
}

std::optional<bool> scan_walk_tail(TraverserContext& ctx, const graph::TraversalGraph& g, const VertexWalkStep& w,
                                   std::uint64_t keep, std::vector<std::uint32_t>& out) {
    if (!w.yields_vertices() || ctx.graph.store() != &g) return std::nullopt;
    EdgeLabelTest test(g, w);
    if (test.none()) return std::nullopt;
    out.clear();
    const std::uint64_t whole = every_vertex_ends(g, w);
    if (!fits(ctx, whole)) return false;
    // The scan samples once a vertex; the walk once an input and once an output.
    const auto sampled = [&] { return executor::sample_many(ctx, 2 * g.vertex_count() + whole).has_value(); };
    if (keep == 0) return sampled();
    EndCounts counts(g, w, test);
    // From the last vertex back to the one whose ends reach the tail's count: the units before
    // it are the whole less those from it on.
    const std::uint32_t slots = g.vertex_slot_count();
    std::uint32_t from = slots;
    std::uint64_t after = 0;
    for (std::uint32_t i = slots; i-- > 0 && after < keep;) {
        if (!g.vertex_slot_occupied(i)) continue;
        const auto ends = counts.at(i);
        if (ends == EndCounts::kVacant) return false;
        after += ends;
        from = i;
    }
    // The counts disagreeing with the store's total would put the window elsewhere.
    if (after > whole) return false;
    const bool outs = w.walk() != Walk::In;
    const bool ins = w.walk() != Walk::Out;
    std::uint64_t drop = after > keep ? after - keep : 0;
    const auto take = [&](graph::AdjRange range) {
        for (const graph::AdjEntry& entry : range) {
            if (!test.all() && !test.pass(entry)) continue;
            if (drop > 0) {
                --drop;
                continue;
            }
            out.push_back(entry.other);
        }
    };
    for (std::uint32_t i = from; i < slots; ++i) {
        if (!g.vertex_slot_occupied(i)) continue;
        if (outs) take(g.out_edges_at(i));
        if (ins) take(g.in_edges_at(i));
    }
    if (out.size() != std::min(keep, after)) return false;
    return sampled();
}

std::optional<std::uint64_t> distinct_edge_ends(TraverserContext& ctx, const graph::TraversalGraph& g,
                                                const GraphStepInit& init, bool sources) {
    const auto& labels = init.labels();
    if (!labels || init.ids() || !init.property_filters().empty() || ctx.graph.store() != &g) return std::nullopt;
    const auto degrees = g.edge_label_degrees();
    if (!degrees || degrees->size() != g.vertex_slot_count()) return std::nullopt;
    // The scan finds each label's members in turn, a label listed twice twice over; its ends are
    // the same vertices either way.
    std::uint64_t edges = 0;
    std::vector<std::string_view> seen;
    std::vector<std::uint32_t> columns;
    for (const std::string& label : *labels) {
        edges += g.statistics().edge_label_count(label);
        if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
        seen.push_back(label);
        const auto number = g.label_number(label);
        if (!number) continue;  // no edge ever had it
        const auto column = degrees->column(*number);
        if (!column) return std::nullopt;
        if (std::find(columns.begin(), columns.end(), *column) == columns.end()) columns.push_back(*column);
    }
    if (!fits(ctx, edges)) return std::nullopt;
    const std::vector<std::uint32_t>& by_slot = sources ? degrees->out : degrees->in;
    const std::uint32_t width = degrees->width;
    const std::uint32_t slots = g.vertex_slot_count();
    std::uint64_t count = 0;
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        const std::uint32_t* row = by_slot.data() + std::size_t{slot} * width;
        std::uint32_t any = 0;
        for (const std::uint32_t c : columns) any |= row[c];
        count += any != 0;
    }
    // The scan and the end step each sample once an edge; the dedup() once a traverser it is handed.
    if (!executor::sample_many(ctx, 3 * edges).has_value() || !fits(ctx, count)) return std::nullopt;
    return count;
}

}  // namespace marrowvine::traversal::physical
