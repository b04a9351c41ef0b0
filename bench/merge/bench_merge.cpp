// Upserts against plain creation of the same data, one run each on a fresh
// graph: merge_v of N vertices by an indexed id (first creating, then all
// matching) and by a property (a label's members scanned per lookup), against
// add_v of N vertices; merge_e of 10*N edges (1,000,000 by default) between
// N vertices, found through the out-vertex's edges, against add_e of the same
// pairs. Each run feeds its rows through inject(); the "rate" counter is
// elements per second. MV_BENCH_VERTICES sets N (default 100,000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/bench_env.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/mutation/merge_map.hpp"
#include "traversal/step/mutation/step_add_e.hpp"
#include "traversal/step/mutation/step_add_v.hpp"
#include "traversal/step/start_steps.hpp"

namespace {

namespace mv = marrowvine;
namespace tr = marrowvine::traversal;
namespace mm = marrowvine::traversal::merge_map;
using mv::value::ElementProperty;
using mv::value::PropertyMap;
using tr::GraphStep;
using tr::StepKind;

std::uint32_t vertex_total() { return marrowvine::bench::vertex_total(100'000); }

// Makes one input row, a property map wrapped as a value. Entries of an initializer list are
// const, so the values are copied into the map, not moved.
ElementProperty row(std::initializer_list<std::pair<const char*, ElementProperty>> entries) {
    PropertyMap m;
    for (const auto& [k, v] : entries) m.insert(mv::value::SmallString(k), v);
    return ElementProperty::property_map(std::move(m));
}

// Rows have distinct k values, so no two of them describe the same vertex: row 7 has label "p", k
// = 7 and, if asked for, the id "7".
std::vector<ElementProperty> vertex_rows(std::uint32_t n, bool with_id) {
    std::vector<ElementProperty> rows;
    rows.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (with_id) {
            rows.push_back(row({{"T.id", ElementProperty::string(std::to_string(i))},
                                {"T.label", ElementProperty::string("p")},
                                {"k", ElementProperty::integer(i)}}));
        } else {
            // Without T.id, a merge has just the label and k to match on.
            rows.push_back(row({{"T.label", ElementProperty::string("p")}, {"k", ElementProperty::integer(i)}}));
        }
    }
    return rows;
}

// Ten distinct out-neighbours for every vertex, so no pair repeats.
std::vector<ElementProperty> edge_rows(std::uint32_t vertices) {
    // The ull suffix makes the product 64-bit; in 32 bits it would wrap above 429,496,729
    // vertices.
    const std::uint64_t n = 10ull * vertices;
    std::vector<ElementProperty> rows;
    rows.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        // The rows go round all the vertices ten times, and the round number sets the distance to
        // the target. With 100,000 vertices, row 250,003 is in round 2 and links 50,003 to 50,006;
        // row 99,999 wraps round to target 0. Distances run from 1 to 10, so more than ten
        // vertices are needed to keep an edge from ending where it starts.
        const std::uint64_t out = i % vertices, in = (out + i / vertices + 1) % vertices;
        rows.push_back(row({{"T.label", ElementProperty::string("l")},
                            {"Direction.OUT", ElementProperty::string(std::to_string(out))},
                            {"Direction.IN", ElementProperty::string(std::to_string(in))}}));
    }
    return rows;
}

// Start step that feeds the rows into the traversal; it takes them over, so a caller that needs
// them twice has to build them twice.
GraphStep inject(std::vector<ElementProperty> rows) {
    return GraphStep::make<tr::StepInject>("inject", std::move(rows));
}
// Passes its input through unchanged. Given to a merge step as its map argument, it makes the
// incoming row itself the description of what to match or create.
tr::AnonymousTraversal identity() {
    std::vector<GraphStep> s;
    s.push_back(GraphStep::make<tr::map_steps::StepIdentity>("identity"));
    return tr::AnonymousTraversal(std::move(s));
}
// Picks one entry out of the incoming row; the add_e run uses it to get an endpoint's id.
tr::AnonymousTraversal select(std::string key) {
    std::vector<GraphStep> s;
    s.push_back(tr::map_steps::select_step(mv::value::ArgStrings::from(std::string_view(key)), mv::value::Pop::last));
    return tr::AnonymousTraversal(std::move(s));
}

// Runs the steps against g with a new run and source per call, and returns the number of results.
// An error is thrown, so that a traversal that failed is not timed as if it had done its work.
std::size_t run(mv::graph::TraversalGraph& g, std::vector<GraphStep> steps) {
    tr::TraversalGraphRun r(g);
    tr::GraphTraversalSource s(r);
    for (auto& step : steps) tr::push_step_into(s.steps, std::move(step), "g");
    auto out = s.run();
    if (!out.result) throw std::runtime_error(out.result.error()->message());
    return out.result->size();
}

std::vector<GraphStep> merge_v_steps(std::vector<ElementProperty> rows) {
    std::vector<GraphStep> s;
    s.push_back(inject(std::move(rows)));
    // The lowering call is made on a temporary traversal, and its first step is moved out within
    // the same expression, while the temporary is still alive.
    s.push_back(std::move(tr::AnonymousTraversal()
                              .merge_v_lowered(mm::MergeInput{mm::MergeInput::Traversal{identity()}}, false)
                              .steps.front()));
    return s;
}

// The library divides a kIsRate counter by the measured time. `elements` is the count for one
// pass, which fits the single iteration that the registrations below ask for.
void report(benchmark::State& state, std::uint64_t elements) {
    state.counters["rate"] = benchmark::Counter(double(elements), benchmark::Counter::kIsRate);
}

// The graph starts empty and the ids are distinct, so each row misses and creates a vertex. Making
// the graph and the rows is kept out of the timing.
void BM_merge_v_by_id(benchmark::State& state) {
    const std::uint32_t n = vertex_total();
    for (auto _ : state) {
        state.PauseTiming();
        mv::graph::TraversalGraph g;
        auto rows = vertex_rows(n, true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(run(g, merge_v_steps(std::move(rows))));
    }
    report(state, n);
}

void BM_merge_v_by_id_matching(benchmark::State& state) {
    const std::uint32_t n = vertex_total();
    for (auto _ : state) {
        state.PauseTiming();
        mv::graph::TraversalGraph g;
        // The untimed first merge creates all n vertices, so the timed one, fed equal rows, finds
        // a match for each.
        run(g, merge_v_steps(vertex_rows(n, true)));
        // Built afresh because the first merge consumed its own rows.
        auto rows = vertex_rows(n, true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(run(g, merge_v_steps(std::move(rows))));
    }
    report(state, n);
}

// Also starts empty with distinct k values, so each lookup misses. When a lookup scans the label's
// members, row i goes past the i vertices made before it, and the total grows with the square of
// n: about 5e9 visits for 100,000 rows.
void BM_merge_v_by_property(benchmark::State& state) {
    const std::uint32_t n = vertex_total();
    for (auto _ : state) {
        state.PauseTiming();
        mv::graph::TraversalGraph g;
        auto rows = vertex_rows(n, false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(run(g, merge_v_steps(std::move(rows))));
    }
    report(state, n);
}

// The same rows through add_v("p"): one vertex each, with the label and k (ids made by the store).
void BM_add_v(benchmark::State& state) {
    const std::uint32_t n = vertex_total();
    for (auto _ : state) {
        state.PauseTiming();
        mv::graph::TraversalGraph g;
        auto rows = vertex_rows(n, true);
        state.ResumeTiming();
        std::vector<GraphStep> s;
        s.push_back(inject(std::move(rows)));
        s.push_back(GraphStep::make<tr::step::mutation::StepAddV>("add_v",
                                                                  std::vector<std::string>{"p"}));
        // Has to follow the push of add_v, since it works on the last step in the list. It sets
        // the same k = 0 on each new vertex; the rows only decide how many times the step runs.
        s.back().side_effect_mut().as_add_element_mut()->fold_property("k", ElementProperty::integer(0));
        benchmark::DoNotOptimize(run(g, std::move(s)));
    }
    report(state, n);
}

// The caller owns the returned graph. The ids are the decimal strings "0" to n - 1, the same form
// edge_rows writes for its endpoints, so each endpoint can be found.
mv::graph::TraversalGraph* vertices_only(std::uint32_t n) {
    auto* g = new mv::graph::TraversalGraph();
    for (std::uint32_t i = 0; i < n; ++i) g->insert_vertex_raw(std::to_string(i), {"p"}, PropertyMap{});
    return g;
}

// The graph starts without edges and the pairs are distinct for the default size, so the rows
// create edges and do not match. A vertex gains one out-edge per round, so a lookup meets at most
// nine earlier ones: row 250,003 finds two at vertex 50,003.
void BM_merge_e(benchmark::State& state) {
    const std::uint32_t n = vertex_total();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<mv::graph::TraversalGraph> g(vertices_only(n));
        auto rows = edge_rows(n);
        state.ResumeTiming();
        std::vector<GraphStep> s;
        s.push_back(inject(std::move(rows)));
        s.push_back(std::move(tr::AnonymousTraversal()
                                  .merge_e_lowered(mm::MergeInput{mm::MergeInput::Traversal{identity()}}, false)
                                  .steps.front()));
        benchmark::DoNotOptimize(run(*g, std::move(s)));
    }
    report(state, 10ull * n);
}

// The same pairs through add_e("l").from(__.select(out)).to(__.select(in)).
void BM_add_e(benchmark::State& state) {
    const std::uint32_t n = vertex_total();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<mv::graph::TraversalGraph> g(vertices_only(n));
        auto rows = edge_rows(n);
        state.ResumeTiming();
        std::vector<GraphStep> s;
        s.push_back(inject(std::move(rows)));
        s.push_back(GraphStep::make<tr::step::mutation::StepAddE>(
            "add_e", tr::step::mutation::AddLabel{tr::step::mutation::AddLabel::Fixed{"l"}}));
        // The two modulators come right after add_e, the step they give endpoints to. Each selects
        // its id from the same row, so the edges are those merge_e is given.
        s.push_back(GraphStep::make<tr::StepFrom>("from", std::nullopt, select("Direction.OUT")));
        s.push_back(GraphStep::make<tr::StepTo>("to", std::nullopt, select("Direction.IN")));
        benchmark::DoNotOptimize(run(*g, std::move(s)));
    }
    report(state, 10ull * n);
}

}  // namespace

// One iteration each, since a pass needs its own new graph and the rate counter counts one pass.
// Plain creation is registered ahead of the merges it is compared with.
BENCHMARK(BM_add_v)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_merge_v_by_id)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_merge_v_by_id_matching)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_merge_v_by_property)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_add_e)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_merge_e)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
