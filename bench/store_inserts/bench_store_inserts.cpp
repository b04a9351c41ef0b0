// The store's plain insert path: vertices and edges with labels, ids and one property
// each, added through the checked storage interface, outside a unit and inside one
// (with its undo entries), in one run so the figures compare with each other.
//
// MV_BENCH_VERTICES vertices (default 100,000) and ten edges per vertex between
// uniformly drawn endpoints. MV_BENCH_REPEAT runs every case that many times;
// MV_BENCH_CASE=text runs only the cases whose name contains the text.
// The "endpoints by id" case finds both endpoints by their id text first, as a
// loading script's add_e(...).from(id).to(id) row does. Each case also reports its
// vertex inserts (a text id, a label and one integer property each).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"

namespace {

using marrowvine::graph::TraversalGraph;
using marrowvine::graph::VertexHandle;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

double sibench_seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

enum class Ids { Automatic, Given, EndpointsById };

struct Seconds {
  double vertices;
  double edges;
};

// Seconds for the vertices, then for the edges.
Seconds sibench_build(std::size_t vertices, bool unit, Ids ids) {
  TraversalGraph g;
  std::uint64_t pos = 0;
  if (unit) pos = g.begin_undo_unit();
  std::vector<VertexHandle> handles;
  handles.reserve(vertices);
  const auto v0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < vertices; ++i) {
    auto v = g.add_vertex(std::to_string(i), {"person"}, PropertyMap{{"n", ElementProperty::integer(std::int64_t(i))}});
    handles.push_back(*v);
  }
  const double vs = sibench_seconds(v0);
  const std::size_t edges = vertices * 10;
  std::vector<std::string> edge_ids;
  std::vector<std::string> vertex_ids;
  if (ids == Ids::EndpointsById) {
    vertex_ids.reserve(vertices);
    for (std::size_t i = 0; i < vertices; ++i) vertex_ids.push_back(std::to_string(i));
  }
  if (ids == Ids::Given) {
    edge_ids.reserve(edges);
    for (std::size_t i = 0; i < edges; ++i) edge_ids.push_back("edge-" + std::to_string(i));
  }
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, vertices - 1);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < edges; ++i) {
    std::optional<std::string_view> id;
    if (ids == Ids::Given) id = edge_ids[i];
    if (ids == Ids::EndpointsById) {
      const std::size_t a = pick(rng), b = pick(rng);
      const auto from = g.find_vertex(vertex_ids[a]);
      const auto to = g.find_vertex(vertex_ids[b]);
      if (!from || !to) std::abort();
      (void)g.add_edge(std::nullopt, std::string("knows"), *from, *to, PropertyMap());
      continue;
    }
    (void)g.add_edge(id, std::string("knows"), handles[pick(rng)], handles[pick(rng)],
                     PropertyMap{{"w", ElementProperty::floating(weight(rng))}});
  }
  const double s = sibench_seconds(t0);
  if (unit) (void)g.commit_undo_unit(pos);
  return {vs, s};
}

}  // namespace

int main() {
  const char* nv = std::getenv("MV_BENCH_VERTICES");
  const std::size_t vertices = nv ? std::strtoul(nv, nullptr, 10) : 100'000;
  const char* rep = std::getenv("MV_BENCH_REPEAT");
  const int repeat = rep ? std::atoi(rep) : 1;
  const double e = double(vertices * 10);
  const char* only = std::getenv("MV_BENCH_CASE");  // runs only the cases whose name contains it
  for (int r = 0; r < repeat; ++r) {
    struct Case {
      const char* name;
      bool unit;
      Ids ids;
    };
    for (const Case c : {Case{"no unit, automatic ids", false, Ids::Automatic},
                         Case{"one unit, automatic ids", true, Ids::Automatic},
                         Case{"one unit, given ids", true, Ids::Given},
                         Case{"one unit, endpoints by id, no properties", true, Ids::EndpointsById}}) {
      if (only && !std::strstr(c.name, only)) continue;
      const Seconds s = sibench_build(vertices, c.unit, c.ids);
      std::printf("  edge inserts (%s): %.3f s, %.2f M edges/s; its vertex inserts %.2f M/s\n", c.name, s.edges,
                  e / s.edges / 1e6, double(vertices) / s.vertices / 1e6);
    }
  }
  std::fflush(stdout);
  return 0;
}
