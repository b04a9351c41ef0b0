// The fixed cost of a small query: a script run over a sample of 1,000 string
// ids, as a caller's execute() runs it (evaluation, then the result's
// traversals run to their values), without the Python layer around it. Each
// benchmark adds one piece to the one before, so the differences say where
// the time goes.
//
// MARROWVINE_BENCH_VERTICES (default 200,000) sets the graph's size; each
// vertex has ten out-edges to random vertices, labelled e or f, and a
// property w.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/shared/graph.hpp"
#include "script/eval/checks.hpp"
#include "script/eval/eval.hpp"
#include "script/traversal_value.hpp"
#include "value/element_property.hpp"

namespace {

using namespace marrowvine;

struct Fixture {
    std::shared_ptr<graph::AnyGraph> graph;
    std::string ids;
};

std::size_t vertex_count() {
    const char* n = std::getenv("MARROWVINE_BENCH_VERTICES");
    return n ? std::strtoull(n, nullptr, 10) : 200'000;
}

void must(const script::eval::EvalResult& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
        std::abort();
    }
}

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        out.graph = script::source::make_shared_graph(graph::TraversalGraph{});
        const std::size_t n = vertex_count();
        const script::ScriptLimits limits = script::ScriptLimits::unlimited();
        constexpr std::size_t chunk = 5000;
        for (std::size_t i = 0; i < n; i += chunk) {
            std::string csv;
            for (std::size_t j = i; j < std::min(n, i + chunk); ++j)
                csv += (j > i ? "\n" : "") + std::to_string(j) + "," + "abc"[j % 3] + "," + std::to_string(j % 10);
            script::eval::NamedParams p;
            p.emplace("csv", value::ElementProperty::string(csv));
            must(script::eval::eval_value_atomic(out.graph,
                                                 "for line in csv.split(\"\\n\") { let f = line.split(\",\");"
                                                 " g.add_v(f[1]).property(T.id, f[0]).property(\"w\", parse_int(f[2]))"
                                                 ".iterate(); }",
                                                 std::move(p), limits, nullptr),
                 "vertices");
        }
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i < n * 10; i += chunk) {
            std::string csv;
            for (std::size_t k = i; k < std::min(n * 10, i + chunk); ++k)
                csv += (k > i ? "\n" : "") + std::to_string(rng() % n) + "," + std::to_string(rng() % n) + "," +
                       "ef"[k % 2];
            script::eval::NamedParams p;
            p.emplace("csv", value::ElementProperty::string(csv));
            must(script::eval::eval_value_atomic(out.graph,
                                                 "for line in csv.split(\"\\n\") { let f = line.split(\",\");"
                                                 " g.add_e(f[2]).from(f[0]).to(f[1]).iterate(); }",
                                                 std::move(p), limits, nullptr),
                 "edges");
        }
        for (int k = 0; k < 1000; ++k) out.ids += (k ? "," : "") + std::to_string(rng() % n);
        // The first traversal after a load does the graph's one-time work (its adjacency settled
        // into place); none of the timed runs should.
        must(script::eval::eval_value_with_limits(out.graph, "g.v().out().count().next()", {}, limits, nullptr),
             "warm-up");
        return out;
    }();
    return f;
}

// One execute() as the Python layer makes it: evaluated, then materialised.
void run(benchmark::State& state, const char* script, bool with_ids) {
    const Fixture& f = fixture();
    const script::ScriptLimits limits = script::ScriptLimits::unlimited();
    const std::uint64_t allocs_before = base::alloc_tracking::thread_alloc_count();
    for (auto _ : state) {
        script::eval::NamedParams p;
        if (with_ids) p.emplace("ids", value::ElementProperty::string(f.ids));
        auto v = script::eval::eval_value_with_limits(f.graph, script, std::move(p), limits, nullptr);
        must(v, script);
        auto done = script::eval::materialize_traversals(std::move(*v), limits.max_value_depth);
        must(done, script);
        benchmark::DoNotOptimize(done);
    }
    // Allocations per run: the fixed cost's other measure, steady on a busy machine.
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(base::alloc_tracking::thread_alloc_count() - allocs_before),
        benchmark::Counter::kAvgIterations);
}

void BM_One(benchmark::State& s) { run(s, "1", false); }
void BM_OneWithIds(benchmark::State& s) { run(s, "1", true); }
void BM_Split(benchmark::State& s) { run(s, "ids.split(\",\").len()", true); }
void BM_StartOnly(benchmark::State& s) { run(s, "g.v(ids.split(\",\")); 1", true); }
void BM_StartCount(benchmark::State& s) { run(s, "g.v(ids.split(\",\")).count().next()", true); }
void BM_OneStartWalk(benchmark::State& s) { run(s, "g.v(\"5\").out().count().next()", false); }
void BM_OneStartCount(benchmark::State& s) { run(s, "g.v(\"5\").count().next()", false); }
void BM_Q5(benchmark::State& s) { run(s, "g.v(ids.split(\",\")).out().count().next()", true); }
void BM_S07(benchmark::State& s) { run(s, "g.v(ids.split(\",\")).out(\"e\").out(\"f\").values(\"w\").sum().next()", true); }
void BM_S27(benchmark::State& s) { run(s, "g.v(ids.split(\",\")).out().id().to_list()", true); }
void BM_S33(benchmark::State& s) {
    run(s,
        "g.v(ids.split(\",\")).order().by(__.out().values(\"w\").sum(), Order.desc).limit(10)"
        ".map(__.out().values(\"w\").sum()).to_list()",
        true);
}

BENCHMARK(BM_One)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneWithIds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Split)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneStartCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneStartWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Q5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_S07)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_S27)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_S33)->Unit(benchmark::kMicrosecond);

std::vector<std::string> split_ids(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size()) {
        std::size_t c = s.find(',', at);
        if (c == std::string::npos) c = s.size();
        out.push_back(s.substr(at, c - at));
        at = c + 1;
    }
    return out;
}

// The id lookup alone: the sample's 1,000 ids found in one batch, the handles handed on in
// blocks to a callback that only sums them.
void BM_FindVertices(benchmark::State& state) {
    const Fixture& f = fixture();
    auto read = f.graph->read();
    const graph::TraversalGraph& g = read->graph();
    const auto owned = split_ids(f.ids);
    std::vector<std::string_view> views(owned.begin(), owned.end());
    for (auto _ : state) {
        std::uint64_t n = 0;
        g.find_vertices(views, [&](std::span<const graph::VertexHandle> block) {
            for (const graph::VertexHandle h : block) n += h.index;
            return true;
        });
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FindVertices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
