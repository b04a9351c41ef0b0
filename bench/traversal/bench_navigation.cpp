// Engine traversals against hand-written loops over the same store, on a
// random graph of 1,000,000 vertices and 10,000,000 edges (MV_BENCH_VERTICES
// sets another vertex count, with ten edges per vertex). Each pair computes
// the same count; compare the times of a pair (the "ratio" counter of an
// engine run is its time over the loop's, measured in the same process).
#include <benchmark/benchmark.h>

#include "../support/bench_env.hpp"
#include "../support/count_step.hpp"
#include "../support/engine_vs_loop.hpp"

#include <chrono>
#include <cstdlib>
#include <random>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"

#include "bench_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;
using bench_steps::out;
using bench_steps::v;

namespace {

using marrowvine::bench::vertex_total;


// Half the vertices are labelled "a", the rest "b"; each has "w" in 0..9.
graph::TraversalGraph& store() {
    // Built on the first call and never deleted. The fixed seed gives every run with the same
    // vertex count the same graph, so times from separate runs can be compared.
    static graph::TraversalGraph* g = [] {
        auto* graph = new graph::TraversalGraph();
        std::mt19937_64 rng(42);
        const std::uint32_t kVertices = vertex_total();
        // The count is widened before multiplying, because ten times a large 32-bit vertex count,
        // such as 500,000,000, would not fit in 32 bits.
        const std::uint64_t kEdges = 10 * std::uint64_t(kVertices);
        std::vector<VertexHandle> vs;
        vs.reserve(kVertices);
        const std::vector<std::string> a{"a"}, b{"b"};
        for (std::uint32_t i = 0; i < kVertices; ++i) {
            value::PropertyMap props;
            // The values run from 0 to 9, so the test for w above 5 keeps 6 to 9, about four edges
            // in ten.
            props.insert(value::SmallString("w"), value::ElementProperty::integer(std::int64_t(rng() % 10)));
            vs.push_back(graph->insert_vertex_raw(std::to_string(i), (i & 1) ? b : a, std::move(props)));
        }
        for (std::uint64_t i = 0; i < kEdges; ++i) {
            // The two draws are separate declarators, so from is drawn before to. As arguments of
            // a single call their order would be unspecified. Self-loops and repeated edges can
            // occur.
            const auto from = vs[rng() % kVertices], to = vs[rng() % kVertices];
            graph->insert_edge_raw("e" + std::to_string(i), std::string("link"), std::nullopt, from, to);
        }
        return graph;
    }();
    return *g;
}

std::uint64_t run_count(std::vector<GraphStep> steps) { return marrowvine::bench::run_count(store(), std::move(steps)); }

// The step list is built anew on each call, because run_count moves the steps into the run. That
// building is therefore part of the engine's measured time.
std::uint64_t engine_out_out() { return run_count([] {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(out());
    s.push_back(out());
    return s;
}()); }

std::uint64_t engine_label_out() { return run_count([] {
    std::vector<GraphStep> s;
    s.push_back(v());
    // Here the label test is a step of its own after v(), so the engine is given a start step
    // followed by a filter.
    s.push_back(GraphStep::make<step::filter::StepHasLabel>("has_label", LabelList{"a"}));
    s.push_back(out());
    return s;
}()); }

std::uint64_t engine_out_has() { return run_count([] {
    std::vector<GraphStep> s;
    s.push_back(v());
    s.push_back(out());
    s.push_back(GraphStep::make<step::filter::StepHasP>("has_p",
                                                        value::P::gt(value::PValue::integer(5)), "w"));
    return s;
}()); }

// The hand-written loops read the same slots and edge arrays.
std::uint64_t loop_out_out() {
    const auto& g = store();
    std::uint64_t n = 0;
    for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
        // Slot numbers may include unoccupied ones, which the loops have to pass over before
        // reading edges, labels or properties.
        if (!g.vertex_slot_occupied(v)) continue;
        // The other end of an edge is itself a slot number, so its edge list can be indexed
        // directly. The length of that list is the number of second steps, which need no visit.
        for (const auto& e : g.out_edges_at(v)) n += g.out_edges_at(e.other).size();
    }
    return n;
}

std::uint64_t loop_label_out() {
    const auto& g = store();
    std::uint64_t n = 0;
    for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
        if (!g.vertex_slot_occupied(v)) continue;
        const auto labels = g.vertex_labels_at(v);
        bool has = false;
        // A vertex can carry several labels, so the whole list is tested, and its edges are added
        // once however many labels it has.
        for (std::size_t i = 0; i < labels.size(); ++i) has |= labels[i] == "a";
        if (has) n += g.out_edges_at(v).size();
    }
    return n;
}

std::uint64_t loop_out_has() {
    const auto& g = store();
    std::uint64_t n = 0;
    for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
        if (!g.vertex_slot_occupied(v)) continue;
        for (const auto& e : g.out_edges_at(v)) {
            const auto* w = g.vertex_properties_at(e.other).get("w");
            // The pointer and the type are tested before the number is read, so a vertex without a
            // numeric "w" adds nothing. A passing target adds one for each edge that reaches it.
            n += w && w->is_number() && w->number().as_int() > 5;
        }
    }
    return n;
}

void compare(benchmark::State& state, std::uint64_t (*engine)(), std::uint64_t (*loop)()) {
    // Building the graph here keeps that work out of the first timed engine call.
    store();
    marrowvine::bench::engine_vs_loop(state, engine, loop);
}

}  // namespace

// Each pair runs three times. The printed time is the engine's alone, since that is what
// engine_vs_loop passes on as manual time.
BENCHMARK_CAPTURE(compare, v_out_out_count, engine_out_out, loop_out_out)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, v_has_label_out_count, engine_label_out, loop_label_out)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, v_out_has_w_gt5_count, engine_out_has, loop_out_has)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
