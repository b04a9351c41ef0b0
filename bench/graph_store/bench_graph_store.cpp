// Graph store: insert rate, out-edge walk against a plain compressed-sparse-row
// walk of the same graph (ratio in one run), and bytes per vertex and per edge.
//
// The graph is random: 1,000,000 vertices labelled "node" and 10,000,000 edges
// labelled "link" between uniformly drawn endpoints, no properties, automatic ids
// (MV_BENCH_VERTICES sets another vertex count, with ten edges per vertex).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "graph/traversal_graph.hpp"

namespace {

using marrowvine::graph::TraversalGraph;
using marrowvine::graph::VertexHandle;
using marrowvine::value::PropertyMap;

// MV_BENCH_VERTICES picks a smaller graph for a quick run (ten edges per vertex).
std::size_t vertex_total() {
  // strtoul gives 0 for text that does not start with a number, so an unset variable, "0" and
  // "abc" all end in the default of 1,000,000.
  const char* s = std::getenv("MV_BENCH_VERTICES");
  const unsigned long v = s ? std::strtoul(s, nullptr, 10) : 0;
  return v > 0 ? v : 1'000'000;
}
// Both totals are set before main, in the order written here; kEdges reads kVertices and so has to
// stay below it.
const std::size_t kVertices = vertex_total();
const std::size_t kEdges = 10 * kVertices;

// Adds the allocated arena bytes and the bytes in separately mapped blocks. Large arrays usually
// get their own mapping, so the first term alone would miss much of the graph's growth.
std::size_t heap_in_use() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

struct Built {
  std::unique_ptr<TraversalGraph> graph;
  double vertex_seconds = 0;
  double edge_seconds = 0;
  double bytes_per_vertex = 0;
  double bytes_per_edge = 0;
  double bytes_per_edge_compacted = 0;
  double shrink_seconds = 0;
  // The same out-edges as a plain CSR: per vertex slot, its (edge, target) pairs newest first.
  std::vector<std::uint32_t> offsets;
  // csr_edge and csr_target run in parallel: index i in both describes one out-edge, and slot v
  // owns the indices from offsets[v] up to but not including offsets[v + 1].
  std::vector<std::uint32_t> csr_edge;
  std::vector<std::uint32_t> csr_target;
};

// The first caller pays for the whole build; later calls return the same object, so every
// benchmark here works on one graph and its CSR copy.
Built& built() {
  static Built b = [] {
    Built r;
    using clock = std::chrono::steady_clock;
    const std::size_t base = heap_in_use();
    r.graph = std::make_unique<TraversalGraph>();
    TraversalGraph& g = *r.graph;
    std::vector<VertexHandle> vs;
    // Reserving up front keeps reallocation out of the timed insert loop and fixes the capacity
    // that is later subtracted from the vertex memory.
    vs.reserve(kVertices);
    const std::vector<std::string> node{"node"};
    auto t0 = clock::now();
    for (std::size_t i = 0; i < kVertices; ++i) vs.push_back(*g.add_vertex(std::nullopt, node, PropertyMap{}));
    auto t1 = clock::now();
    const std::size_t after_vertices = heap_in_use();
    // The fixed seed repeats the same draws on each run. Endpoints are drawn independently, so
    // self-loops and parallel edges can occur.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::size_t> pick(0, kVertices - 1);
    const std::optional<std::string> link("link");
    for (std::size_t i = 0; i < kEdges; ++i) {
      benchmark::DoNotOptimize(g.add_edge(std::nullopt, link, vs[pick(rng)], vs[pick(rng)], PropertyMap{}));
    }
    auto t2 = clock::now();
    const std::size_t after_edges = heap_in_use();
    // Bulk loads end by compacting the graph; measure both states.
    auto t3 = clock::now();
    g.shrink_to_fit();
    auto t4 = clock::now();
    const std::size_t after_shrink = heap_in_use();
    r.shrink_seconds = std::chrono::duration<double>(t4 - t3).count();
    // The handle list is alive in both readings and cancels out, so only the vertex figure needs
    // the correction for it.
    r.bytes_per_edge_compacted = static_cast<double>(after_shrink - after_vertices) / kEdges;
    r.vertex_seconds = std::chrono::duration<double>(t1 - t0).count();
    r.edge_seconds = std::chrono::duration<double>(t2 - t1).count();
    // The handle list is the benchmark's own; it does not count as graph memory.
    const double handles = static_cast<double>(vs.capacity() * sizeof(VertexHandle));
    r.bytes_per_vertex = (static_cast<double>(after_vertices - base) - handles) / kVertices;
    r.bytes_per_edge = static_cast<double>(after_edges - after_vertices) / kEdges;

    // Slots are counted rather than vertices, so that the CSR has one row per slot index, even for
    // a slot without edges. Offsets are 32-bit, which bounds the edge total this copy can
    // describe.
    const std::uint32_t n = g.vertex_slot_count();
    r.offsets.reserve(n + 1);
    r.csr_edge.reserve(kEdges);
    r.csr_target.reserve(kEdges);
    for (std::uint32_t v = 0; v < n; ++v) {
      // The row start is taken before its edges are appended: slots with 2, 0 and 3 edges give
      // offsets 0, 2, 2, and the push after the loop closes the last row with 5.
      r.offsets.push_back(static_cast<std::uint32_t>(r.csr_edge.size()));
      for (const auto& e : g.out_edges_at(v)) {
        r.csr_edge.push_back(e.edge);
        r.csr_target.push_back(e.other);
      }
    }
    r.offsets.push_back(static_cast<std::uint32_t>(r.csr_edge.size()));
    return r;
  }();
  return b;
}

std::uint64_t store_walk(const TraversalGraph& g) {
  std::uint64_t acc = 0;
  const std::uint32_t n = g.vertex_slot_count();
  for (std::uint32_t v = 0; v < n; ++v) {
    // Touches the edge list 24 slots ahead, at its start and eight entries further on, so the data
    // can arrive before the walk does. Adding to v instead of subtracting from n avoids unsigned
    // wrap when there are fewer than 24 slots.
    if (v + 24 < n) {
      const auto ahead = g.out_edges_at(v + 24);
      __builtin_prefetch(ahead.data());
      __builtin_prefetch(ahead.data() + 8);
    }
    if (!g.vertex_slot_occupied(v)) continue;
    for (const auto& e : g.out_edges_at(v)) acc += e.edge ^ e.other;
  }
  return acc;
}

// Computes the same sum as store_walk, so that the two differ only in how the edges are reached.
// The closing offset means offsets is not empty, and the subtraction cannot wrap.
std::uint64_t csr_walk(const Built& b) {
  std::uint64_t acc = 0;
  const std::size_t n = b.offsets.size() - 1;
  for (std::size_t v = 0; v < n; ++v) {
    for (std::uint32_t i = b.offsets[v]; i < b.offsets[v + 1]; ++i) acc += b.csr_edge[i] ^ b.csr_target[i];
  }
  return acc;
}

// Passing the result to DoNotOptimize keeps the compiler from dropping a walk whose sum nobody
// reads.
double seconds_of(auto&& f) {
  auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The loop itself measures nothing of interest; the counters report what built() recorded while it
// made the graph.
void BM_Build(benchmark::State& state) {
  Built& b = built();
  for (auto _ : state) benchmark::DoNotOptimize(b.graph.get());
  state.counters["vertex_inserts_per_s"] = kVertices / b.vertex_seconds;
  state.counters["edge_inserts_per_s"] = kEdges / b.edge_seconds;
  state.counters["bytes_per_vertex"] = b.bytes_per_vertex;
  state.counters["bytes_per_edge"] = b.bytes_per_edge;
  state.counters["bytes_per_edge_after_shrink"] = b.bytes_per_edge_compacted;
  state.counters["shrink_s"] = b.shrink_seconds;
}
BENCHMARK(BM_Build)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StoreWalk(benchmark::State& state) {
  Built& b = built();
  for (auto _ : state) benchmark::DoNotOptimize(store_walk(*b.graph));
  // The rate multiplies this value by the iterations and divides by the time, and the inversion
  // turns it into time per edge: 10,000,000 edges give 0.01, 20 iterations in 1 s make 0.2, and
  // the inverse is 5 ns.
  state.counters["ns_per_edge"] =
      benchmark::Counter(static_cast<double>(kEdges) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreWalk)->Unit(benchmark::kMillisecond);

void BM_CsrWalk(benchmark::State& state) {
  Built& b = built();
  for (auto _ : state) benchmark::DoNotOptimize(csr_walk(b));
  state.counters["ns_per_edge"] =
      benchmark::Counter(static_cast<double>(kEdges) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_CsrWalk)->Unit(benchmark::kMillisecond);

// Both walks alternated in one run; the best of each gives the ratio.
void BM_WalkRatio(benchmark::State& state) {
  Built& b = built();
  double best_store = 1e30, best_csr = 1e30;
  for (auto _ : state) {
    // Five rounds per iteration, store first and CSR second; taking each minimum discards rounds
    // slowed by other work.
    for (int i = 0; i < 5; ++i) {
      best_store = std::min(best_store, seconds_of([&] { return store_walk(*b.graph); }));
      best_csr = std::min(best_csr, seconds_of([&] { return csr_walk(b); }));
    }
  }
  state.counters["store_ns_per_edge"] = best_store * 1e9 / kEdges;
  state.counters["csr_ns_per_edge"] = best_csr * 1e9 / kEdges;
  state.counters["store_over_csr"] = best_store / best_csr;
}
BENCHMARK(BM_WalkRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
