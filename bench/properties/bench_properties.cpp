// Property filters against hand-written loops over the same store, and the
// memory a vertex with one integer property takes. The graph: 1,000,000
// vertices with "w" in 0..9 and ten random edges per vertex (MV_BENCH_VERTICES
// sets another vertex count). Each pair computes the same count; the "ratio"
// counter is the engine's time over the loop's, measured in the same process.
#include <benchmark/benchmark.h>

#include "../support/bench_env.hpp"
#include "../support/count_step.hpp"
#include "../support/engine_vs_loop.hpp"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;

namespace {

using marrowvine::bench::vertex_total;


value::PropertyMap one_int(std::int64_t w) {
    value::PropertyMap props;
    props.insert(value::SmallString("w"), value::ElementProperty::integer(w));
    return props;
}

graph::TraversalGraph& store() {
    static graph::TraversalGraph* g = [] {
        auto* graph = new graph::TraversalGraph();
        std::mt19937_64 rng(7);
        const std::uint32_t n = vertex_total();
        std::vector<VertexHandle> vs;
        vs.reserve(n);
        const std::vector<std::string> labels{"a"};
        for (std::uint32_t i = 0; i < n; ++i)
            vs.push_back(graph->insert_vertex_raw(std::to_string(i), labels, one_int(std::int64_t(rng() % 10))));
        for (std::uint64_t i = 0; i < 10 * std::uint64_t(n); ++i) {
            const auto from = vs[rng() % n], to = vs[rng() % n];
            graph->insert_edge_raw("e" + std::to_string(i), std::string("link"), std::nullopt, from, to);
        }
        return graph;
    }();
    return *g;
}

GraphStep v() { return GraphStep::make<StepV>("v", std::nullopt); }
GraphStep out() { return GraphStep::make<step::navigation::StepOut>("out"); }
GraphStep w_above_5() {
    return GraphStep::make<step::filter::StepHasP>("has_p", value::P::gt(value::PValue::integer(5)),
                                                   std::string("w"));
}

std::uint64_t run_count(std::vector<GraphStep> steps) { return marrowvine::bench::run_count(store(), std::move(steps)); }

std::uint64_t engine_has() {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(w_above_5());
    return run_count(std::move(s));
}

std::uint64_t engine_out_has() {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(out());
    s.push_back(w_above_5());
    return run_count(std::move(s));
}

// The loops read the same slots, maps and edge arrays, the key looked up once.
bool w_passes(const graph::TraversalGraph& g, std::uint32_t slot) {
#if __has_include("value/key_table.hpp")
    static const value::ResolvedKey key("w");
    const auto* w = g.vertex_properties_at(slot).get(key);
#else
    const auto* w = g.vertex_properties_at(slot).get("w");
#endif
    return w && w->is_number() && w->number().is_int() && w->number().as_int() > 5;
}

std::uint64_t loop_has() {
    const auto& g = store();
    std::uint64_t n = 0;
    for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v)
        if (g.vertex_slot_occupied(v)) n += w_passes(g, v);
    return n;
}

std::uint64_t loop_out_has() {
    const auto& g = store();
    std::uint64_t n = 0;
    for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
        if (!g.vertex_slot_occupied(v)) continue;
        for (const auto& e : g.out_edges_at(v)) n += w_passes(g, e.other);
    }
    return n;
}

void compare(benchmark::State& state, std::uint64_t (*engine)(), std::uint64_t (*loop)()) {
    store();
    marrowvine::bench::engine_vs_loop(state, engine, loop);
}

// Live bytes per vertex of a graph of vertices with one integer property each, and the part of
// it the property takes (the same graph without properties as the baseline).
void bytes_per_vertex(benchmark::State& state) {
    constexpr std::uint32_t kN = 200'000;
    const std::vector<std::string> labels{"a"};
    double with = 0, without = 0;
    for (auto _ : state) {
        for (int props = 0; props < 2; ++props) {
            const std::uint64_t before = base::alloc_tracking::global_live_bytes();
            auto* g = new graph::TraversalGraph();
            for (std::uint32_t i = 0; i < kN; ++i)
                g->insert_vertex_raw(std::to_string(i), labels, props ? one_int(i % 10) : value::PropertyMap());
            const std::uint64_t after = base::alloc_tracking::global_live_bytes();
            (props ? with : without) = double(after - before) / kN;
            delete g;
        }
    }
    state.counters["bytes_per_vertex"] = with;
    state.counters["property_bytes"] = with - without;
}

}  // namespace

BENCHMARK_CAPTURE(compare, v_has_w_gt5_count, engine_has, loop_has)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, v_out_has_w_gt5_count, engine_out_has, loop_out_has)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(bytes_per_vertex)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
