// GraphML and GraphSON export and import of a random graph: edges per second and bytes per
// edge, plus the store's own insert rate for the same graph as the baseline in
// the same run (an import cannot be faster than the inserts it makes).
//
// 1,000,000 vertices labelled "person" with an int property, 10,000,000 edges
// labelled "knows" with a float property between uniformly drawn endpoints
// (MV_BENCH_VERTICES sets another vertex count, with ten edges per vertex). The
// documents go to MV_BENCH_DIR (default /tmp) and is removed afterwards; with
// MV_BENCH_KEEP set it stays there for the NetworkX peer (bench/io/networkx_peer.py).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "io/graph_files.hpp"
#include "io/graphml_parsing.hpp"

namespace {

using marrowvine::graph::TraversalGraph;
using marrowvine::graph::VertexHandle;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// CPU seconds of the calling thread and of the whole process.
struct GmlbenchCpu {
  // Process time includes the calling thread, so the gap between the two is the work done on other
  // threads.
  double thread = 0, process = 0;
  static double clock(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  }
  static GmlbenchCpu now() { return {clock(CLOCK_THREAD_CPUTIME_ID), clock(CLOCK_PROCESS_CPUTIME_ID)}; }
  GmlbenchCpu since(const GmlbenchCpu& before) const { return {thread - before.thread, process - before.process}; }
};

double gmlbench_seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Builds the graph that is exported, with vertex ids "0", "1" and so on. The fixed seed keeps the
// random sequence the same between runs, so both formats are given the same graph.
TraversalGraph gmlbench_build(std::size_t vertices, std::size_t edges) {
  TraversalGraph g;
  // The flag stays set for all inserts and is cleared before the graph is returned, so the caller
  // gets a graph whose undo log is no longer marked as replaying.
  g.undo_log().replaying = true;
  std::vector<VertexHandle> handles;
  handles.reserve(vertices);
  for (std::size_t i = 0; i < vertices; ++i) {
    auto v = g.add_vertex(std::to_string(i), {"person"}, PropertyMap{{"n", ElementProperty::integer(std::int64_t(i))}});
    handles.push_back(*v);
  }
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, vertices - 1);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  for (std::size_t i = 0; i < edges; ++i) {
    (void)g.add_edge(std::nullopt, std::string("knows"), handles[pick(rng)], handles[pick(rng)],
                     PropertyMap{{"w", ElementProperty::floating(weight(rng))}});
  }
  g.undo_log().replaying = false;
  return g;
}

// One row per file format. The function pointers let gmlbench_run take the same steps for each,
// which is why the adapters below bring differing library signatures to one shape.
struct Format {
  const char* name;
  const char* extension;
  std::expected<void, marrowvine::error::IOError> (*export_file)(const marrowvine::graph::shared::Graph&,
                                                                 const std::string&);
  // Returns a newly made graph, whereas import_file fills a shared graph that the caller already
  // holds.
  std::expected<TraversalGraph, marrowvine::error::IOError> (*read_file)(const std::string&);
  std::expected<void, marrowvine::error::IOError> (*import_file)(marrowvine::graph::shared::Graph&,
                                                                 const std::string&);
};

// The GraphSON reader returns a pair; only its first part, the graph, is moved out, and an error
// is passed on unchanged.
std::expected<TraversalGraph, marrowvine::error::IOError> gmlbench_read_graphson(const std::string& path) {
  auto r = marrowvine::io::read_graphson_file(path);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->first);
}

std::expected<void, marrowvine::error::IOError> gmlbench_import_graphml(marrowvine::graph::shared::Graph& g,
                                                                        const std::string& path) {
  return marrowvine::io::import_graphml_file(g, path);
}

// Drops the value a successful GraphSON import returns, since Format expects only success or an
// error.
std::expected<void, marrowvine::error::IOError> gmlbench_import_graphson(marrowvine::graph::shared::Graph& g,
                                                                         const std::string& path) {
  auto r = marrowvine::io::import_graphson_file(g, path);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Builds, exports, loads and imports one format, then prints all figures together. Returns 0, or 1
// at the first step that fails, in which case no figures are printed. Differing counts are only
// marked in the output and do not change the result.
int gmlbench_run(const Format& f, std::size_t vertices, std::size_t edges, const std::string& dir) {
  const std::string path = dir + "/mv_" + f.name + "_bench_" + std::to_string(vertices) + f.extension;

  // The baseline covers more than the bare inserts: drawing random numbers, making id strings and
  // properties, and wrapping the graph in its shared form are timed too.
  auto t0 = std::chrono::steady_clock::now();
  auto shared = marrowvine::graph::shared::Graph::new_(gmlbench_build(vertices, edges));
  const double build_s = gmlbench_seconds(t0);

  t0 = std::chrono::steady_clock::now();
  if (auto r = f.export_file(*shared, path); !r) {
    std::fprintf(stderr, "%s export failed: %s\n", f.name, r.error().message().c_str());
    return 1;
  }
  const double export_s = gmlbench_seconds(t0);
  const double bytes = double(std::filesystem::file_size(path));
  // Lets go of the source graph before the load is timed; from here on the data comes from the
  // file alone.
  shared.reset();

  t0 = std::chrono::steady_clock::now();
  auto cpu0 = GmlbenchCpu::now();
  auto loaded = f.read_file(path);
  const double load_s = gmlbench_seconds(t0);
  const GmlbenchCpu load_cpu = GmlbenchCpu::now().since(cpu0);
  if (!loaded) {
    std::fprintf(stderr, "%s load failed: %s\n", f.name, loaded.error().message().c_str());
    return 1;
  }
  // Compares the number of vertices and edges only, not labels, properties or endpoints.
  const bool same = loaded->vertex_count() == vertices && loaded->edge_count() == edges;
  // Overwriting the result with an error destroys the loaded graph, so its memory is released
  // before the next load starts. The error is a mere placeholder and is not reported.
  loaded = std::unexpected(marrowvine::error::IOError(marrowvine::error::IOError::UnsupportedFormat{""}));

  // GraphML's own baseline: the same load with one parser reading the whole document.
  double one_parser_s = 0;
  GmlbenchCpu one_parser_cpu;
  if (std::string(f.name) == "graphml") {
    // The 128 KiB buffer is handed over before open, because a file stream may ignore one set
    // later, and it is declared before the stream so that it outlives it.
    std::vector<char> buffer(1 << 17);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
    in.open(path, std::ios::binary);
    TraversalGraph g;
    // Set as in gmlbench_build, so this load inserts under the same undo-log setting as the
    // baseline it is divided by.
    g.undo_log().replaying = true;
    marrowvine::io::GraphMLParsing one;
    one.split = false;
    t0 = std::chrono::steady_clock::now();
    const auto before = GmlbenchCpu::now();
    auto r = marrowvine::io::graphml_import_with_parsing(g, in, {}, one);
    one_parser_s = gmlbench_seconds(t0);
    one_parser_cpu = GmlbenchCpu::now().since(before);
    if (!r) {
      std::fprintf(stderr, "%s one-parser load failed: %s\n", f.name, r.error().message().c_str());
      return 1;
    }
  }

  // The live import: one unit, with its undo entries, into an empty shared graph.
  auto live = marrowvine::graph::shared::Graph::new_(TraversalGraph());
  // The clocks start after the empty graph exists, so creating it is not part of the import time.
  t0 = std::chrono::steady_clock::now();
  cpu0 = GmlbenchCpu::now();
  auto imported = f.import_file(*live, path);
  const double import_s = gmlbench_seconds(t0);
  const GmlbenchCpu import_cpu = GmlbenchCpu::now().since(cpu0);
  if (!imported) {
    std::fprintf(stderr, "%s import failed: %s\n", f.name, imported.error().message().c_str());
    return 1;
  }
  const bool same_live = live->counts() == std::pair<std::size_t, std::size_t>{vertices, edges};
  live.reset();

  // Any value keeps the file, even "0" or an empty one, as only the variable's presence is tested.
  if (!std::getenv("MV_BENCH_KEEP")) std::filesystem::remove(path);
  const double e = double(edges);
  // Bytes per edge charges the whole file to the edges, while the element figure spreads it over
  // vertices too: 1,100 MB for 1,000,000 vertices and 10,000,000 edges gives 110 and 100 bytes.
  std::printf("%s: %zu vertices, %zu edges; file %.1f MB, %.1f bytes/edge (elements %.1f bytes each)\n", f.name,
              vertices, edges, bytes / 1e6, bytes / e, bytes / double(vertices + edges));
  std::printf("  store inserts (baseline): %.2f s, %.2f M edges/s\n", build_s, e / build_s / 1e6);
  std::printf("  export:                    %.2f s, %.2f M edges/s, %.0f MB/s\n", export_s, e / export_s / 1e6,
              bytes / export_s / 1e6);
  // The ratio is load time over insert time, so 2.00 means the load took twice as long as the
  // baseline.
  std::printf("  load (new graph, no unit): %.2f s, %.2f M edges/s, ratio to inserts %.2f%s\n", load_s,
              e / load_s / 1e6, load_s / build_s, same ? "" : "  COUNTS DIFFER");
  std::printf("    cpu: calling thread %.2f s, all threads %.2f s\n", load_cpu.thread, load_cpu.process);
  // one_parser_s stays 0 for formats other than GraphML, which leaves out both one-parser lines.
  if (one_parser_s > 0)
    std::printf("  load with one parser:      %.2f s, %.2f M edges/s, ratio to inserts %.2f\n", one_parser_s,
                e / one_parser_s / 1e6, one_parser_s / build_s);
  if (one_parser_s > 0)
    std::printf("    cpu: calling thread %.2f s, all threads %.2f s\n", one_parser_cpu.thread, one_parser_cpu.process);
  std::printf("  import (live graph, unit): %.2f s, %.2f M edges/s, ratio to inserts %.2f%s\n", import_s,
              e / import_s / 1e6, import_s / build_s, same_live ? "" : "  COUNTS DIFFER");
  std::printf("    cpu: calling thread %.2f s, all threads %.2f s\n", import_cpu.thread, import_cpu.process);
  // Flushing pushes this format's figures out before the next long run, even when the output goes
  // to a file or pipe.
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  const char* nv = std::getenv("MV_BENCH_VERTICES");
  const std::size_t vertices = nv ? std::strtoul(nv, nullptr, 10) : 1'000'000;
  const std::size_t edges = vertices * 10;
  const char* dir = std::getenv("MV_BENCH_DIR");
  // MV_BENCH_FORMAT=graphml or graphson runs one format only.
  const char* only = std::getenv("MV_BENCH_FORMAT");
  const Format formats[] = {
      {"graphml", ".graphml", marrowvine::io::export_graphml_file, marrowvine::io::read_graphml_file,
       gmlbench_import_graphml},
      {"graphson", ".json", marrowvine::io::export_graphson_file, gmlbench_read_graphson, gmlbench_import_graphson},
  };
  for (const auto& f : formats) {
    // The name must match exactly; any other value skips both formats, and the program ends with 0
    // without printing anything.
    if (only != nullptr && std::string(only) != f.name) continue;
    // A failing format ends the program with its code, so the formats after it are not run.
    if (int rc = gmlbench_run(f, vertices, edges, dir ? dir : "/tmp"); rc != 0) return rc;
  }
  return 0;
}
