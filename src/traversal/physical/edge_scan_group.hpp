// The edge scan group: a level that starts with a scan of the store's edges (every edge, or the
// members of the listed labels), goes on through edge end filters alone (physical/
// edge_end_filter.hpp) and ends in a counting group (group_count(), or group() whose values are
// counts) keyed by the edge's label or by one key of one of its ends (out_v() or in_v() then
// values(k)). Each edge is read where it lies: its verdicts found from its ends, its key read from
// its label byte or from its end's column entry or map, and counted, with no traverser made for it.
// Where a filter keeps only edges whose one end carries one of a few labels, a scan of every edge
// finds its edges in those vertices' edge arrays instead of every edge slot. Each key goes into one
// map under the group's own key equality (so 1 and 1.0 stay two keys, as there), the label
// numbers, small integers and text codes met before only remembering where their key went, and
// the keys are handed out by the place in the scan's order each was first met at: as the plain
// group meets them, whatever order the edges were counted in.
//
// It answers only where the plain steps would: the scan's whole length passes the traverser
// limit and the memory check (every later batch is shorter), the deadline is sampled with the
// ticks of every edge each step looks at; it declines (and the steps run plainly from the scan)
// for a value test the end filter cannot tell, a key it does not read in place (a list, a
// boolean, a compressed text), a deadline met, and wherever the guard refuses.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/edge_end_filter.hpp"
#include "traversal/physical/end_keys.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::physical {

namespace edge_scan_group {

// The end key the group at `group` is keyed by, none where it is keyed by label; the outer none
// for any other key.
inline std::optional<std::optional<EndKeyShape>> group_key_of(const GraphStep& group) {
    const auto* g = group.barrier().as_group();
    const auto form = g->accepted_form();
    if (!form || *form != step_group::GroupForm::Counting) return std::nullopt;
    const By& key = g->key_by();
    if (key.as<By::Label>()) return std::optional<EndKeyShape>();
    const auto* child = key.as<By::Traversal>();
    if (!child || child->level.mutates || child->level.has_side_effects) return std::nullopt;
    const auto shape = end_key_shape(child->level);
    if (!shape) return std::nullopt;
    return std::optional(shape);
}

}  // namespace edge_scan_group

// The list place of the group the level `steps` runs into when it has this operator's shape: a
// scan of edges by no id and no property filter, edge end filters, then the group, none of them
// needing a path, with no count() right after the group (which a count answers without it).
inline std::optional<std::size_t> edge_scan_group_at(std::span<GraphStep> steps,
                                                      std::span<const PathRequirement> path_plan) {
    if (steps.empty() || !steps[0].is(StepKind::Init) || path_plan.size() < steps.size()) return std::nullopt;
    const GraphStepInit& init = steps[0].init();
    if (init.scan_kind() != ElementKind::Edge || init.ids() || !init.property_filters().empty() ||
        init.is_count_only() || init.is_group_count_by_label()) {
        return std::nullopt;
    }
    if (!path_plan[0].is_none()) return std::nullopt;
    std::size_t at = 1;
    for (; at < steps.size() && path_plan[at].is_none() && edge_end_filter_at(steps[at]); ++at) {
        if (at + 1 < steps.size() && steps[at + 1].is(StepKind::Modulator)) return std::nullopt;
    }
    if (at >= steps.size() || !path_plan[at].is_none()) return std::nullopt;
    const GraphStep& group = steps[at];
    if (!group.is(StepKind::Barrier) || !group.barrier().as_group() || group.has_effects()) return std::nullopt;
    if (!edge_scan_group::group_key_of(group)) return std::nullopt;
    const std::size_t after = step_after(steps, at);
    if (after < steps.size() && steps[after].is(StepKind::Count)) return std::nullopt;
    return at;
}

namespace edge_scan_group {

// The counts of the group by key under the group's key equality, each key placed where the scan
// first meets it: `at` is an edge's place in the scan's order, so that edges may be counted in
// another order (by the adjacency of the vertices an end filter keeps) and the keys still come
// out in the order, and as the values, the plain group meets them first.
class Counts {
 public:
    // The count of the key `make()` makes, met at `at`, remembered in `cache` at `place` (a label
    // number, a small integer, a text code: one key each).
    // `times` edges of one key at once.
    template <class Make>
    void add_cached(std::vector<std::uint32_t>& cache, std::size_t place, std::uint64_t at, const Make& make,
                    std::uint64_t times = 1) {
        if (cache.size() <= place) cache.resize(place + 1, 0);
        std::uint32_t& entry = cache[place];
        if (entry == 0) {
            add(make(), at, times);
            entry = last_ + 1;
            return;
        }
        met(entries_[entry - 1], at, times);
    }
    void add(TraverserValue key, std::uint64_t at, std::uint64_t times = 1) {
        const auto [it, fresh] = index_.try_emplace(key, std::uint32_t(entries_.size()));
        last_ = it->second;
        if (fresh) {
            entries_.push_back(Entry{std::move(key), times, at});
            return;
        }
        Entry& e = entries_[last_];
        // An equal key met earlier in the scan's order is the one the map keeps.
        if (at < e.first) e.key = std::move(key);
        met(e, at, times);
    }
    // The keys met so far.
    std::size_t size() const { return entries_.size(); }

    void into(value::StreamMap& out) {
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
        for (const Entry& e : entries_) {
            out.insert(e.key, TraverserValue::computed(value::ElementProperty::integer(std::int64_t(e.count))));
        }
    }
    // The same counts with the keys, and their order, of `order`: the same keys met in the scan's
    // order. False where `order` lacks one of them.
    bool into_ordered(Counts& order, value::StreamMap& out) const {
        if (order.size() != size()) return false;
        auto& placed = order.entries_;
        std::sort(placed.begin(), placed.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
        for (const Entry& e : placed) {
            const auto it = index_.find(e.key);
            if (it == index_.end()) return false;
            out.insert(e.key, TraverserValue::computed(value::ElementProperty::integer(std::int64_t(entries_[it->second].count))));
        }
        return true;
    }

 private:
    struct Entry {
        TraverserValue key;
        std::uint64_t count = 0;
        std::uint64_t first = 0;  // the earliest place it was met at
    };
    static void met(Entry& e, std::uint64_t at, std::uint64_t times) {
        e.count += times;
        if (at < e.first) e.first = at;
    }
    absl::flat_hash_map<TraverserValue, std::uint32_t, TraverserValueHash, TraverserValueEq> index_;
    std::vector<Entry> entries_;
    std::uint32_t last_ = 0;  // the entry add() last met
};

// The group's key of each edge read in place: its label's number, or what its end holds under
// the key.
class EdgeKeys {
 public:
    EdgeKeys(TraverserContext& ctx, const graph::TraversalGraph& g, const std::optional<EndKeyShape>& end,
             std::uint64_t reads)
        : g_(g) {
        if (!end) return;
        source_ = end->source;
        key_.emplace(g, end->values->keys()->front());
        // The end's column is the column key read's.
        if (allowed(ctx, Operator::ColumnKeyRead)) key_->take_column(reads);
    }
    bool by_label() const { return !key_; }

    enum Outcome : std::uint8_t { kNone, kCounted, kDeclined };
    // Counts the live edge of label number `label` from the vertex in slot `source` to the one in
    // `target`, met at `at`: kNone where the key yields nothing (no label, an end without the
    // key), kDeclined for a value not read here.
    // `times` such edges at once.
    Outcome count(std::uint32_t source, std::uint32_t target, std::uint32_t label, std::uint64_t at,
                  std::uint64_t times = 1) {
        if (!key_) {
            if (label == graph::kNoLabel) return kNone;
            counts_.add_cached(
                labels_, label, at, [&] { return TraverserValue::computed_string(g_.label_text(label)); }, times);
            return kCounted;
        }
        using step::support::HeldKey;
        // A live edge's end is its slot's live occupant: the column is read at the slot.
        const std::uint32_t v = source_ ? source : target;
        const graph::VertexColumn* column = key_->column();
        HeldKey h;
        if (column) h = step::support::column_held_at(*column, v);
        if (!column || (h.kind == HeldKey::kOther && !h.stored)) h = key_->read(g_.vertex_handle_at(v));
        held_ = h.kind != HeldKey::kMissing;
        switch (h.kind) {
            case HeldKey::kMissing: return kNone;
            case HeldKey::kInteger:
                if (h.integer >= 0 && h.integer < kSmall) {
                    counts_.add_cached(
                        small_, std::size_t(h.integer), at,
                        [&] { return TraverserValue::computed(value::ElementProperty::integer(h.integer)); }, times);
                } else {
                    counts_.add(TraverserValue::computed(value::ElementProperty::integer(h.integer)), at, times);
                }
                return kCounted;
            case HeldKey::kFloat:
                counts_.add(TraverserValue::computed(value::ElementProperty::floating(h.floating)), at, times);
                return kCounted;
            case HeldKey::kText:
                if (!h.stored->is_string()) return kDeclined;
                if (h.code >= 0) {
                    counts_.add_cached(
                        texts_, std::size_t(h.code), at, [&] { return TraverserValue::computed(*h.stored); }, times);
                } else {
                    counts_.add(TraverserValue::computed(*h.stored), at, times);
                }
                return kCounted;
            case HeldKey::kOther: break;
        }
        return kDeclined;
    }
    // Whether the end the last count() read held the key (the child's run then makes a reference).
    bool held() const { return held_; }

    // Asks for what count() of an edge between the vertices in slots `source` and `target` reads.
    void prefetch(std::uint32_t source, std::uint32_t target) const {
        if (!key_) return;
        const std::uint32_t end = source_ ? source : target;
        if (const graph::VertexColumn* column = key_->column()) {
            if (end < column->size()) step::support::prefetch_column_held(*column, end);
        } else {
            g_.prefetch_vertex_generation(end);
            g_.slots().prefetch_vertex_slot(end);
        }
    }

    void into(value::StreamMap& out) { counts_.into(out); }
    // The keys met so far.
    std::size_t size() const { return counts_.size(); }
    // These counts under the keys, in the order, that `order` met.
    bool into_ordered(EdgeKeys& order, value::StreamMap& out) const { return counts_.into_ordered(order.counts_, out); }
    // The end whose key is read: Out for the source.
    step::navigation::End end() const { return source_ ? step::navigation::End::Out : step::navigation::End::In; }

 private:
    static constexpr std::int64_t kSmall = 4096;
    const graph::TraversalGraph& g_;
    bool source_ = true;
    std::optional<step::support::StoredKey> key_;
    bool held_ = false;
    Counts counts_;
    std::vector<std::uint32_t> labels_;  // by label number
    std::vector<std::uint32_t> small_;   // by small integer
    std::vector<std::uint32_t> texts_;   // by the column's text code
};

// How many edges ahead what an edge's verdicts and key read is asked for, and how many edges are
// read between two deadline samples.
constexpr std::size_t kReadAhead = 16;
constexpr std::uint32_t kSampledEdges = 4096;

// An edge the scan finds: its slot's ends, its label number, how many times the scan meets it (a
// label listed twice is scanned twice) and its place in the scan's order.
struct FoundEdge {
    std::uint32_t source;
    std::uint32_t target;
    std::uint32_t label;
    std::uint32_t times;
    std::uint64_t at;
};

// The filter whose verdict keeps only edges whose `end` carries one of `labels`, if any: the
// edges are then found from those vertices' edge arrays (each edge is in one of its source's
// outgoing arrays and one of its target's incoming ones) rather than from every edge slot.
struct DrivingEnd {
    step::navigation::End end = step::navigation::End::Out;
    const LabelList* labels = nullptr;
};
inline std::optional<DrivingEnd> driving_end(std::span<const std::unique_ptr<EdgeEndTests>> tests) {
    using step::navigation::End;
    for (const auto& t : tests) {
        for (const End end : {End::Out, End::In}) {
            if (const LabelList* labels = t->end_labels(end)) return DrivingEnd{end, labels};
        }
    }
    return std::nullopt;
}

}  // namespace edge_scan_group

// The level's scan, filters and group (at `sink`; the loop goes on at `after`) run edge by edge;
// none where it declines.
//
// Where the vertices of one end are fewer than the edges, the edges are counted a vertex's array
// at a time (each edge lies in one outgoing and one incoming array): a filter all of whose
// children take that end, and a key of that end, are asked once for the vertex rather than for
// each of its edges, and where nothing else is asked of an edge, a vertex's edges of a label are
// counted from its label degrees without its array. The counts are then the scan's in another
// order; the keys' order is the scan's where the places are known (an edge's slot in a scan of
// every edge, a listed label's first place for a key by label); otherwise the scan is run again in
// its own order, up to the place where every key counted has been met, to find their order.
inline std::optional<executor::SinkOutcome> run_edge_scan_group(TraverserContext& ctx, std::span<GraphStep> steps,
                                                                std::size_t sink, std::size_t after) {
    using edge_scan_group::EdgeKeys;
    using edge_scan_group::FoundEdge;
    using edge_scan_group::kReadAhead;
    using edge_scan_group::kSampledEdges;
    using End = step::navigation::End;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store || !allowed(ctx, Operator::EdgeScanGroup)) return std::nullopt;
    const graph::TraversalGraph& g = *store;
    const GraphStepInit& init = steps[0].init();
    const auto end_key = *edge_scan_group::group_key_of(steps[sink]);
    if (end_key && !end_key_allowed(ctx, steps[sink].barrier().as_group()->key_by().as<By::Traversal>()->level)) {
        return std::nullopt;
    }
    // The scan's length, which its batch would have: every edge, or each listed label's members in
    // turn. The filters' batches are no longer, so the limits the scan's passes they pass too.
    std::uint64_t scanned = 0;
    if (init.labels()) {
        for (const auto& label : *init.labels()) scanned += g.edges_by_label(label).size();
    } else {
        scanned = g.edge_count();
    }
    if (scanned > ctx.options.max_traversers || !executor::memory_check(ctx, scanned)) return std::nullopt;

    std::vector<std::unique_ptr<EdgeEndTests>> tests;
    std::vector<std::uint64_t> samples;  // each filter's per edge handed to it
    std::uint64_t all_samples = 0;
    for (std::size_t i = 1; i < sink; ++i) {
        samples.push_back(1 + tests.emplace_back(std::make_unique<EdgeEndTests>(ctx, g, steps[i].filter()))->samples());
        all_samples += samples.back();
    }
    EdgeKeys keys(ctx, g, end_key, scanned);
    bool declined = false;
    // The scan's sample of each edge; each filter's and the group's of each edge handed to it.
    std::uint64_t ticks = scanned;
    std::uint32_t unsampled = 0;
    const auto sampled = [&](std::uint32_t read) {
        if ((unsampled += read) < kSampledEdges) return true;
        unsampled = 0;
        if (!executor::sample_many(ctx, ticks)) return !(declined = true);
        ticks = 0;
        return true;
    };
    // The group's tick of a kept edge, and the child's (its steps, the end, the reference) for an end key.
    const auto kept_ticks = [&] { return 1 + (keys.by_label() ? 0 : keys.held() ? 4 : 3); };
    // The edge `e` through the filters into its key's count in `into`; false where the run ends
    // (declined, or `into` holds `enough` keys).
    const auto take = [&](const FoundEdge& e, EdgeKeys& into, std::size_t enough) {
        bool kept = true;
        for (std::size_t f = 0; f < tests.size() && kept; ++f) {
            ticks += samples[f];
            const auto verdict = tests[f]->verdict_between(e.source, e.target);
            if (!verdict) return !(declined = true);
            kept = *verdict;
        }
        if (kept) {
            if (into.count(e.source, e.target, e.label, e.at, e.times) == EdgeKeys::kDeclined) return !(declined = true);
            ticks += kept_ticks();
            if (into.size() >= enough) return false;
        }
        return sampled(1);
    };
    const auto found_at = [&](std::uint32_t slot, std::uint64_t at) {
        return FoundEdge{g.slots().source(slot), g.slots().target(slot), g.edge_label_number_at(slot), 1, at};
    };
    const auto fetch_between = [&](std::uint32_t source, std::uint32_t target) {
        for (const auto& t : tests) t->prefetch_between(source, target);
        keys.prefetch(source, target);
    };
    // The scan in its own order into `into`, up to `enough` keys; false where it declined.
    const auto in_order = [&](EdgeKeys& into, std::size_t enough) {
        if (!init.labels()) {
            const std::uint32_t n = g.edge_slot_count();
            for (std::uint32_t i = 0; i < n; ++i) {
                if (n - i > kReadAhead && g.edge_slot_occupied(i + kReadAhead)) {
                    fetch_between(g.slots().source(i + kReadAhead), g.slots().target(i + kReadAhead));
                }
                if (g.edge_slot_occupied(i) && !take(found_at(i, i), into, enough)) return !declined;
            }
            return true;
        }
        std::uint64_t at = 0;
        for (const auto& label : *init.labels()) {
            // The member's slot asked for twice as far ahead as what its verdicts and key read.
            const auto members = g.edges_by_label(label);
            auto slot_ahead = members.begin();
            auto read_ahead = members.begin();
            for (std::size_t k = 0; k < 2 * kReadAhead && slot_ahead != members.end(); ++k) {
                g.prefetch_edge_slot((*slot_ahead).index);
                ++slot_ahead;
                if (k >= kReadAhead) ++read_ahead;
            }
            for (auto it = members.begin(); it != members.end(); ++it) {
                if (slot_ahead != members.end()) g.prefetch_edge_slot((*slot_ahead++).index);
                if (read_ahead != members.end()) {
                    const std::uint32_t slot = (*read_ahead++).index;
                    fetch_between(g.slots().source(slot), g.slots().target(slot));
                }
                if (!take(found_at((*it).index, at++), into, enough)) return !declined;
            }
        }
        return true;
    };

    // The end whose vertices' arrays give the edges: one a filter limits to a few labels, else
    // the key's, else one a filter tests.
    const auto driving = edge_scan_group::driving_end(tests);
    End end = End::Out;
    if (driving) {
        end = driving->end;
    } else if (!keys.by_label()) {
        end = keys.end();
    } else {
        for (const auto& t : tests) {
            if (const auto one = t->single_end()) {
                end = *one;
                break;
            }
        }
    }
    std::uint64_t driven = 0;
    if (driving) {
        for (const auto& label : *driving->labels) driven += g.vertices_by_label(label).size();
    } else {
        driven = g.vertex_count();
    }
    const bool whole = !init.labels();
    bool placed = true;  // whether the counts' places are the scan's
    if (scanned > 0 && driven <= 4 * scanned) {
        const bool out = end == End::Out;
        // How many times the scan lists each label number, and its first place in the list.
        std::vector<std::uint32_t> times;
        std::vector<std::uint64_t> first;
        std::vector<std::uint32_t> listed;  // the numbers listed, each once
        if (!whole) {
            for (std::size_t i = 0; i < init.labels()->size(); ++i) {
                const auto number = g.label_number((*init.labels())[i]);
                if (!number || g.edges_by_label((*init.labels())[i]).empty()) continue;
                if (times.size() <= *number) {
                    times.resize(*number + 1, 0);
                    first.resize(*number + 1, 0);
                }
                if (times[*number]++ == 0) {
                    first[*number] = i;
                    listed.push_back(*number);
                }
            }
        }
        // The filters asked of the driving vertex alone, and the rest.
        std::vector<std::size_t> of_vertex, of_edge;
        for (std::size_t f = 0; f < tests.size(); ++f) {
            (tests[f]->single_end() == end ? of_vertex : of_edge).push_back(f);
        }
        // Counted from the label degrees where nothing but the vertex is asked.
        std::shared_ptr<const graph::EdgeLabelDegrees> degrees;
        std::vector<std::uint32_t> columns;  // by listed number
        if (!whole && of_edge.empty() && (keys.by_label() || keys.end() == end)) degrees = g.edge_label_degrees();
        if (degrees && degrees->size() >= g.vertex_slot_count()) {
            for (const std::uint32_t n : listed) {
                const auto column = degrees->column(n);
                if (!column) break;
                columns.push_back(*column);
            }
        }
        if (columns.size() != listed.size()) degrees.reset();
        placed = whole || keys.by_label();

        constexpr std::size_t kGathered = 64;
        std::array<FoundEdge, kGathered> gathered;
        std::size_t n = 0;
        const auto flush = [&] {
            for (std::size_t k = 0; k < n; ++k) {
                const FoundEdge& e = gathered[k];
                bool kept = true;
                for (std::size_t f = 0; f < of_edge.size() && kept; ++f) {
                    EdgeEndTests& t = *tests[of_edge[f]];
                    auto verdict = t.quick(t.quick_end() == End::Out ? e.source : e.target);
                    if (!verdict) verdict = t.verdict_between(e.source, e.target);
                    if (!verdict) return !(declined = true);
                    kept = *verdict;
                }
                if (!kept) continue;
                if (keys.count(e.source, e.target, e.label, e.at, e.times) == EdgeKeys::kDeclined) {
                    return !(declined = true);
                }
                ticks += std::uint64_t(e.times) * kept_ticks();
            }
            n = 0;
            return true;
        };
        // Whether `v` passes the filters asked of it alone; none where one declines.
        const auto vertex_passes = [&](std::uint32_t v) -> std::optional<bool> {
            for (const std::size_t f : of_vertex) {
                auto verdict = tests[f]->quick(v);
                if (!verdict) verdict = tests[f]->verdict_between(v, v);
                if (!verdict || !*verdict) return verdict;
            }
            return true;
        };
        // The live vertex in slot `v` and its edges of the scan; false where the run ends.
        const auto visit = [&](std::uint32_t v) {
            if (degrees) {
                const auto& by_slot = out ? degrees->out : degrees->in;
                const std::size_t row = std::size_t(v) * degrees->width;
                std::uint64_t total = 0;
                for (std::size_t l = 0; l < listed.size(); ++l) total += std::uint64_t(by_slot[row + columns[l]]) * times[listed[l]];
                if (total == 0) return sampled(1);
                ticks += total * all_samples;
                const auto pass = vertex_passes(v);
                if (!pass) return !(declined = true);
                if (!*pass) return sampled(1);
                if (keys.by_label()) {
                    for (std::size_t l = 0; l < listed.size(); ++l) {
                        const std::uint64_t d = std::uint64_t(by_slot[row + columns[l]]) * times[listed[l]];
                        if (d > 0) keys.count(v, v, listed[l], first[listed[l]], d);
                    }
                } else if (keys.count(v, v, graph::kNoLabel, 0, total) == EdgeKeys::kDeclined) {
                    return !(declined = true);
                }
                ticks += total * kept_ticks();
                return sampled(1);
            }
            const graph::AdjRange entries = out ? g.out_edges_at(v) : g.in_edges_at(v);
            if (entries.empty()) return sampled(1);
            ticks += entries.size() * all_samples;
            const auto pass = vertex_passes(v);
            if (!pass) return !(declined = true);
            if (!*pass) return sampled(1 + std::uint32_t(entries.size()));
            for (const graph::AdjEntry& a : entries) {
                const std::uint32_t label = g.entry_label(a);
                const std::uint32_t t = whole ? 1 : label < times.size() ? times[label] : 0;
                if (t == 0) continue;
                FoundEdge& e = gathered[n++];
                e = FoundEdge{out ? v : a.other, out ? a.other : v, label, t, whole ? a.edge : first[label]};
                for (const std::size_t f : of_edge) {
                    EdgeEndTests& t = *tests[f];
                    if (!t.prefetch_quick(t.quick_end() == End::Out ? e.source : e.target)) {
                        t.prefetch_between(e.source, e.target);
                    }
                }
                if (!keys.by_label() && keys.end() != end) keys.prefetch(e.source, e.target);
                if (n == kGathered && !flush()) return false;
            }
            return sampled(1 + std::uint32_t(entries.size()));
        };
        bool going = true;
        if (driving) {
            // A vertex of several listed labels is a member of each: its edges are taken once.
            std::vector<bool> seen(driving->labels->size() > 1 ? g.vertex_slot_count() : 0);
            for (const auto& label : *driving->labels) {
                // A member's slot (its arrays' heads) asked for twice as far ahead as its array's entries.
                const auto members = g.vertices_by_label(label);
                const auto array_of = [&](std::uint32_t v) -> const graph::AdjList& {
                    return out ? g.slots().out_list(v) : g.slots().in_list(v);
                };
                auto slot_ahead = members.begin();
                auto array_ahead = members.begin();
                for (std::size_t k = 0; k < 2 * kReadAhead && slot_ahead != members.end(); ++k, ++slot_ahead) {
                    g.slots().prefetch_vertex_slot((*slot_ahead).index);
                    if (k >= kReadAhead) ++array_ahead;
                }
                for (auto it = members.begin(); going && it != members.end(); ++it) {
                    if (slot_ahead != members.end()) g.slots().prefetch_vertex_slot((*slot_ahead++).index);
                    if (array_ahead != members.end() && !degrees) {
                        const graph::AdjRange entries = array_of((*array_ahead++).index).newest_first();
                        // Its first lines: most arrays are that short.
                        const auto* bytes = reinterpret_cast<const char*>(&*entries.end());
                        const std::size_t length = entries.size() * sizeof(graph::AdjEntry);
                        for (std::size_t b = 0; b < length && b < 4 * 64; b += 64) base::prefetch(bytes + b);
                    }
                    const std::uint32_t v = (*it).index;
                    if (!seen.empty()) {
                        if (seen[v]) continue;
                        seen[v] = true;
                    }
                    going = visit(v);
                }
                if (!going) break;
            }
        } else {
            const std::uint32_t slots = g.vertex_slot_count();
            for (std::uint32_t v = 0; going && v < slots; ++v) {
                if (g.slots().vertex_label_byte(v) != graph::kByteVacant) going = visit(v);
            }
        }
        if (!going || !flush()) return std::nullopt;
    } else if (!in_order(keys, SIZE_MAX)) {
        return std::nullopt;
    }
    if (declined || !executor::sample_many(ctx, ticks)) return std::nullopt;
    value::StreamMap map;
    if (placed) {
        keys.into(map);
    } else if (keys.size() > 0) {
        // The keys' order: the scan's own, up to the place where it has met every key counted.
        EdgeKeys order(ctx, g, end_key, scanned);
        if (!in_order(order, keys.size()) || declined || !keys.into_ordered(order, map)) return std::nullopt;
    }
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
    if (!executor::root_path(ctx, t)) return std::nullopt;
    executor::SinkOutcome outcome;
    outcome.end = after;
    outcome.steps_run = sink + 1;
    outcome.batch.push_back(std::move(t));
    return outcome;
}

}  // namespace marrowvine::traversal::physical
