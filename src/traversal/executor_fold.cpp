// Degree folds: counted runs answered from the vertex degrees.
//
// A scan of every vertex, one walk yielding vertices, then a counted walk or
// filter visits each edge's far end once per edge. Turned around, a vertex x is
// reached once per edge the first walk would cross into it, so
//   v().out().out().count()          = sum over x of in(x) * out(x)
//   v().out().has(...).count()       = sum over x passing the filter of in(x)
//   v().has_label("a").out().count() = sum over the members of "a" of out(x)
// each read from the vertex's own edge arrays, slot by slot, with no random
// access into the neighbours and no traverser. Edge label lists narrow the
// degrees; both() counts both arrays, which is what the walk yields.
//
// A fold only answers when the plain run would succeed: any limit the plain run
// would hit, an overflowing count, a failing filter or an expired deadline sends
// the run back to the plain path, which then meets the failure exactly where it
// would have. The folds belong to the count_pushdown rule: disabling that rule
// (or every rule) runs the plain count.
#include <chrono>
#include <cstdint>

#include "graph/traversal_graph.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::executor {
namespace {

using graph::AdjRange;
using step::navigation::EdgeLabelTest;
using step::navigation::VertexWalkStep;
using step::navigation::Walk;

// How many vertex slots are read between two deadline samples.
constexpr std::uint32_t kSampleEvery = 4096;
// How far ahead a walk over label members fetches their slots.
constexpr int kSlotAhead = 16;

std::uint64_t passing(AdjRange range, EdgeLabelTest& test) {
    if (test.all()) return range.size();
    if (test.none()) return 0;
    std::uint64_t n = 0;
    for (const graph::AdjEntry& e : range) n += test.pass(e.edge);
    return n;
}

// The edges of a vertex slot a walk in direction `w` crosses.
std::uint64_t degree(const graph::TraversalGraph& g, std::uint32_t slot, Walk w, EdgeLabelTest& test) {
    std::uint64_t n = 0;
    if (w != Walk::In) n += passing(g.out_edges_at(slot), test);
    if (w != Walk::Out) n += passing(g.in_edges_at(slot), test);
    return n;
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
    return dynamic_cast<const VertexWalkStep*>(&step.flat_map());
}

bool add(std::uint64_t& total, std::uint64_t n) {
    return !__builtin_add_overflow(total, n, &total) && total <= std::uint64_t(INT64_MAX);
}

// The plain run's checks on a step's whole output.
bool within_limits(TraverserContext& ctx, std::uint64_t length) {
    return length <= ctx.options.max_traversers && memory_check(ctx, length).has_value();
}

class Fold {
 public:
    Fold(TraverserContext& ctx, const graph::TraversalGraph& g, std::span<const StepCall> calls)
        : ctx_(ctx), g_(g), calls_(calls) {
        figures_.in.assign(calls.size(), 0);
        figures_.length.assign(calls.size(), 0);
    }

    std::optional<FoldFigures> run() {
        const GraphStepInit& init = calls_[0].step().init();
        if (!init.property_filters().empty() || init.ids()) return std::nullopt;
        if (init.labels()) {
            if (calls_.size() != 2) return std::nullopt;
            return label_sum(*init.labels());
        }
        if (calls_.size() != 3) return std::nullopt;
        const VertexWalkStep* first = vertex_walk(calls_[1].step());
        if (!first || !first->yields_vertices()) return std::nullopt;
        if (const VertexWalkStep* second = vertex_walk(calls_[2].step())) return two_walks(*first, *second);
        if (calls_[2].step().is(StepKind::Filter)) return walk_filter(*first, calls_[2].step().filter());
        return std::nullopt;
    }

 private:
    // Deadline samples for `n` more slots read; false once the deadline passed.
    bool sample(std::uint64_t n) { return sample_many(ctx_, n).has_value(); }

    // sum over the members of one label of the walk's degree.
    std::optional<FoldFigures> label_sum(const LabelList& labels) {
        const auto single = source::single_label(labels);
        if (!single || !dynamic_cast<const TraversalGraphRun*>(&ctx_.graph)) return std::nullopt;
        const VertexWalkStep* walk = vertex_walk(calls_[1].step());
        if (!walk) return std::nullopt;
        EdgeLabelTest test(g_, walk->label_list());
        const Walk w = walk->walk();
        std::uint64_t members = 0;
        std::uint64_t total = 0;
        const auto set = g_.vertices_by_label(*single);
        // The members lie apart in the slot array: their slots are fetched a few ahead.
        auto ahead = set.begin();
        const auto fetch = [&](std::uint32_t slot) {
__builtin_prefetch(&g_.slots().vertex(slot));
        };
        for (int i = 0; i < kSlotAhead && ahead != set.end(); ++i, ++ahead) fetch((*ahead).index);
        for (VertexHandle h : set) {
            if (ahead != set.end()) {
                fetch((*ahead).index);
                ++ahead;
            }
            if (++members % kSampleEvery == 0 && !sample(kSampleEvery)) return std::nullopt;
            if (!add(total, degree(g_, h.index, w, test))) return std::nullopt;
        }
        if (!sample(members % kSampleEvery) || !within_limits(ctx_, members)) return std::nullopt;
        figures_.length[0] = members;
        figures_.in[1] = members;
        figures_.count = total;
        return std::move(figures_);
    }

    // Visits every live vertex slot with its first-walk in-degree (the times
    // the first walk reaches it); false when the visit asked to stop.
    template <class Visit>
    bool each_reached(const VertexWalkStep& first, Visit visit) {
        EdgeLabelTest test(g_, first.label_list());
        const Walk back = reversed(first.walk());
        const std::uint32_t slots = g_.vertex_slot_count();
        std::uint64_t vertices = 0;
        std::uint64_t reached = 0;
        for (std::uint32_t i = 0; i < slots; ++i) {
            if (i % kSampleEvery == 0 && i > 0 && !sample(kSampleEvery)) return false;
            if (!g_.vertex_slot_occupied(i)) continue;
            ++vertices;
            const std::uint64_t k = degree(g_, i, back, test);
            if (k == 0) continue;
            if (!add(reached, k) || !visit(i, k)) return false;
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
        EdgeLabelTest test(g_, second.label_list());
        const Walk w = second.walk();
        std::uint64_t total = 0;
        const bool ok = each_reached(first, [&](std::uint32_t slot, std::uint64_t k) {
            std::uint64_t n;
            return !__builtin_mul_overflow(k, degree(g_, slot, w, test), &n) && add(total, n);
        });
        if (!ok) return std::nullopt;
        figures_.count = total;
        return std::move(figures_);
    }

    // sum over the reached x that pass the filter of in1(x).
    std::optional<FoldFigures> walk_filter(const VertexWalkStep& first, const GraphStepFilter& filter) {
        Traverser probe(TraverserValue::vertex(VertexHandle{0, 1}), PathRef::none(), 1, ctx_.initial_sack);
        std::uint64_t total = 0;
        const bool ok = each_reached(first, [&](std::uint32_t slot, std::uint64_t k) {
            probe.value.as<value::tv::Vertex>()->handle = g_.vertex_handle_at(slot);
            auto kept = filter.surviving_bulk(ctx_, probe);
            if (!kept) return false;
            std::uint64_t n;
            return !__builtin_mul_overflow(k, *kept, &n) && add(total, n);
        });
        if (!ok) return std::nullopt;
        figures_.count = total;
        return std::move(figures_);
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    std::span<const StepCall> calls_;
    FoldFigures figures_;
};

}  // namespace

bool folds_enabled(const TraverserContext& ctx) { return !ctx.options.optimizer_disabled.contains("count_pushdown"); }

std::optional<FoldFigures> degree_fold(TraverserContext& ctx, const graph::TraversalGraph& g,
                                       std::span<const StepCall> calls) {
    if (!folds_enabled(ctx) || ctx.bulked || calls.size() < 2 || !calls.back().count_follows) return std::nullopt;
    if (!calls[0].step().is(StepKind::Init) || calls[0].list_index != 0) return std::nullopt;
    if (calls[0].step().init().process(ctx).kind != ElementKind::Vertex) return std::nullopt;
    return Fold(ctx, g, calls).run();
}

}  // namespace marrowvine::traversal::executor
