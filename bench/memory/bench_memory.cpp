// Bytes per edge of a graph without properties (1,000,000 vertices, 10,000,000
// edges between uniformly drawn endpoints; MV_BENCH_VERTICES picks another vertex
// count, ten edges per vertex) and bytes per vertex with one integer property:
// the resident-set growth of the process and the store's own footprint estimate,
// after plain inserts and after the compaction that loads end with.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "graph/memory.hpp"
#include "graph/traversal_graph.hpp"

namespace {

using marrowvine::graph::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// Resident bytes, after handing freed heap pages back so that they do not count.
double membench_rss() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  unsigned long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

void membench_report(const char* what, const TraversalGraph& g, double rss_before, double per) {
  const double rss = membench_rss() - rss_before;
  const double estimate = double(marrowvine::graph::memory::compute(g).total());
  std::printf("  %-34s RSS %.1f bytes, estimate %.1f bytes\n", what, rss / per, estimate / per);
}

}  // namespace

int main() {
  const char* s = std::getenv("MV_BENCH_VERTICES");
  const unsigned long nv = s && std::strtoul(s, nullptr, 10) > 0 ? std::strtoul(s, nullptr, 10) : 1'000'000;
  const unsigned long ne = nv * 10;
  {
    const double before = membench_rss();
    TraversalGraph g;
    g.undo_log().replaying = true;
    std::vector<marrowvine::graph::VertexHandle> vs;
    vs.reserve(nv);
    for (unsigned long i = 0; i < nv; ++i) vs.push_back(*g.add_vertex(std::nullopt, {"node"}, PropertyMap()));
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<unsigned long> pick(0, nv - 1);
    const double after_vertices = membench_rss();
    for (unsigned long i = 0; i < ne; ++i)
      (void)g.add_edge(std::nullopt, std::string("link"), vs[pick(rng)], vs[pick(rng)], PropertyMap());
    std::printf("%lu vertices, %lu edges without properties (per edge; vertices excluded from RSS: %.1f bytes each)\n",
                nv, ne, (after_vertices - before) / double(nv));
    membench_report("after inserts (whole graph):", g, before, double(ne));
    membench_report("after inserts (edges only):", g, after_vertices, double(ne));
    g.shrink_to_fit();
    membench_report("after compaction (whole graph):", g, before, double(ne));
    membench_report("after compaction (edges only):", g, after_vertices, double(ne));
  }
  {
    const double before = membench_rss();
    TraversalGraph g;
    g.undo_log().replaying = true;
    for (unsigned long i = 0; i < nv; ++i)
      (void)g.add_vertex(std::nullopt, {"node"},
                         PropertyMap{{"rank", ElementProperty::integer(static_cast<std::int64_t>(i))}});
    std::printf("%lu vertices with one integer property (per vertex)\n", nv);
    membench_report("after inserts:", g, before, double(nv));
  }
  return 0;
}
