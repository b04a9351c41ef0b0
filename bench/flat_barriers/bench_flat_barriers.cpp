// order(), dedup() and repeat() against hand-written loops over the same
// store: a random graph of 1,000,000 vertices and 10,000,000 edges
// (MV_BENCH_VERTICES sets another vertex count, with ten edges per vertex).
// Each pair computes the same answer; the "ratio" counter of a pair is the
// engine's time over the loop's, measured alternately in one process.
#include <benchmark/benchmark.h>

#include "../support/bench_env.hpp"
#include "../support/count_step.hpp"
#include "../support/engine_vs_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;

namespace {

using marrowvine::bench::vertex_total;

using marrowvine::bench::CountStep;

// Every vertex has "w" in 0..999999; ten random out-edges per vertex on average.
graph::TraversalGraph& store() {
    // Built on the first call and shared by all three pairs, so engine and loop read the very same
    // data.
    static graph::TraversalGraph* g = [] {
        auto* graph = new graph::TraversalGraph();
        // A fixed seed repeats the same graph on every run. Each vertex takes one draw for its
        // weight, then each edge takes two, so an extra draw anywhere changes everything after it.
        std::mt19937_64 rng(42);
        const std::uint32_t kVertices = vertex_total();
        const std::uint64_t kEdges = 10 * std::uint64_t(kVertices);
        std::vector<VertexHandle> vs;
        vs.reserve(kVertices);
        const std::vector<std::string> label{"a"};
        for (std::uint32_t i = 0; i < kVertices; ++i) {
            value::PropertyMap props;
            props.insert(value::SmallString("w"), value::ElementProperty::integer(std::int64_t(rng() % 1'000'000)));
            vs.push_back(graph->insert_vertex_raw(std::to_string(i), label, std::move(props)));
        }
        for (std::uint64_t i = 0; i < kEdges; ++i) {
            const auto from = vs[rng() % kVertices], to = vs[rng() % kVertices];
            graph->insert_edge_raw("e" + std::to_string(i), std::string("link"), std::nullopt, from, to);
        }
        return graph;
    }();
    return *g;
}

// Without ids the step starts from every vertex, and with a list only from those named.
GraphStep v(std::optional<LabelList> ids = std::nullopt) {
    return GraphStep::make<StepV>("v", std::move(ids));
}
GraphStep out() { return GraphStep::make<step::navigation::StepOut>("out"); }
GraphStep count() { return GraphStep::make<CountStep>("count"); }

// The sum of the integer results of a traversal (a count is its only result).
std::uint64_t run_sum(std::vector<GraphStep> steps) {
    // The run gets a const view of the graph, since these traversals only read.
    TraversalGraphRun graph_run(std::as_const(store()));
    GraphTraversalSource s(graph_run);
    s.steps = std::move(steps);
    auto result = s.run();
    if (!result.result) throw std::runtime_error("the traversal failed");
    std::uint64_t sum = 0;
    for (const auto& t : *result.result) {
        auto p = t.value.into_node_property(graph_run.reader());
        if (!p) throw std::runtime_error("a result could not be read");
        // One traverser can stand for several equal ones, and bulk says how many. A value of 7
        // with bulk 3 adds 21.
        sum += std::uint64_t(p->number().as_int()) * t.bulk;
    }
    return sum;
}

// g.v().values("w").order().limit(10), summed so both sides agree on one number.
std::uint64_t engine_order_limit() {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(step_values::values_step(value::PropKeys::many({value::PropKey::name(value::SmallString("w"))})));
    s.push_back(step_order::order_step());
    // Limiting after order() keeps the ten smallest weights. Their sum does not depend on how ties
    // are arranged, so it can be compared with the loop's.
    s.push_back(GraphStep::make<step_slicing::StepLimit>("limit", 10));
    return run_sum(std::move(s));
}

std::uint64_t loop_order_limit() {
    const auto& g = store();
    std::vector<std::int64_t> ws;
    // The slot count is an upper bound on the vertices, so the vector does not grow during the
    // scan.
    ws.reserve(g.vertex_slot_count());
    for (std::uint32_t i = 0; i < g.vertex_slot_count(); ++i) {
        if (!g.vertex_slot_occupied(i)) continue;
        const auto* w = g.vertex_properties_at(i).get("w");
        if (w && w->is_number()) ws.push_back(w->number().as_int());
    }
    // With fewer than ten weights the sort must stop at the end of the vector.
    const std::size_t k = std::min<std::size_t>(10, ws.size());
    // Only the first k places are put in order and the rest is left unsorted, which is far cheaper
    // than a full sort when k is 10 out of a million.
    std::partial_sort(ws.begin(), ws.begin() + std::ptrdiff_t(k), ws.end());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < k; ++i) sum += std::uint64_t(ws[i]);
    return sum;
}

// g.v().out().dedup().count()
std::uint64_t engine_out_dedup() {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(out());
    // dedup() has to come before count(), so that the count is of distinct target vertices and not
    // of edges.
    s.push_back(step_dedup::dedup_step());
    s.push_back(count());
    return run_sum(std::move(s));
}

std::uint64_t loop_out_dedup() {
    const auto& g = store();
    // Indexed by slot, as e.other is, so it is sized by the slot count and not by the number of
    // vertices.
    std::vector<bool> seen(g.vertex_slot_count(), false);
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < g.vertex_slot_count(); ++i) {
        if (!g.vertex_slot_occupied(i)) continue;
        for (const auto& e : g.out_edges_at(i)) {
            // Only the first edge into a target counts: targets 5, 8, 5 give n = 2.
            if (!seen[e.other]) {
                seen[e.other] = true;
                ++n;
            }
        }
    }
    return n;
}

// g.v(id).repeat(__.out()).times(3).count()
std::uint64_t engine_repeat_times() {
    std::vector<GraphStep> s;
    // Ids are the decimal vertex numbers, so "17" exists once the store has at least 18 vertices.
    // The loop version starts from the same vertex.
    s.push_back(v(LabelList{"17"}));
    std::vector<GraphStep> body;
    body.push_back(out());
    // The repeat is attached first, then its times(3) limit, and count() goes on last so that it
    // sees only what leaves the loop.
    step_repeat::attach_repeat(s, nullptr, AnonymousTraversal(std::move(body)));
    step_repeat::attach_loop_modulator(s, LoopModulator::until(LoopCondition::times(3)));
    s.push_back(count());
    return run_sum(std::move(s));
}

// The walks of three hops, counted per frontier vertex as the engine's merge does.
std::uint64_t loop_repeat_times() {
    const auto& g = store();
    // Each entry pairs a slot with the number of walks it stands for, starting with a single walk
    // at the start vertex.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> frontier{{g.find_vertex("17")->index, 1}};
    for (int hop = 0; hop < 3; ++hop) {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> next;
        for (const auto& [slot, n] : frontier) {
            // Every out-edge extends the walk by one hop and carries its count along. A vertex
            // reached twice gets two entries, so parallel paths are all counted: with two
            // out-edges at every vertex the frontier grows 1, 2, 4, 8.
            for (const auto& e : g.out_edges_at(slot)) next.emplace_back(e.other, n);
        }
        // The new frontier replaces the old one, so after the third pass only the ends of
        // three-hop walks remain. A vertex without out-edges drops its walk.
        frontier = std::move(next);
    }
    std::uint64_t total = 0;
    for (const auto& [slot, n] : frontier) total += n;
    return total;
}

void compare(benchmark::State& state, std::uint64_t (*engine)(), std::uint64_t (*loop)()) {
    // Forces the graph to be built here, outside the timed calls.
    store();
    marrowvine::bench::engine_vs_loop(state, engine, loop);
}

}  // namespace

BENCHMARK_CAPTURE(compare, v_values_w_order_limit10, engine_order_limit, loop_order_limit)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, v_out_dedup_count, engine_out_dedup, loop_out_dedup)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// This pair follows about a thousand walks from one vertex, ten out-edges a hop on average, where
// the other two scan the whole store. Fixed costs of setting up a traversal therefore weigh more
// in its ratio.
BENCHMARK_CAPTURE(compare, v_id_repeat_out_times3_count, engine_repeat_times, loop_repeat_times)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
