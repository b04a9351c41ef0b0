// Packed snapshot: save and load times and bytes per edge of a random graph
// (1,000,000 vertices, 10,000,000 edges, one integer property on each element),
// against writing the same data as CSV with a plain loop, in one run.
// MV_BENCH_VERTICES picks a smaller graph (ten edges per vertex). MV_BENCH_SNAPSHOT names a
// file the load-only benchmark reads, writing it first when it does not exist, and keeps, so a
// profile of repeated loads need not include building and saving the graph.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/snapshot.hpp"

namespace {

using marrowvine::graph::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// An unset, non-numeric or zero setting ends up as 0 here and falls back to 1,000,000, so the
// result is at least 1, as snapbench_graph needs.
std::size_t snapbench_vertices() {
  const char* s = std::getenv("MV_BENCH_VERTICES");
  const unsigned long v = s ? std::strtoul(s, nullptr, 10) : 0;
  return v > 0 ? v : 1'000'000;
}

double snapbench_seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Needs nv of at least 1, because the upper bound nv - 1 would wrap around at 0. Handles are kept
// in insertion order so that a random index picks an endpoint, and the fixed seed repeats the same
// sequence of draws on each run.
TraversalGraph snapbench_graph(std::size_t nv) {
  TraversalGraph g;
  std::vector<marrowvine::graph::VertexHandle> vs;
  vs.reserve(nv);
  for (std::size_t i = 0; i < nv; ++i)
    vs.push_back(*g.add_vertex(std::nullopt, {"node"},
                               PropertyMap{{"rank", ElementProperty::integer(static_cast<std::int64_t>(i))}}));
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, nv - 1);
  // Both endpoints are drawn independently, so self-loops and parallel edges can occur. Weights
  // cycle through 0 to 999: edge 1,234 gets weight 234.
  for (std::size_t i = 0; i < nv * 10; ++i)
    (void)g.add_edge(std::nullopt, std::string("link"), vs[pick(rng)], vs[pick(rng)],
                     PropertyMap{{"weight", ElementProperty::integer(static_cast<std::int64_t>(i % 1000))}});
  return g;
}

void BM_SnapshotSaveLoad(benchmark::State& state) {
  const std::size_t nv = snapbench_vertices();
  TraversalGraph g = snapbench_graph(nv);
  // The process id in the name keeps runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("mv_snapbench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string snap_path = (dir / "g.msnap").string();
  const std::string csv_path = (dir / "g.csv").string();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto saved = marrowvine::persist::snapshot::save_file(g, snap_path, {});
    const double save_s = snapbench_seconds(t0);
    if (!saved) {
      state.SkipWithError(saved.error().display().c_str());
      break;
    }
    // Baseline: the same ids, labels, endpoints and properties as CSV lines.
    t0 = std::chrono::steady_clock::now();
    {
      std::FILE* f = std::fopen(csv_path.c_str(), "w");
      std::string line;
      // One string serves for each line: assign drops the previous content before the new fields
      // are appended. A vertex with rank 42 is written as its id followed by ",node,42".
      g.for_each_vertex([&](marrowvine::graph::VertexHandle h) {
        line.assign(g.vertex_id_at(h.index)).append(",node,");
        line.append(std::to_string(g.vertex_properties_at(h.index).get("rank")->number().as_int())).push_back('\n');
        std::fwrite(line.data(), 1, line.size(), f);
      });
      g.for_each_edge([&](marrowvine::graph::EdgeHandle h) {
        line.assign(g.edge_id_at(h.index)).append(",link,");
        line.append(g.vertex_id_at(g.edge_source_at(h.index).index)).push_back(',');
        line.append(g.vertex_id_at(g.edge_target_at(h.index).index)).push_back(',');
        line.append(std::to_string(g.edge_properties_at(h.index)->get("weight")->number().as_int())).push_back('\n');
        std::fwrite(line.data(), 1, line.size(), f);
      });
      // The order matters: fflush hands stdio's buffer to the kernel, and fsync then pushes it to
      // disk. Without the flush, the sync could miss the tail of the file. Both count towards
      // csv_s.
      std::fflush(f);
      ::fsync(fileno(f));
      std::fclose(f);
    }
    const double csv_s = snapbench_seconds(t0);
    // The clock restarts before the empty graph is constructed, so its construction counts as load
    // time. Its destruction, at the end of the pass, does not.
    t0 = std::chrono::steady_clock::now();
    TraversalGraph back;
    auto loaded = marrowvine::persist::snapshot::load_file(snap_path, {}, back);
    const double load_s = snapbench_seconds(t0);
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      break;
    }
    const double edges = static_cast<double>(g.edge_count());
    state.counters["save_s"] = save_s;
    state.counters["load_s"] = load_s;
    state.counters["csv_write_s"] = csv_s;
    // Below 1 means the snapshot was saved faster than the CSV was written: 2 s against 4 s gives
    // 0.5.
    state.counters["save_over_csv"] = save_s / csv_s;
    state.counters["load_edges_per_s"] = edges / load_s;
    // The whole file is divided by the edge count, so the bytes of the vertices are spread over
    // the edges too.
    state.counters["snapshot_bytes_per_edge"] = static_cast<double>(std::filesystem::file_size(snap_path)) / edges;
    state.counters["csv_bytes_per_edge"] = static_cast<double>(std::filesystem::file_size(csv_path)) / edges;
  }
  std::filesystem::remove_all(dir);
}

// The counters are assigned, not summed, so with more iterations they would show the last pass
// alone.
BENCHMARK(BM_SnapshotSaveLoad)->Iterations(1)->Unit(benchmark::kSecond);

// Loads alone, repeated, for profiling the load path (select with --benchmark_filter=Load).
void BM_SnapshotLoad(benchmark::State& state) {
  const std::size_t nv = snapbench_vertices();
  const auto dir = std::filesystem::temp_directory_path() / ("mv_snapload_" + std::to_string(::getpid()));
  const char* kept = std::getenv("MV_BENCH_SNAPSHOT");
  const std::string snap_path = kept ? std::string(kept) : (dir / "g.msnap").string();
  if (!kept) std::filesystem::create_directories(dir);
  double edges = 0;
  // A kept file decides the graph's size, whatever vertex count is set, so an untimed load is
  // needed to learn its edge count for the rate below.
  if (kept && std::filesystem::exists(snap_path)) {
    TraversalGraph probe;
    if (auto loaded = marrowvine::persist::snapshot::load_file(snap_path, {}, probe); !loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      return;
    }
    edges = static_cast<double>(probe.edge_count());
  } else {
    // The built graph lives only in this branch, so its memory is released before the timed loads
    // begin.
    TraversalGraph g = snapbench_graph(nv);
    edges = static_cast<double>(g.edge_count());
    if (auto saved = marrowvine::persist::snapshot::save_file(g, snap_path, {}); !saved) {
      state.SkipWithError(saved.error().display().c_str());
      return;
    }
  }
  double load_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TraversalGraph back;
    auto loaded = marrowvine::persist::snapshot::load_file(snap_path, {}, back);
    // Summed over the passes and read before the loaded graph is destroyed, so teardown stays out
    // of load_s, though not out of the benchmark's own time.
    load_s += snapbench_seconds(t0);
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      break;
    }
  }
  // Total edges loaded over total load time: three loads of 10,000,000 edges in 6 s give 5,000,000
  // per second.
  state.counters["load_edges_per_s"] = edges * static_cast<double>(state.iterations()) / load_s;
  if (!kept) std::filesystem::remove_all(dir);
}

BENCHMARK(BM_SnapshotLoad)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
