// group_count().by(T.label) over every vertex and every edge of a random graph
// of 1,000,000 vertices and 10,000,000 edges (MV_BENCH_VERTICES sets another
// vertex count, with ten edges per vertex), against hand-written loops over
// the same store. The "ratio" counter of each pair is the engine's time over
// the loop's, both measured alternately in this process.
#include <benchmark/benchmark.h>

#include "../support/bench_env.hpp"
#include "../support/engine_vs_loop.hpp"

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/start_steps.hpp"
#include "value/stream_map.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;

namespace {

using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

using marrowvine::bench::vertex_total;

// Vertices carry one of four labels, edges one of eight.
graph::TraversalGraph& store() {
    // The lambda runs on the first call only, and later calls return the same graph. It is held by
    // a pointer that is not deleted, so no time goes into tearing it down at exit.
    static graph::TraversalGraph* g = [] {
        auto* graph = new graph::TraversalGraph();
        // The fixed seed makes every run draw the same labels and endpoints, as long as the draws
        // below keep their order.
        std::mt19937_64 rng(7);
        const std::uint32_t kVertices = vertex_total();
        // Widened before multiplying, since ten times a large 32-bit vertex count could wrap.
        const std::uint64_t kEdges = 10 * std::uint64_t(kVertices);
        std::vector<std::vector<std::string>> vertex_labels;
        for (int i = 0; i < 4; ++i) vertex_labels.push_back({"vl" + std::to_string(i)});
        std::vector<VertexHandle> vs;
        vs.reserve(kVertices);
        for (std::uint32_t i = 0; i < kVertices; ++i) {
            vs.push_back(graph->insert_vertex_raw(std::to_string(i), vertex_labels[rng() % 4], value::PropertyMap()));
        }
        for (std::uint64_t i = 0; i < kEdges; ++i) {
            // Endpoints are drawn independently, so self-loops and parallel edges can occur. With
            // no vertices there are no edges either, and the modulo is not reached.
            const auto from = vs[rng() % kVertices], to = vs[rng() % kVertices];
            graph->insert_edge_raw("e" + std::to_string(i), "el" + std::to_string(rng() % 8), std::nullopt, from, to);
        }
        return graph;
    }();
    return *g;
}

Counts engine_group_count(bool edges) {
    TraversalGraphRun run(std::as_const(store()));
    GraphTraversalSource s(run);
    if (edges) {
        s.steps.push_back(GraphStep::make<StepE>("e"));
    } else {
        s.steps.push_back(GraphStep::make<StepV>("v"));
    }
    GraphStep group = step_group::group_step(true);
    // The by() modulator is attached while the step is still held here, because the push below
    // moves it into the step list.
    group.modulated()->push_modulator_by(By{By::Label{}}, "by");
    s.steps.push_back(std::move(group));
    auto out = s.run();
    // Grouping folds the whole traversal into one map, so any other number of results counts as a
    // failure.
    if (!out.result || out.result->size() != 1) throw std::runtime_error("the traversal failed");
    Counts counts;
    for (const auto& entry : (*out.result)[0].value.object_map()) {
        // Keys hold the label text and values an integer count. The text is copied because the
        // result dies with this call.
        counts.emplace_back(std::string(entry.key.as<value::tv::Computed>()->value.str().view()),
                            std::uint64_t(entry.value.as<value::tv::Computed>()->value.number().as_int()));
    }
    return counts;
}

// First-seen label order, counts per label: what the engine answers, by hand.
template <class LabelOf>
Counts loop_counts(std::uint32_t slots, LabelOf label_of) {
    // Maps a label to its position in both counts and n. The keys are views, so the text that
    // label_of returns has to outlive the scan.
    absl::flat_hash_map<std::string_view, std::size_t> index;
    Counts counts;
    std::vector<std::uint64_t> n;
    for (std::uint32_t i = 0; i < slots; ++i) {
        const std::optional<std::string_view> label = label_of(i);
        if (!label) continue;
        // An unseen label gets the next free position, while a known one keeps its own. Labels
        // vl2, vl0, vl2 get positions 0, 1, 0, which leaves n as {2, 1}.
        auto [it, fresh] = index.try_emplace(*label, n.size());
        if (fresh) {
            // Both vectors grow together, so that one position serves for the name and its tally.
            counts.emplace_back(std::string(*label), 0);
            n.push_back(0);
        }
        ++n[it->second];
    }
    // The scan touches only the plain integers in n, and the totals join their names here.
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i].second = n[i];
    return counts;
}

Counts loop_vertices() {
    const auto& g = store();
    // Slots are walked rather than vertices, so empty ones have to be skipped. Only the first
    // label counts, which is enough as the store gives each vertex exactly one.
    return loop_counts(g.vertex_slot_count(), [&](std::uint32_t v) -> std::optional<std::string_view> {
        if (!g.vertex_slot_occupied(v)) return std::nullopt;
        const auto labels = g.vertex_labels_at(v);
        if (labels.size() == 0) return std::nullopt;
        return std::string_view(labels[0]);
    });
}

Counts loop_edges() {
    const auto& g = store();
    return loop_counts(g.edge_slot_count(), [&](std::uint32_t e) -> std::optional<std::string_view> {
        if (!g.edge_slot_occupied(e)) return std::nullopt;
        return g.edge_label_at(e);
    });
}

Counts engine_vertices() { return engine_group_count(false); }
Counts engine_edges() { return engine_group_count(true); }

void compare(benchmark::State& state, Counts (*engine)(), Counts (*loop)()) {
    // Builds the graph before anything is timed, or the first measured call would pay for it.
    store();
    marrowvine::bench::engine_vs_loop(state, engine, loop);
}

}  // namespace

// Each iteration scans the whole graph, so three are fixed here instead of letting the library
// choose. The time reported is the one set by hand, not the library's own clock.
BENCHMARK_CAPTURE(compare, v_group_count_by_label, engine_vertices, loop_vertices)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, e_group_count_by_label, engine_edges, loop_edges)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
