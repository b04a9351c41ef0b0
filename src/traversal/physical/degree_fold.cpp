// Degree folds: counted runs answered from the vertex degrees.
//
// A scan of every vertex, one walk yielding vertices, then a counted walk or
// filter visits each edge's far end once per edge. Turned around, a vertex x is
// reached once per edge the first walk would cross into it, so
//   v().out().out().count()          = sum over x of in(x) * out(x)
//   v().out().has(...).count()       = sum over x passing the filter of in(x)
//   v().has_label("a").out().count() = sum over the members of "a" of out(x)
//   v().out("e").count()             = the number of edges labelled "e"
//   e().has_label("e").in_v().has_label("c").count()
//                                    = v().out("e").has_label("c").count()
//   v().out_e("e").has("w").count()  = the edges labelled "e", or none
// (an edge filter by one key, while no edge has ever had a property map: no
// walked edge holds the key, and a walked edge is live, so the filter cannot
// fail), each read from the vertex's own edge arrays, slot by slot, with no random
// access into the neighbours and no traverser. Edge label lists narrow the
// degrees; both() counts both arrays, which is what the walk yields. A walk to
// edges and the step to their far ends (out_e().in_v(), in_e().out_v()) count
// as the walk to vertices they equal.
//
// A fold only answers when the plain run would succeed: any limit the plain run
// would hit, an overflowing count, a failing filter or an expired deadline sends
// the run back to the plain path, which then meets the failure exactly where it
// would have. The folds belong to the count_pushdown rule: disabling that rule
// (or every rule) runs the plain count. The plan finds the shapes once
// (degree_fold_shape) and marks the streamed run; a run asks only whether it
// allows the fold.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "graph/vertex_degrees.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/kept_degree_lanes.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::executor {
namespace {

using graph::AdjRange;
using step::navigation::EdgeLabelTest;
using step::navigation::VertexWalkStep;
using step::navigation::Walk;

// How many vertex slots are read between two deadline samples.
constexpr std::uint32_t kSampleEvery = 4096;
// How far ahead a walk over label members fetches the edge-array headers it reads.
constexpr std::size_t kSlotAhead = 32;
// A scan over the slots that reads each vertex's property map fetches the map this many
// slots ahead, and the entry it expects the key in (read from the fetched map) this many.
constexpr std::uint32_t kMapAhead = 24;
constexpr std::uint32_t kEntryAhead = 12;
// A scan over the slots fetches each slot this many slots before it reads it (the map fetch
// above reads the slot too).
constexpr std::uint32_t kSlotScanAhead = 64;

// A scan that reads nothing past the slots themselves (the hardware fetches those in order).
struct NoFetch {
    void map(std::uint32_t) const {}
    void entry(std::uint32_t) const {}
};

// Finds one numbered key in the vertex property maps of a scan. Maps written the same way hold
// their keys in the same order, so the place the key had in the last map is tried first (one
// compare of key numbers, which are unique per key) and can be fetched before the map is read.
class KeyFinder {
 public:
    explicit KeyFinder(const value::ResolvedKey& key) : key_(key) {}

    // Whether the maps' entries carry the key's number, so a guess can be checked by it (a key
    // without one is looked up in each map the plain way).
    bool numbered() const { return key_.id() != value::kNoKeyId; }

    const value::ElementProperty* find(const value::PropertyMap& map) {
        if (numbered() && hint_ < map.size()) {
            const value::PropertyEntry& e = map.at(hint_);
            if (e.key_id == key_.id()) return &e.value;
        }
        const auto pos = map.position(key_);
        if (!pos) return nullptr;
        hint_ = *pos;
        const auto at = reinterpret_cast<std::uintptr_t>(&map.at(*pos));
        const auto base = reinterpret_cast<std::uintptr_t>(&map);
        apart_ = at < base || at >= base + sizeof(value::PropertyMap);
        return &map.at(*pos).value;
    }

    // Whether the last entry found lay apart from its map (a map of several entries), so
    // that fetching the map does not fetch the entry.
    bool apart() const { return apart_; }

    // The lines of the entry find() will try first: its key number and its value.
    void fetch_guess(const value::PropertyMap& map) const {
        if (hint_ >= map.size()) return;
        const value::PropertyEntry& e = map.at(hint_);
        base::prefetch(&e.key_id);
        base::prefetch(reinterpret_cast<const char*>(&e) + sizeof(value::PropertyEntry) - 1);
    }

 private:
    const value::ResolvedKey& key_;
    std::size_t hint_ = 0;
    bool apart_ = false;
};

// The edges of a vertex slot a walk in direction `w` crosses; a walk of every label reads
// the array sizes alone.
std::uint64_t degree(const graph::TraversalGraph& g, std::uint32_t slot, Walk w, EdgeLabelTest& test) {
    if (test.all()) {
        const auto& slots = g.slots();
        switch (w) {
            case Walk::Out: return slots.out_list(slot).size();
            case Walk::In: return slots.in_list(slot).size();
            case Walk::Both: return std::uint64_t{slots.out_list(slot).size()} + slots.in_list(slot).size();
        }
    }
    return test.passing_at(slot, w != Walk::In, w != Walk::Out);
}

Walk reversed(Walk w) {
    switch (w) {
        case Walk::Out: return Walk::In;
        case Walk::In: return Walk::Out;
        case Walk::Both: return Walk::Both;
    }
    return w;
}

const VertexWalkStep* vertex_walk(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    return step.flat_map().as_vertex_walk();
}

// A walk to edges and then the step to their far ends (out_e() then in_v(), in_e() then
// out_v()) reach what the walk to vertices of the same direction and labels reaches, once an
// edge: the edge walk, whose direction and labels are that walk's; else null.
const VertexWalkStep* walk_to_far_ends(const GraphStep& walk, const GraphStep& ends) {
    const VertexWalkStep* w = vertex_walk(walk);
    if (!w || w->yields_vertices() || w->walk() == Walk::Both || !ends.is(StepKind::FlatMap)) return nullptr;
    const auto* end = dynamic_cast<const step::navigation::EdgeEndStep*>(&ends.flat_map());
    if (!end) return nullptr;
    return end->end() == (w->walk() == Walk::Out ? step::navigation::End::In : step::navigation::End::Out) ? w
                                                                                                         : nullptr;
}

// The stages as the folds read them: each pair walk_to_far_ends() takes stands as one walk
// to vertices; `call` is the first stage of each.
struct FoldStage {
    const GraphStep* step;
    const VertexWalkStep* walk;  // its walk, for a walk or a pair; null for a scan or a filter
    std::size_t call;
    bool pair;
};

template <class StageAt>
std::vector<FoldStage> fold_stages(std::size_t n, StageAt stage_at) {
    std::vector<FoldStage> out;
    for (std::size_t i = 0; i < n; ++i) {
        const GraphStep& step = stage_at(i);
        if (i + 1 < n) {
            if (const VertexWalkStep* w = walk_to_far_ends(step, stage_at(i + 1))) {
                out.push_back({&step, w, i, true});
                ++i;
                continue;
            }
        }
        out.push_back({&step, vertex_walk(step), i, false});
    }
    return out;
}

using step::filter::edges_lack_key;
using step::filter::verdict_without_map;

// A walk to edges (not to their far ends) followed by a filter whose verdict on them
// verdict_without_map() knows.
bool edge_key_filter(const FoldStage& walk, const FoldStage& filter) {
    return walk.walk && !walk.pair && !walk.walk->yields_vertices() && filter.step->is(StepKind::Filter) &&
           verdict_without_map(filter.step->filter());
}

using kept_degree_lanes::add;

// The times a walk in direction `kBack` from a slot crosses an edge, from the kept degrees.
template <Walk kBack>
std::uint64_t kept_degree(const std::uint32_t* outs, const std::uint32_t* ins, std::uint32_t slot) {
    if constexpr (kBack == Walk::Out) return outs[slot];
    else if constexpr (kBack == Walk::In) return ins[slot];
    else return std::uint64_t{outs[slot]} + ins[slot];
}

// What two walks over the kept degrees make from slots [from, to): the vertices, what the first
// walk reaches (`reached`) and what the second makes from there (added to `total`); false on an
// overflow. Out of line so that its loop holds the two arrays in registers: inlined into the
// fold, the arrays lived on the stack across the deadline sample and were read again each slot.
template <Walk kBack, Walk kW>
[[gnu::noinline]] bool kept_two_walk_block(const std::uint32_t* outs, const std::uint32_t* ins, std::uint32_t from,
                                           std::uint32_t to, std::uint64_t& vertices, std::uint64_t& reached,
                                           std::uint64_t& total) {
    std::uint64_t n_vertices = 0;
    std::uint64_t sum = 0;
    std::uint64_t made = total;
    for (std::uint32_t i = from; i < to; ++i) {
        // A vacant slot carries the mark in both arrays.
        if (outs[i] == graph::VertexDegrees::kVacant) continue;
        ++n_vertices;
        const std::uint64_t k = kept_degree<kBack>(outs, ins, i);
        sum += k;
        std::uint64_t n;
        if (__builtin_mul_overflow(k, kept_degree<kW>(outs, ins, i), &n) || !add(made, n)) return false;
    }
    vertices += n_vertices;
    total = made;
    return add(reached, sum);
}

// What a walk over the kept degrees reaches: the live vertices, the sum of their degrees over
// the whole run and over the block being read.
struct ReachedSums {
    std::uint64_t vertices = 0;
    std::uint64_t reached = 0;
    std::uint64_t block = 0;
};

// Reads slots [from, to) of a kept-degree walk filtered by a key's column: each live slot counts
// as a vertex reached `k` times (its degree), and adds `k` to `total` where its value passes
// (`values.mask(i)` gives all ones for a passing value, zero else). Stops at the first slot
// reached whose value the column does not hold in the array `values` reads (`values.held(i)`)
// and returns it, uncounted, else returns `to`. Out of line, taking the arrays by value, so that
// they stay in registers (see kept_two_walk_block).
template <Walk kBack, class Values>
[[gnu::noinline]] std::uint32_t kept_reached_run(const std::uint32_t* outs, const std::uint32_t* ins, Values values,
                                                 std::uint32_t from, std::uint32_t to, ReachedSums& sums,
                                                 std::uint64_t& total) {
    // A vacant slot carries the mark in both arrays.
    const std::uint32_t* occupancy = kBack == Walk::In ? ins : outs;
    std::uint64_t vertices = sums.vertices;
    std::uint64_t block = sums.block;
    std::uint64_t passed = total;
    std::uint32_t i = from;
    for (; i < to; ++i) {
        if (occupancy[i] == graph::VertexDegrees::kVacant) continue;
        const std::uint64_t k = kept_degree<kBack>(outs, ins, i);
        // An unreached vertex is not tested, whatever it holds.
        if (!values.held(i)) {
            if (k != 0) [[unlikely]]
                break;
            ++vertices;
            continue;
        }
        ++vertices;
        block += k;
        passed += k & values.mask(i);
    }
    sums.vertices = vertices;
    sums.block = block;
    total = passed;
    return i;
}

// The plain run's checks on a step's whole output.
bool within_limits(TraverserContext& ctx, std::uint64_t length) {
    return length <= ctx.options.max_traversers && memory_check(ctx, length).has_value();
}

class Fold {
 public:
    Fold(TraverserContext& ctx, const graph::TraversalGraph& g, std::span<const StepCall> calls)
        : ctx_(ctx), g_(g), calls_(calls),
          stages_(fold_stages(calls.size(), [&](std::size_t i) -> const GraphStep& { return calls[i].step(); })) {
        figures_.in.assign(stages_.size(), 0);
        figures_.length.assign(stages_.size(), 0);
    }

    // The stages have the shape degree_fold_shape() planned: which fold is read off them.
    std::optional<FoldFigures> run() { return by_call(read()); }

 private:
    std::optional<FoldFigures> read() {
        const GraphStepInit& init = stages_[0].step->init();
        if (init.scan_kind() == ElementKind::Edge) return edge_ends(init);
        if (stages_.size() == 3 && edge_key_filter(stages_[1], stages_[2])) return edge_key_count(init);
        if (init.labels()) return label_sum(*init.labels());
        if (stages_.size() == 2) return edge_total(*stages_[1].walk);
        const VertexWalkStep& first = *stages_[1].walk;
        if (const VertexWalkStep* second = stages_[2].walk) return two_walks(first, *second);
        return walk_filter(first, stages_[2].step->filter());
    }

    // The figures of the folds' stages as the run's stages: the edges of a pair, its walk's
    // outputs, go on to its step to their ends, which yields one vertex each. As for any last
    // stage, the folds leave the last one's length to the count: a last pair's walk made that
    // many edges.
    std::optional<FoldFigures> by_call(std::optional<FoldFigures> folded) const {
        if (!folded || stages_.size() == calls_.size()) return folded;
        FoldFigures out;
        out.in.assign(calls_.size(), 0);
        out.length.assign(calls_.size(), 0);
        out.count = folded->count;
        for (std::size_t j = 0; j < stages_.size(); ++j) {
            const std::size_t c = stages_[j].call;
            out.in[c] = folded->in[j];
            out.length[c] = folded->length[j];
            if (stages_[j].pair) {
                const std::uint64_t edges = j + 1 == stages_.size() ? folded->count : folded->length[j];
                out.length[c] = edges;
                out.in[c + 1] = edges;
                out.length[c + 1] = folded->length[j];
            }
        }
        return out;
    }

    // An edge scan and the step to one end of each edge reach each vertex once per edge of the
    // scan's labels in its array on that side: what a walk from every vertex in the other
    // direction reaches, so the walk's folds answer, the scan's output being the walk's.
    std::optional<FoldFigures> edge_ends(const GraphStepInit& init) {
        const auto end = static_cast<const step::navigation::EdgeEndStep&>(stages_[1].step->flat_map()).end();
        const auto labels = init.labels() ? std::optional<LabelList>(*init.labels()) : std::nullopt;
        std::unique_ptr<VertexWalkStep> walk;
        if (end == step::navigation::End::In) walk = std::make_unique<step::navigation::StepOut>(labels);
        else walk = std::make_unique<step::navigation::StepIn>(labels);
        auto folded = stages_[2].walk ? two_walks(*walk, *stages_[2].walk) : walk_filter(*walk, stages_[2].step->filter());
        if (!folded) return folded;
        // The scan yields the edges the walk crosses, not the vertices it starts from.
        folded->length[0] = folded->in[1] = folded->length[1];
        return folded;
    }

    // A walk to edges and a filter by one key no edge's map holds: the filter gives each
    // walked edge the same verdict, so the count is the walk's output or nothing. Where a
    // map may hold it, the plain run reads each edge's.
    std::optional<FoldFigures> edge_key_count(const GraphStepInit& init) {
        if (!ctx_.graph.store() || !edges_lack_key(g_, stages_[2].step->filter(), true)) return std::nullopt;
        auto walked = init.labels() ? label_sum(*init.labels()) : edge_total(*stages_[1].walk);
        if (!walked) return walked;
        // The walk's output is the filter's input, which the plain run holds whole.
        const std::uint64_t edges = walked->count;
        if (!within_limits(ctx_, edges)) return std::nullopt;
        walked->length[1] = edges;
        walked->in[2] = edges;
        walked->count = *verdict_without_map(stages_[2].step->filter()) ? edges : 0;
        return walked;
    }

    // Deadline samples for `n` more slots read; false once the deadline passed.
    bool sample(std::uint64_t n) { return sample_many(ctx_, n).has_value(); }

    // sum over the members of one label of the walk's degree.
    std::optional<FoldFigures> label_sum(const LabelList& labels) {
        const auto single = source::single_label(labels);
        if (!single || !ctx_.graph.store()) return std::nullopt;
        const VertexWalkStep* walk = stages_[1].walk;
        EdgeLabelTest test(g_, *walk);
        const Walk w = walk->walk();
        const auto set = g_.vertices_by_label(*single);
        const bool plain = test.all();
        if (plain) {
            // The kept degrees: 4 bytes a member (8 for both()) from two dense arrays, no slot read.
            const auto degrees = g_.vertex_degrees();
            if (degrees && degrees->size() == g_.vertex_slot_count()) {
                const std::uint32_t* outs = w != Walk::In ? degrees->out.data() : nullptr;
                const std::uint32_t* ins = w != Walk::Out ? degrees->in.data() : nullptr;
                return members_sum(
                    set, [](std::uint32_t) {},
                    [&](std::uint32_t slot) {
                        return (outs ? std::uint64_t{outs[slot]} : 0) + (ins ? std::uint64_t{ins[slot]} : 0);
                    });
            }
        }
        // The members lie apart in the slot array: the edge-array headers the degree reads
        // are fetched a few members ahead (a slot spans two cache lines; fetch the right one).
        const auto& slots = g_.slots();
        const auto header = [](const graph::AdjList& list) {
            // The header's last byte: its size lies there, and may lie past its first line.
            base::prefetch(reinterpret_cast<const char*>(&list) + sizeof(list) - 1);
        };
        const auto fetch = [&](std::uint32_t slot) {
            if (w != Walk::In) header(slots.out_list(slot));
            if (w != Walk::Out) header(slots.in_list(slot));
        };
        return members_sum(set, fetch, [&](std::uint32_t slot) {
            if (!plain) return degree(g_, slot, w, test);
            std::uint64_t n = 0;
            if (w != Walk::In) n += slots.out_list(slot).size();
            if (w != Walk::Out) n += slots.in_list(slot).size();
            return n;
        });
    }

    // The sum over the label members of `degree_of(slot)`, `fetch` told each member's slot a
    // few members before it is read.
    template <class Fetch, class DegreeOf>
    std::optional<FoldFigures> members_sum(const graph::LabelMembers<VertexHandle>& set, const Fetch& fetch,
                                           const DegreeOf& degree_of) {
        const std::uint64_t members = set.size();
        auto it = set.begin();
        auto ahead = set.begin();
        std::uint64_t fetched = 0;
        for (; fetched < kSlotAhead && fetched < members; ++fetched, ++ahead) fetch((*ahead).index);
        // Block by block between deadline samples; a block's sum cannot overflow (at most
        // 2^12 degrees below 2^33 each), and the total only grows, so checking it once a
        // block finds every overflow the plain count would meet.
        std::uint64_t total = 0;
        for (std::uint64_t done = 0; done < members;) {
            const std::uint64_t block = std::min<std::uint64_t>(members - done, kSampleEvery);
            std::uint64_t sum = 0;
            for (std::uint64_t j = 0; j < block; ++j, ++it) {
                if (fetched < members) {
                    fetch((*ahead).index);
                    ++ahead;
                    ++fetched;
                }
                sum += degree_of((*it).index);
            }
            done += block;
            if (block == kSampleEvery && !sample(kSampleEvery)) return std::nullopt;
            if (!add(total, sum)) return std::nullopt;
        }
        if (!sample(members % kSampleEvery) || !within_limits(ctx_, members)) return std::nullopt;
        figures_.length[0] = members;
        figures_.in[1] = members;
        figures_.count = total;
        return std::move(figures_);
    }

    // Every edge lies once in its source's outgoing array and once in its target's incoming
    // one (a self-loop in both arrays of its one vertex), so a walk from every vertex crosses
    // each edge of its labels once, or twice for both(): the label members' counts.
    std::optional<FoldFigures> edge_total(const VertexWalkStep& walk) {
        if (!ctx_.graph.store()) return std::nullopt;
        const std::uint64_t vertices = g_.vertex_count();
        std::uint64_t edges = 0;
        if (const auto& labels = walk.label_list()) {
            // A label named twice admits its edges once.
            std::vector<std::string_view> names(labels->begin(), labels->end());
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            for (std::string_view name : names) edges += g_.edges_by_label(name).size();
        } else {
            edges = g_.edge_count();
        }
        std::uint64_t total = edges;
        if (walk.walk() == Walk::Both && !add(total, edges)) return std::nullopt;
        if (!sample(vertices) || !within_limits(ctx_, vertices)) return std::nullopt;
        figures_.length[0] = vertices;
        figures_.in[1] = vertices;
        figures_.count = total;
        return std::move(figures_);
    }

    // Visits every live vertex slot with its first-walk in-degree (the times
    // the first walk reaches it); false when the visit asked to stop.
    // `fetch` is told, for the slot kMapAhead ahead of the one visited, to fetch what the
    // visit reads beyond the slot, and for the slot kEntryAhead ahead, what that read leads to.
    template <class Visit, class Fetch = NoFetch>
    bool each_reached(const VertexWalkStep& first, Visit visit, const Fetch& fetch = {}) {
        EdgeLabelTest test(g_, first);
        const Walk back = reversed(first.walk());
        const bool plain = test.all();
        const std::uint32_t slots = g_.vertex_slot_count();
        const auto& store = g_.slots();
        const auto reach = [&](std::uint32_t i) -> std::optional<std::uint64_t> {
            if (slots - i > kSlotScanAhead) store.prefetch_vertex_slot(i + kSlotScanAhead);
            if (slots - i > kMapAhead) fetch.map(i + kMapAhead);
            if (slots - i > kEntryAhead) fetch.entry(i + kEntryAhead);
            if (!store.vertex_occupied(i)) return std::nullopt;
            if (!plain) return degree(g_, i, back, test);
            return back == Walk::Out  ? store.out_list(i).size()
                   : back == Walk::In ? store.in_list(i).size()
                                      : std::uint64_t{store.out_list(i).size()} + store.in_list(i).size();
        };
        return each_reached_by(slots, reach, visit);
    }

    // each_reached() with the times each slot is reached (none for a vacant slot) told by
    // `reach`, slot by slot in order.
    template <class Reach, class Visit>
    bool each_reached_by(std::uint32_t slots, Reach reach, Visit visit) {
        std::uint64_t vertices = 0;
        std::uint64_t reached = 0;
        // Block by block between deadline samples; a block's sum of degrees cannot
        // overflow, and the total only grows, so one check a block finds every overflow.
        for (std::uint32_t from = 0; from < slots; from += kSampleEvery) {
            if (from > 0 && !sample(kSampleEvery)) return false;
            const std::uint32_t to = slots - from > kSampleEvery ? from + kSampleEvery : slots;
            std::uint64_t sum = 0;
            for (std::uint32_t i = from; i < to; ++i) {
                const std::optional<std::uint64_t> k = reach(i);
                if (!k) continue;
                ++vertices;
                if (*k == 0) continue;
                sum += *k;
                if (!visit(i, *k)) return false;
            }
            if (!add(reached, sum)) return false;
        }
        if (!sample(slots % kSampleEvery)) return false;
        if (!within_limits(ctx_, vertices) || !within_limits(ctx_, reached)) return false;
        figures_.length[0] = vertices;
        figures_.in[1] = vertices;
        figures_.length[1] = reached;
        figures_.in[2] = reached;
        return true;
    }

    // sum over x of in1(x) * deg2(x).
    std::optional<FoldFigures> two_walks(const VertexWalkStep& first, const VertexWalkStep& second) {
        EdgeLabelTest test(g_, second);
        const Walk w = second.walk();
        if (test.all() && EdgeLabelTest(g_, first).all()) {
            const auto degrees = g_.vertex_degrees();
            if (degrees && degrees->size() == g_.vertex_slot_count()) return kept_two_walks(first, w, *degrees);
        }
        std::uint64_t total = 0;
        const bool ok = each_reached(first, [&](std::uint32_t slot, std::uint64_t k) {
            std::uint64_t n;
            return !__builtin_mul_overflow(k, degree(g_, slot, w, test), &n) && add(total, n);
        });
        if (!ok) return std::nullopt;
        figures_.count = total;
        return std::move(figures_);
    }

    // two_walks() of two walks of every label read from the kept degrees: 8 bytes a slot
    // from two dense arrays instead of the slot, with each_reached()'s samples and checks.
    // The walks are template arguments, so that the inner loop tests no walk per vertex: tested
    // at run time, they left it short of registers, and its speed (a few instructions a vertex)
    // then moved by a fifth with whatever else was compiled beside it. Walks of one direction
    // each are summed in lanes, four slots at a time (kept_degree_lanes.hpp): the slot-by-slot
    // loop is bound by its four branches a slot, and its speed moved by 5% with where its head
    // fell in a 64-byte line.
    std::optional<FoldFigures> kept_two_walks(const VertexWalkStep& first, Walk w,
                                              const graph::VertexDegrees& degrees) {
        const auto second = [&]<Walk kBack>() {
            switch (w) {
                case Walk::Out: return kept_two_walks_of<kBack, Walk::Out>(degrees);
                case Walk::In: return kept_two_walks_of<kBack, Walk::In>(degrees);
                case Walk::Both: break;
            }
            return kept_two_walks_of<kBack, Walk::Both>(degrees);
        };
        switch (reversed(first.walk())) {
            case Walk::Out: return second.template operator()<Walk::Out>();
            case Walk::In: return second.template operator()<Walk::In>();
            case Walk::Both: break;
        }
        return second.template operator()<Walk::Both>();
    }

    template <Walk kBack, Walk kW>
    std::optional<FoldFigures> kept_two_walks_of(const graph::VertexDegrees& degrees) {
        const std::uint32_t* outs = degrees.out.data();
        const std::uint32_t* ins = degrees.in.data();
        const std::uint32_t slots = degrees.size();
        std::uint64_t vertices = 0;
        std::uint64_t reached = 0;
        std::uint64_t total = 0;
        for (std::uint32_t from = 0; from < slots; from += kSampleEvery) {
            if (from > 0 && !sample(kSampleEvery)) return std::nullopt;
            const std::uint32_t to = slots - from > kSampleEvery ? from + kSampleEvery : slots;
            std::optional<bool> ok;
            if constexpr (kept_degree_lanes::kTaken<kBack, kW>) {
                static_assert(kSampleEvery <= kept_degree_lanes::kMaxBlock);
                ok = kept_degree_lanes::two_walk_block<kBack, kW>(outs, ins, from, to, vertices, reached, total);
            }
            if (!ok) ok = kept_two_walk_block<kBack, kW>(outs, ins, from, to, vertices, reached, total);
            if (!*ok) return std::nullopt;
        }
        if (!sample(slots % kSampleEvery)) return std::nullopt;
        if (!within_limits(ctx_, vertices) || !within_limits(ctx_, reached)) return std::nullopt;
        figures_.length[0] = vertices;
        figures_.in[1] = vertices;
        figures_.length[1] = reached;
        figures_.in[2] = reached;
        figures_.count = total;
        return std::move(figures_);
    }

    // walk_filter() for a first walk without labels, where the graph keeps its vertex degrees
    // and the key's column: the reached x that pass has(key, P) and the times each is reached,
    // read from those dense arrays in slot order instead of each vertex's slot and map. A value
    // the column does not hold goes through `general`. None where either is not kept (the
    // caller then reads the slots); else whether the plain run would succeed, as each_reached
    // tells.
    template <class General>
    std::optional<bool> kept_reached(const VertexWalkStep& first, const value::ResolvedKey& key,
                                     const value::P& predicate, General& general, std::uint64_t& total) {
        if (first.label_list() || key.id() == value::kNoKeyId) return std::nullopt;
        const std::uint32_t slots = g_.vertex_slot_count();
        // Both asked each time, so that both are kept from the second pass on.
        const auto degrees = g_.vertex_degrees();
        const auto column = g_.vertex_column(key.id());
        if (!degrees || degrees->size() != slots || !column || column->size() != slots) return std::nullopt;
        switch (reversed(first.walk())) {
            case Walk::Out: return kept_reached_of<Walk::Out>(*degrees, *column, predicate, general, total);
            case Walk::In: return kept_reached_of<Walk::In>(*degrees, *column, predicate, general, total);
            case Walk::Both: break;
        }
        return kept_reached_of<Walk::Both>(*degrees, *column, predicate, general, total);
    }

    template <Walk kBack, class General>
    bool kept_reached_of(const graph::VertexDegrees& degrees, const graph::VertexColumn& column,
                         const value::P& predicate, General& general, std::uint64_t& total) {
        const auto passes = [&](const value::Number& n) { return 0 - std::uint64_t{predicate.test_stored_number(n)}; };
        // The slot the run stopped at: reached, and its value is not in the array the run reads.
        const auto stopped = [&](std::uint32_t i, std::uint64_t k) {
            switch (column.kinds[i]) {
                case graph::VertexColumn::kAbsent: return true;
                case graph::VertexColumn::kFloat:
                    total += k & passes(value::Number::floating(column.float_at(i)));
                    return true;
                default: return general(i, k);
            }
        };
        if (column.floats_only) {
            // Every vertex holds a float or nothing: the floats alone say which, and nothing passes.
            struct {
                const double* floats;
                const value::P* p;
                bool held(std::uint32_t) const { return true; }
                std::uint64_t mask(std::uint32_t i) const {
                    if (std::bit_cast<std::uint64_t>(floats[i]) == graph::VertexColumn::kNoFloat) return 0;
                    return 0 - std::uint64_t{p->test_stored_number(value::Number::floating(floats[i]))};
                }
            } floats{column.floats.data(), &predicate};
            return kept_reached_runs<kBack>(degrees, floats, stopped, total);
        }
        if (!column.values.empty()) {
            struct {
                const std::int32_t* values;
                const value::P* p;
                bool held(std::uint32_t i) const { return values[i] != graph::VertexColumn::kNotHeld; }
                std::uint64_t mask(std::uint32_t i) const {
                    return 0 - std::uint64_t{p->test_stored_number(value::Number::integer(values[i]))};
                }
            } integers{column.values.data(), &predicate};
            return kept_reached_runs<kBack>(degrees, integers, stopped, total);
        }
        // Byte values: each of the 255 a byte holds is tested once, up front.
        std::array<std::uint64_t, 256> table{};
        for (int v = INT8_MIN + 1; v <= INT8_MAX; ++v) table[std::uint8_t(v)] = passes(value::Number::integer(v));
        struct {
            const std::int8_t* bytes;
            const std::uint64_t* table;
            bool held(std::uint32_t i) const { return bytes[i] != graph::VertexColumn::kNotHeldByte; }
            std::uint64_t mask(std::uint32_t i) const { return table[std::uint8_t(bytes[i])]; }
        } bytes{column.bytes.data(), table.data()};
        return kept_reached_runs<kBack>(degrees, bytes, stopped, total);
    }

    // each_reached_by() over the kept degrees and one array of a key's column, block by block
    // between the same samples: each block goes through kept_reached_run, and each slot it
    // stops at through `stopped`.
    template <Walk kBack, class Values, class Stopped>
    bool kept_reached_runs(const graph::VertexDegrees& degrees, Values values, const Stopped& stopped,
                           std::uint64_t& total) {
        const std::uint32_t* outs = degrees.out.data();
        const std::uint32_t* ins = degrees.in.data();
        const std::uint32_t slots = degrees.size();
        ReachedSums sums;
        for (std::uint32_t from = 0; from < slots; from += kSampleEvery) {
            if (from > 0 && !sample(kSampleEvery)) return false;
            const std::uint32_t to = slots - from > kSampleEvery ? from + kSampleEvery : slots;
            sums.block = 0;
            for (std::uint32_t i = from;; ++i) {
                i = kept_reached_run<kBack>(outs, ins, values, i, to, sums, total);
                if (i == to) break;
                const std::uint64_t k = kept_degree<kBack>(outs, ins, i);
                ++sums.vertices;
                sums.block += k;
                if (!stopped(i, k)) return false;
            }
            if (!add(sums.reached, sums.block)) return false;
        }
        if (!sample(slots % kSampleEvery)) return false;
        if (!within_limits(ctx_, sums.vertices) || !within_limits(ctx_, sums.reached)) return false;
        figures_.length[0] = sums.vertices;
        figures_.in[1] = sums.vertices;
        figures_.length[1] = sums.reached;
        figures_.in[2] = sums.reached;
        return true;
    }

    // sum over the reached x that pass the filter of in1(x).
    std::optional<FoldFigures> walk_filter(const VertexWalkStep& first, const GraphStepFilter& filter) {
        Traverser probe(TraverserValue::vertex(VertexHandle{0, 1}), PathRef::none(), 1, ctx_.initial_sack);
        std::uint64_t total = 0;
        const auto general = [&](std::uint32_t slot, std::uint64_t k) {
            probe.value.as<value::tv::Vertex>()->handle = g_.vertex_handle_at(slot);
            auto kept = filter.surviving_bulk(ctx_, probe);
            if (!kept) return false;
            std::uint64_t n;
            return !__builtin_mul_overflow(k, *kept, &n) && add(total, n);
        };
        const auto number_test = filter.stored_number_test();
        bool ok;
        if (number_test) {
            const value::P* predicate = &number_test->predicate;
            // has(key, P) tests a stored number in place, as its own process() does; any
            // other stored value goes through the filter itself.
            const auto& slots = g_.slots();
            const value::ResolvedKey key(number_test->key);
            KeyFinder finder(key);
            // A passing vertex adds its in-degree, and the in-degrees' sum is checked: no overflow.
            const auto visit = [&](std::uint32_t slot, std::uint64_t k) {
                const value::PropertyMap* props = slots.vertex(slot).properties.get();
                const value::ElementProperty* stored = props ? finder.find(*props) : nullptr;
                if (!stored) return true;
                if (!stored->is_number()) [[unlikely]]
                    return general(slot, k);
                total += k & (0 - std::uint64_t{predicate->test_stored_number(stored->number())});
                return true;
            };
            if (auto kept = kept_reached(first, key, *predicate, general, total)) {
                ok = *kept;
            } else if (finder.numbered()) {
                // Vacant slots hold no map; the test after each fetch skips them.
                struct {
                    const decltype(slots)& store;
                    const KeyFinder& finder;
                    void map(std::uint32_t slot) const {
                        if (const value::PropertyMap* p = store.vertex(slot).properties.get()) {
                            base::prefetch(p);
                            base::prefetch(reinterpret_cast<const char*>(p) + sizeof(value::PropertyMap) - 1);
                        }
                    }
                    void entry(std::uint32_t slot) const {
                        if (!finder.apart()) return;
                        if (const value::PropertyMap* p = store.vertex(slot).properties.get()) finder.fetch_guess(*p);
                    }
                } fetch{slots, finder};
                ok = each_reached(first, visit, fetch);
            } else {
                ok = each_reached(first, visit);
            }
        } else if (filter.label_test()) {
            // has_label: each reached vertex's label byte, whose verdict is found once; the
            // vertex slots the walk reads are not asked again.
            step::navigation::VertexLabelTest labels(g_, filter);
            ok = each_reached(first,
                              [&](std::uint32_t slot, std::uint64_t k) { return !labels.pass(slot) || add(total, k); });
        } else {
            ok = each_reached(first, general);
        }
        if (!ok) return std::nullopt;
        figures_.count = total;
        return std::move(figures_);
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    std::span<const StepCall> calls_;
    std::vector<FoldStage> stages_;
    FoldFigures figures_;
};

}  // namespace

bool folds_enabled(const TraverserContext& ctx) {
    // Asked once per child run: a run that disables no rule hashes no name.
    const auto& disabled = ctx.options.optimizer_disabled;
    return disabled.empty() || !disabled.contains(optimizer_rule("count_pushdown"));
}

bool degree_fold_shape(std::span<const GraphStep* const> calls) {
    if (calls.size() < 2 || !calls[0]->is(StepKind::Init)) return false;
    const GraphStepInit& init = calls[0]->init();
    if (!init.property_filters().empty() || init.ids() || init.is_count_only() || init.is_group_count_by_label())
        return false;
    const auto stages = fold_stages(calls.size(), [&](std::size_t i) -> const GraphStep& { return *calls[i]; });
    if (init.scan_kind() == ElementKind::Edge) {
        // e(), then in_v() or out_v(), then a walk or a filter: as the walk from every vertex.
        if (stages.size() != 3 || !stages[1].step->is(StepKind::FlatMap)) return false;
        const auto* end = dynamic_cast<const step::navigation::EdgeEndStep*>(&stages[1].step->flat_map());
        return end && (end->end() == step::navigation::End::In || end->end() == step::navigation::End::Out) &&
               (stages[2].walk || stages[2].step->is(StepKind::Filter));
    }
    if (init.scan_kind() != ElementKind::Vertex) return false;
    if (init.labels()) {
        if (!source::single_label(*init.labels())) return false;
        return (stages.size() == 2 && stages[1].walk) || (stages.size() == 3 && edge_key_filter(stages[1], stages[2]));
    }
    if (stages.size() == 2) return stages[1].walk != nullptr;
    if (stages.size() != 3) return false;
    if (edge_key_filter(stages[1], stages[2])) return true;
    const FoldStage& first = stages[1];
    return first.walk && (first.pair || first.walk->yields_vertices()) &&
           (stages[2].walk || stages[2].step->is(StepKind::Filter));
}

// Its inner loops run once a vertex of a whole-graph count: the function starts on a cache line
// so that where they fall against the lines does not move with the size of unrelated code
// (that alone moved a two-hop count over the large graph by a fifth).
[[gnu::aligned(64)]] std::optional<FoldFigures> degree_fold(TraverserContext& ctx, const graph::TraversalGraph& g,
                                       std::span<const StepCall> calls) {
    if (!physical::allowed(ctx, physical::Operator::DegreeFold)) return std::nullopt;
    return Fold(ctx, g, calls).run();
}

}  // namespace marrowvine::traversal::executor
