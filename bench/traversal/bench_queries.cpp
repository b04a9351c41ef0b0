// The first queries of the quickstart, run by the engine alone (hand-built
// levels, no script), on two graphs: the modern sample graph, to set beside
// the time of the same query through Graph.execute (bench/python_queries.py
// reports the difference), and a generated graph of 100,000 vertices and
// 1,000,000 edges, the same one the Python benchmark builds.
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
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"
#include "value/predicate/predicate.hpp"

#include "bench_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;
using bench_steps::out;
using bench_steps::v;

namespace {

constexpr std::uint64_t kVertices = 100'000;
constexpr std::uint64_t kEdges = 1'000'000;

// The generator both benchmarks share, so that they build the same graph: a
// 31-bit linear congruential step, which the loading script can compute too.
// Its low bits repeat quickly, so a draw drops the low 8 bits of the state.
struct Lcg {
    std::uint64_t state = 42;
    std::uint64_t next() {
        state = (state * 1103515245 + 12345) % 2147483648;
        return state >> 8;
    }
};

// Even vertices are people with a name and an age, odd ones software with a
// name and a language; edges are "link" between random vertices.
graph::TraversalGraph& generated() {
    static graph::TraversalGraph* g = [] {
        auto* graph = new graph::TraversalGraph();
        std::vector<VertexHandle> vs;
        vs.reserve(kVertices);
        const std::vector<std::string> person{"person"}, software{"software"};
        for (std::uint64_t i = 0; i < kVertices; ++i) {
            value::PropertyMap props;
            props.insert(value::SmallString("name"), value::ElementProperty::string("v" + std::to_string(i)));
            if (i % 2 == 0) {
                props.insert(value::SmallString("age"), value::ElementProperty::integer(std::int64_t(i * 7 % 100)));
            } else {
                props.insert(value::SmallString("lang"), value::ElementProperty::string("java"));
            }
            vs.push_back(graph->insert_vertex_raw(std::to_string(i), i % 2 == 0 ? person : software, std::move(props)));
        }
        Lcg rng;
        for (std::uint64_t i = 0; i < kEdges; ++i) {
            const auto from = vs[rng.next() % kVertices];
            const auto to = vs[rng.next() % kVertices];
            graph->insert_edge_raw("e" + std::to_string(i), std::string("link"), std::nullopt, from, to);
        }
        return graph;
    }();
    return *g;
}

graph::TraversalGraph& modern() {
    static graph::TraversalGraph g = graph::TraversalGraph::tinkerpop_modern();
    return g;
}

GraphStep e() { return GraphStep::make<StepE>("e"); }
GraphStep has_label(std::string l) {
    return GraphStep::make<step::filter::StepHasLabel>("has_label", LabelList{std::move(l)});
}
GraphStep values(std::string key) {
    return step_values::values_step(value::PropKeys::one(value::PropKey::name(value::SmallString(key))));
}
GraphStep limit(std::uint64_t n) { return GraphStep::make<step_slicing::StepLimit>("limit", n); }
GraphStep count() { return step_count::count_step(); }
GraphStep age_above(std::int64_t n) {
    return GraphStep::make<step::filter::StepHasP>("has_p", value::P::gt(value::PValue::integer(n)),
                                                   std::string("age"));
}

template <class... S>
std::vector<GraphStep> level(S... steps) {
    std::vector<GraphStep> out;
    (out.push_back(std::move(steps)), ...);
    return out;
}

// The query's results materialised, as a terminal would: read out of the
// graph into property values.
std::size_t run_query(const graph::TraversalGraph& g, const std::vector<GraphStep>& steps) {
    TraversalGraphRun run(g);
    GraphTraversalSource source(run);
    source.steps = steps;
    auto out = source.internal_to_list_expanded("to_list");
    if (!out) throw std::runtime_error(out.error()->message());
    std::size_t n = 0;
    for (const auto& t : *out) {
        auto p = t.value.into_node_property(run.reader());
        if (!p) throw std::runtime_error(p.error()->message());
        benchmark::DoNotOptimize(*p);
        ++n;
    }
    return n;
}

// The same five queries for both graphs; the vertex whose neighbours are read
// is "1" on the modern graph and "0" on the generated one.
std::vector<GraphStep> query(int which, const char* start) {
    switch (which) {
        case 0: return level(v(), has_label("person"), values("name"));
        case 1: return level(e(), count());
        case 2: return level(v(LabelList{start}), out(), values("name"));
        case 3: return level(v(), age_above(30), values("name"));
        default: return level(v(), has_label("person"), values("name"), limit(1));
    }
}

const char* const kQueryNames[] = {"people_names", "edge_count", "out_neighbour_names", "age_gt_names",
                                   "first_person_name"};

void on_modern(benchmark::State& state) {
    const auto steps = query(int(state.range(0)), "1");
    std::size_t n = 0;
    for (auto _ : state) n = run_query(modern(), steps);
    state.SetLabel(kQueryNames[state.range(0)]);
    state.counters["results"] = double(n);
}

void on_generated(benchmark::State& state) {
    const auto steps = query(int(state.range(0)), "0");
    generated();
    std::size_t n = 0;
    for (auto _ : state) n = run_query(generated(), steps);
    state.SetLabel(kQueryNames[state.range(0)]);
    state.counters["results"] = double(n);
}

}  // namespace

BENCHMARK(on_modern)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(on_generated)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
