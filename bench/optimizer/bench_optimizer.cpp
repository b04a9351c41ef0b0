// Each rewrite rule's showcase query with the optimizer on and with every
// rule off, on a generated graph of 1,000,000 vertices and 10,000,000 edges.
// Both runs of a query sit side by side so their ratio comes from one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/barrier_steps/step_count.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/navigation/navigation.hpp"

#include "../traversal/bench_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;

namespace {

constexpr std::uint64_t kVertices = 1'000'000;
constexpr std::uint64_t kEdges = 10'000'000;

struct OptLcg {
    std::uint64_t state = 7;
    std::uint64_t next() {
        state = (state * 6364136223846793005ULL + 1442695040888963407ULL);
        return state >> 17;
    }
};

// Vertices alternate the labels "a" and "b" and carry w = i % 10; edges
// between random vertices are "link", every tenth one "near".
graph::TraversalGraph& opt_graph() {
    static graph::TraversalGraph* g = [] {
        auto* graph = new graph::TraversalGraph();
        std::vector<VertexHandle> vs;
        vs.reserve(kVertices);
        const std::vector<std::string> a{"a"}, b{"b"};
        for (std::uint64_t i = 0; i < kVertices; ++i) {
            value::PropertyMap props;
            props.insert(value::SmallString("w"), value::ElementProperty::integer(std::int64_t(i % 10)));
            vs.push_back(graph->insert_vertex_raw(std::to_string(i), i % 2 == 0 ? a : b, std::move(props)));
        }
        OptLcg rng;
        for (std::uint64_t i = 0; i < kEdges; ++i) {
            const auto from = vs[rng.next() % kVertices];
            const auto to = vs[rng.next() % kVertices];
            graph->insert_edge_raw(std::to_string(i), std::string(i % 10 == 0 ? "near" : "link"), std::nullopt, from,
                                   to);
        }
        return graph;
    }();
    return *g;
}

GraphStep opt_has_label(std::string l) {
    return GraphStep::make<step::filter::StepHasLabel>("has_label", LabelList{std::move(l)});
}
GraphStep opt_has_w(std::int64_t n) {
    return GraphStep::make<step::filter::StepHas>("has", std::string("w"),
                                                  value::ElementProperty::integer(n));
}

GraphStep opt_out_e() {
    return GraphStep::make<step::navigation::StepOutE>("out_e", std::nullopt);
}

LabelList opt_ids() {
    LabelList ids;
    for (int i = 0; i < 1000; ++i) ids.push_back(std::to_string(i * 997));
    return ids;
}

std::vector<GraphStep> opt_query(int which) {
    std::vector<GraphStep> s;
    switch (which) {
        case 0:  // source_filter_pushdown + count_pushdown
            s.push_back(bench_steps::v());
            s.push_back(opt_has_label("a"));
            s.push_back(step_count::count_step());
            break;
        case 1:  // v().out().count()
            s.push_back(bench_steps::v());
            s.push_back(bench_steps::out());
            s.push_back(step_count::count_step());
            break;
        case 2:  // source_filter_pushdown of a property equality
            s.push_back(bench_steps::v());
            s.push_back(opt_has_w(5));
            s.push_back(bench_steps::out());
            s.push_back(step_count::count_step());
            break;
        case 3:  // v(ids).out()
            s.push_back(bench_steps::v(opt_ids()));
            s.push_back(bench_steps::out());
            break;
        case 4:  // barrier_pushdown: the label filter answered by the edge step
            s.push_back(bench_steps::v());
            s.push_back(opt_out_e());
            s.push_back(opt_has_label("near"));
            s.push_back(step_count::count_step());
            break;
        case 5:  // lazy_barrier: equal vertices merged between hops
            s.push_back(bench_steps::v(opt_ids()));
            s.push_back(bench_steps::out());
            s.push_back(bench_steps::out());
            s.push_back(bench_steps::out());
            s.push_back(bench_steps::out());
            s.push_back(step_count::count_step());
            break;
        case 7:  // degree fold: a walk, then a filter on the vertices reached
            s.push_back(bench_steps::v());
            s.push_back(bench_steps::out());
            s.push_back(opt_has_w(5));
            s.push_back(step_count::count_step());
            break;
        case 8:  // degree fold: one label's out-degrees
            s.push_back(bench_steps::v());
            s.push_back(opt_has_label("a"));
            s.push_back(bench_steps::out());
            s.push_back(step_count::count_step());
            break;
        case 9:  // 1,000 ids looked up, their out-degrees counted
            s.push_back(bench_steps::v(opt_ids()));
            s.push_back(bench_steps::out());
            s.push_back(step_count::count_step());
            break;
        default:  // lazy_barrier over the whole graph, two hops (and the degree fold)
            s.push_back(bench_steps::v());
            s.push_back(bench_steps::out());
            s.push_back(bench_steps::out());
            s.push_back(step_count::count_step());
            break;
    }
    return s;
}

const char* const kOptNames[] = {"v.has_label(a).count",       "v.out.count",  "v.has(w,5).out.count",
                                 "v(ids).out",                 "v.out_e.has_label(near).count",
                                 "v(ids).out.out.out.out.count", "v.out.out.count",
                                 "v.out.has(w,5).count",       "v.has_label(a).out.count", "v(ids).out.count"};

// Mode 1: every rule on; 0: every rule off; 2: every rule on but count_pushdown,
// which switches the degree folds off: their gain in one run.
const char* const kOptModes[] = {" off", " on", " on, count_pushdown off"};

void optimizer_query(benchmark::State& state) {
    const int which = int(state.range(0));
    const int mode = int(state.range(1));
    const auto steps = opt_query(which);
    auto& g = opt_graph();
    std::size_t n = 0;
    for (auto _ : state) {
        TraversalGraphRun run(g);
        GraphTraversalSource source(run);
        source.steps = steps;
        if (mode != 1) {
            source.options.insert_or_assign(
                "optimizer.disabled",
                value::ElementProperty::array({value::ElementProperty::string(mode == 0 ? "all" : "count_pushdown")}));
        }
        auto out = source.internal_to_list_expanded("to_list");
        if (!out) {
            state.SkipWithError(out.error()->message().c_str());
            return;
        }
        n = out->size();
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(std::string(kOptNames[which]) + kOptModes[mode]);
    state.counters["results"] = double(n);
}

}  // namespace

BENCHMARK(optimizer_query)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 0}})->Unit(benchmark::kMillisecond)->MinTime(0.5);
// The degree folds against the same plan with them switched off.
BENCHMARK(optimizer_query)->ArgsProduct({{6, 7, 8, 9}, {1, 2}})->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_MAIN();
