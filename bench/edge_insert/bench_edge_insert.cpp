// One edge insert at a time into a large graph, the way a loading script adds its rows:
// 1,000,000 vertices with the decimal ids "0".."999999", then 10,000,000 edges labelled
// "e" with automatic ids and no properties between uniformly drawn endpoints, each
// endpoint found by its id text. The edges go in inside an outer unit with a nested unit
// per statement (an atomic script run), so every insert records its undo entry.
//
// Cases: "plain" inserts row by row; "ahead" finds each row's endpoints some rows before
// its insert and, "hinted", hints the insert (prefetch_edge_insert) a few rows before it, as
// a caller inserting a batch does.
// "rows" hands the rows to the graph's row inserter in batches, as a loading script's
// queued rows come (MV_BENCH_BATCH rows a call, default 256), their texts copied into a
// small buffer per batch as the script's queue holds them; the whole run is one unit.
// MV_BENCH_VERTICES sets the vertex count (ten edges per vertex), MV_BENCH_REPEAT the
// number of runs of each case, MV_BENCH_CASE=text runs only the cases whose name holds it,
// MV_BENCH_ROWS the rows per nested unit (default 1000).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/bench_env.hpp"
#include "graph/row_inserter.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"

namespace {

using marrowvine::graph::TraversalGraph;
using marrowvine::graph::VertexHandle;
using marrowvine::value::PropertyMap;

double eibench_seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Rows {
  std::vector<std::string> ids;  // "0".."n-1"
  std::vector<std::uint32_t> from, to;
};

// The insert hint, where the graph has it.
template <class G>
void hint(const G& g, VertexHandle from, VertexHandle to) {
  if constexpr (requires { g.prefetch_edge_insert(from, to); }) g.prefetch_edge_insert(from, to);
}

// Seconds for the edge inserts.
double eibench_run(const Rows& rows, bool ahead, bool hinted, std::size_t rows_per_unit) {
  TraversalGraph g;
  const std::size_t n = rows.ids.size();
  for (std::size_t i = 0; i < n; ++i) (void)g.add_vertex(rows.ids[i], {}, PropertyMap{});
  const std::optional<std::string> label("e");
  const std::size_t edges = rows.from.size();
  const std::uint64_t outer = g.begin_undo_unit();
  const auto t0 = std::chrono::steady_clock::now();
  if (!ahead) {
    for (std::size_t i = 0; i < edges;) {
      const std::uint64_t unit = g.begin_undo_unit();
      const std::size_t stop = std::min(edges, i + rows_per_unit);
      for (; i < stop; ++i) {
        const auto from = g.find_vertex(rows.ids[rows.from[i]]);
        const auto to = g.find_vertex(rows.ids[rows.to[i]]);
        if (!from || !to) std::abort();
        if (!g.add_edge(std::nullopt, label, *from, *to, PropertyMap{})) std::abort();
      }
      if (!g.commit_undo_unit(unit)) std::abort();
    }
  } else {
    // A row's endpoints are found 16 rows before its insert and its insert is hinted 8 rows
    // before it, so that the hint finds the endpoints' slots in the cache.
    constexpr std::size_t kFind = 16, kHint = 8;
    std::array<std::pair<VertexHandle, VertexHandle>, kFind> ring{};
    auto find = [&](std::size_t r) {
      const auto from = g.find_vertex(rows.ids[rows.from[r]]);
      const auto to = g.find_vertex(rows.ids[rows.to[r]]);
      if (!from || !to) std::abort();
      ring[r % kFind] = {*from, *to};
    };
    for (std::size_t r = 0; r < kFind && r < edges; ++r) find(r);
    for (std::size_t r = 0; r < kHint && r < edges && hinted; ++r) hint(g, ring[r % kFind].first, ring[r % kFind].second);
    for (std::size_t i = 0; i < edges;) {
      const std::uint64_t unit = g.begin_undo_unit();
      const std::size_t stop = std::min(edges, i + rows_per_unit);
      for (; i < stop; ++i) {
        // The hint goes first: its fetches then overlap the lookups' misses.
        if (hinted && i + kHint < edges) hint(g, ring[(i + kHint) % kFind].first, ring[(i + kHint) % kFind].second);
        const auto [from, to] = ring[i % kFind];
        if (i + kFind < edges) find(i + kFind);
        if (!g.add_edge(std::nullopt, label, from, to, PropertyMap{})) std::abort();
      }
      if (!g.commit_undo_unit(unit)) std::abort();
    }
  }
  const double s = eibench_seconds(t0);
  if (!g.commit_undo_unit(outer)) std::abort();
  if (g.edge_count() != edges) std::abort();
  return s;
}

// Seconds for the edge inserts through the row inserter, `batch` rows a call.
double eibench_rows(const Rows& rows, std::size_t batch) {
  TraversalGraph g;
  const std::size_t n = rows.ids.size();
  for (std::size_t i = 0; i < n; ++i) (void)g.add_vertex(rows.ids[i], {"v"}, PropertyMap{});
  auto shared = marrowvine::graph::shared::Graph::new_(std::move(g));
  const std::size_t edges = rows.from.size();
  // Each row's two id texts laid out in row order, as a script's split rows come, so that
  // reading them is no part of the figure.
  struct Texts {
    char from[8], to[8];
    std::uint8_t from_size, to_size;
  };
  std::vector<Texts> texts(edges);
  for (std::size_t i = 0; i < edges; ++i) {
    const std::string& a = rows.ids[rows.from[i]];
    const std::string& b = rows.ids[rows.to[i]];
    if (a.size() > 8 || b.size() > 8) std::abort();
    std::memcpy(texts[i].from, a.data(), a.size());
    std::memcpy(texts[i].to, b.data(), b.size());
    texts[i].from_size = std::uint8_t(a.size());
    texts[i].to_size = std::uint8_t(b.size());
  }
  double seconds = 0;
  auto done = shared->run_unit(false, [&](const marrowvine::graph::shared::AnyGraphRef& graph)
                                          -> std::expected<void, std::string> {
    std::vector<Texts> queue(batch);
    std::vector<marrowvine::graph::EdgeRow> views(batch);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < edges; i += batch) {
      const std::size_t m = std::min(batch, edges - i);
      for (std::size_t k = 0; k < m; ++k) {
        Texts& t = queue[k];
        t = texts[i + k];
        views[k] = marrowvine::graph::EdgeRow{"e", std::string_view(t.from, t.from_size),
                                              std::string_view(t.to, t.to_size), nullptr, std::nullopt, {}};
      }
      if (marrowvine::graph::insert_edge_rows(*graph, std::span(views.data(), m)).made != m) std::abort();
    }
    seconds = eibench_seconds(t0);
    return {};
  });
  if (!done) std::abort();
  if (shared->read()->graph().edge_count() != edges) std::abort();
  return seconds;
}

}  // namespace

int main() {
  const std::size_t vertices = marrowvine::bench::vertex_total();
  const char* rep = std::getenv("MV_BENCH_REPEAT");
  const int repeat = rep ? std::atoi(rep) : 1;
  const char* per = std::getenv("MV_BENCH_ROWS");
  const std::size_t rows_per_unit = per && std::atol(per) > 0 ? std::size_t(std::atol(per)) : 1000;
  const char* only = std::getenv("MV_BENCH_CASE");
  Rows rows;
  rows.ids.reserve(vertices);
  for (std::size_t i = 0; i < vertices; ++i) rows.ids.push_back(std::to_string(i));
  const std::size_t edges = vertices * 10;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint32_t> pick(0, std::uint32_t(vertices - 1));
  rows.from.resize(edges);
  rows.to.resize(edges);
  for (std::size_t i = 0; i < edges; ++i) {
    rows.from[i] = pick(rng);
    rows.to[i] = pick(rng);
  }
  for (int r = 0; r < repeat; ++r) {
    struct Case {
      const char* name;
      bool ahead;
      bool hinted;
    };
    for (const Case c : {Case{"plain", false, false}, Case{"ahead, no hint", true, false}, Case{"ahead, hinted", true, true}}) {
      if (only && !std::strstr(c.name, only)) continue;
      const double s = eibench_run(rows, c.ahead, c.hinted, rows_per_unit);
      std::printf("  edge inserts (%s): %.3f s, %.3f M edges/s\n", c.name, s, double(edges) / s / 1e6);
      std::fflush(stdout);
    }
    if (!only || std::strstr("rows", only)) {
      const char* b = std::getenv("MV_BENCH_BATCH");
      const std::size_t batch = b && std::atol(b) > 0 ? std::size_t(std::atol(b)) : 256;
      const double s = eibench_rows(rows, batch);
      std::printf("  edge inserts (rows, %zu a call): %.3f s, %.3f M edges/s\n", batch, s, double(edges) / s / 1e6);
      std::fflush(stdout);
    }
  }
  return 0;
}
