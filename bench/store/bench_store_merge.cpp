// Merge checkpoints against full checkpoints of the same state: bytes written
// and time, for changes confined to vertices (every edge segment must be
// referenced, none rewritten), clustered in one id range, and scattered over
// the graph, as the number of changed elements grows from 1,000 to 1,000,000
// (capped at the graph's size). Then the longest commit stall while a merge
// checkpoint, and while a full checkpoint, runs in the background.
//
// One run. The default size is 100,000 vertices and 1,000,000 edges;
// MV_BENCH_FULL=1 runs 1,000,000 / 10,000,000. MV_BENCH_DIR picks the directory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graph/shared/graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/journal/journal.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/new_snapshot_dir.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_core.hpp"
#include "store_bench_support.hpp"

// Named, not anonymous: the benchmark files of this directory share one unity batch.
namespace store_merge_bench {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using Clock = std::chrono::steady_clock;

struct MergeSize {
  std::uint64_t vertices;
  std::uint64_t edges;
  // The segment size target: the store default at full size; at the scaled size a sixteenth of it,
  // so that the graph spans several segments of each kind as the full-size graph does.
  std::uint64_t segment_bytes;
};

// Only the exact value "1" selects the full size. MV_BENCH_SEGMENT then replaces the segment
// target of either size; it is read as decimal, and text that does not start with a number becomes
// 0.
MergeSize merge_bench_size() {
  const char* full = std::getenv("MV_BENCH_FULL");
  MergeSize s{100000, 1000000, 4194304};
  if (full && std::string(full) == "1") s = {1000000, 10000000, 67108864};
  if (const char* seg = std::getenv("MV_BENCH_SEGMENT")) s.segment_bytes = std::strtoull(seg, nullptr, 10);
  return s;
}

// Read by merge_bench_options, so the benchmark must set it from the chosen size before build() or
// any open; otherwise the scaled graph would be written with the full-size target.
std::uint64_t g_segment_bytes = 67108864;

[[noreturn]] void merge_fail(const std::string& what) { store_bench::bench_fail("bench_store_merge", what); }

// `merge` false sets merge_bound to 0, which makes each checkpoint a full one. The os durability
// keeps the bulk load and the change rounds from paying for a sync per commit; the stall part
// replaces it with every_commit.
ps::StoreOptions merge_bench_options(bool merge) {
  ps::StoreOptions o;
  o.checkpoint_bytes = 0;
  o.durability = pj::Durability::os();
  if (!merge) o.merge_bound = 0;
  o.segment_bytes = g_segment_bytes;
  return o;
}

// Does not descend into subdirectories. For a merge snapshot this gives the bytes in its own
// directory, without segments it references elsewhere.
std::uint64_t files_bytes(const std::filesystem::path& dir) {
  std::uint64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// Vertices "v<n>" and edges "e<n>" with zero-padded numbers, so ids sort as their numbers.
std::string vname(std::uint64_t i) {
  // Room for the letter, the 20 digits of the largest 64-bit number and the terminator. Number 42
  // becomes "v00000042"; the padding keeps id order equal to number order below 100,000,000.
  char b[24];
  std::snprintf(b, sizeof b, "v%08llu", static_cast<unsigned long long>(i));
  return b;
}
std::string ename(std::uint64_t i) {
  // Nine digits, one more than for vertices, keep the order up to 999,999,999. change() rebuilds
  // these names to find the edges again, so both must come from this function.
  char b[24];
  std::snprintf(b, sizeof b, "e%09llu", static_cast<unsigned long long>(i));
  return b;
}

// Creates an empty store, loads vertices and then edges through ordinary commits, writes one full
// checkpoint and shuts the store down, so that the benchmark can reopen the path with merging on.
void build(const std::filesystem::path& path, const MergeSize& size) {
  auto root = store_bench::root_at(path);
  {
    mg::TraversalGraph g;
    const auto id = ps::narrow_id(g.graph_id());
    if (!ps::StoreCore::create_lineage(root, g, {ps::LineageEntry{id, 0, ps::now()}}, snap::WriteOptions{},
                                       merge_bench_options(false)))
      merge_fail("create");
  }
  auto store = ps::Store::open_at(root, merge_bench_options(false));
  if (!store) merge_fail(store.error().display());
  // The fixed seed gives the same edges in each run, so figures from two runs describe the same
  // graph.
  std::mt19937_64 rng(7);
  // Splits the load into bounded undo units: at the default size, 2 commits for the vertices and
  // 20 for the edges.
  const std::uint64_t unit = 50000;
  for (std::uint64_t done = 0; done < size.vertices;) {
    auto w = store->graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < size.vertices; ++k, ++done)
      if (!g.add_vertex(vname(done), {"node"},
                        PropertyMap{{"i", ElementProperty::integer(static_cast<std::int64_t>(done))}}))
        merge_fail("add_vertex");
    if (!g.commit_undo_unit(pos)) merge_fail("commit");
  }
  for (std::uint64_t done = 0; done < size.edges;) {
    auto w = store->graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < size.edges; ++k, ++done) {
      // Each index is below size.vertices and all of those vertices were added by the loop above,
      // so the lookups find them. Both ends are drawn independently, so self-loops and parallel
      // edges can occur.
      auto a = g.find_vertex(vname(rng() % size.vertices));
      auto b = g.find_vertex(vname(rng() % size.vertices));
      if (!g.add_edge(ename(done), std::string("link"), *a, *b,
                      PropertyMap{{"w", ElementProperty::integer(static_cast<std::int64_t>(done & 1023))}}))
        merge_fail("add_edge");
    }
    if (!g.commit_undo_unit(pos)) merge_fail("commit");
  }
  // The base: a full snapshot of the loaded graph.
  if (!store->core->checkpoint(std::nullopt)) merge_fail("checkpoint");
  if (!store->core->shutdown()) merge_fail("shutdown");
}

enum class Spread { Vertices, Clustered, Scattered };

const char* spread_name(Spread s) {
  switch (s) {
    case Spread::Vertices: return "vertices";
    case Spread::Clustered: return "clustered";
    default: return "scattered";
  }
}

// Changes `n` elements: vertex properties only, or half vertices and half edges in one id range
// (clustered) or anywhere (scattered).
void change(ps::Store& store, const MergeSize& size, Spread spread, std::uint64_t n, std::uint64_t round,
            std::mt19937_64& rng) {
  // An odd n gives the extra element to the edges: n = 5 changes 2 vertices and 3 edges.
  const std::uint64_t vertices = spread == Spread::Vertices ? n : n / 2;
  const std::uint64_t edges = n - vertices;
  const std::uint64_t unit = 20000;
  // Starts of the clustered ranges. They are drawn for the other spreads too, which moves the
  // shared generator on by two values per call.
  const std::uint64_t vstart = rng() % size.vertices;
  const std::uint64_t estart = rng() % size.edges;
  // Commits in units of 20,000, taking the write handle anew for each: n = 50,000 makes commits of
  // 20,000, 20,000 and 10,000. `done` runs on across units, so one unit can hold the last vertices
  // and the first edges.
  for (std::uint64_t done = 0; done < n;) {
    auto w = store.graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < n; ++k, ++done) {
      // No call passes more than 1,000,000 elements, so `done` stays below the factor 1000003 and
      // no value returns in a later round: round 2, element 5 writes 2,000,011. Each write
      // therefore really changes the property.
      const auto value = ElementProperty::integer(static_cast<std::int64_t>(round * 1000003 + done));
      if (done < vertices) {
        // The range wraps at the end of the ids: start 99,990 plus 15 is vertex 5 of 100,000. n
        // counts writes, not distinct elements, because random draws can repeat and a long range
        // can pass over the same ids again.
        const std::uint64_t i = spread == Spread::Clustered ? (vstart + done) % size.vertices : rng() % size.vertices;
        auto v = g.find_vertex(vname(i));
        if (!v || !g.set_vertex_property(*v, "m", value)) merge_fail("set_vertex_property");
      } else {
        const std::uint64_t j = done - vertices;
        const std::uint64_t i = spread == Spread::Clustered ? (estart + j) % size.edges : rng() % size.edges;
        auto e = g.find_edge(ename(i));
        if (!e || !g.set_edge_property(*e, "m", value)) merge_fail("set_edge_property");
      }
    }
    if (!g.commit_undo_unit(pos)) merge_fail("commit");
  }
  (void)edges;
}

struct FullFigures {
  double seconds = 0;
  std::uint64_t bytes = 0;
};

// A full snapshot of the live graph into a scratch directory, as a full checkpoint writes it.
FullFigures full_snapshot(ps::Store& store, const std::filesystem::path& scratch) {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  // The clock starts once the scratch directory is ready, so clearing it is not part of the
  // figure.
  const auto t0 = Clock::now();
  {
    // The read handle is held for the whole write and released at the end of the block, so the
    // snapshot shows one state of the graph.
    auto r = store.graph->read();
    const auto options = ps::checkpoint_write_options(*store.core->shared(), store.core->shared()->chunk_bytes, "");
    if (auto w = ps::snapshot_dir::write_graph_snapshot(store_bench::root_at(scratch), r->graph(), options); !w)
      merge_fail(w.error().display());
  }
  // Braced initializers are evaluated left to right, so the time is taken before the files are
  // counted.
  FullFigures f{store_bench::seconds_since(t0), files_bytes(scratch)};
  std::filesystem::remove_all(scratch);
  return f;
}

void BM_MergeVsFullCheckpoint(benchmark::State& state) {
  const MergeSize size = merge_bench_size();
  g_segment_bytes = size.segment_bytes;
  const auto dir = store_bench::bench_dir("store_merge_bench");
  const auto path = dir / "store";
  const auto t_build = Clock::now();
  build(path, size);
  std::printf("built %llu vertices, %llu edges in %.1f s; segment target %llu bytes\n",
              static_cast<unsigned long long>(size.vertices), static_cast<unsigned long long>(size.edges),
              store_bench::seconds_since(t_build), static_cast<unsigned long long>(size.segment_bytes));
  auto store = ps::Store::open_at(store_bench::root_at(path), merge_bench_options(true));
  if (!store) merge_fail(store.error().display());
  std::mt19937_64 rng(11);
  std::uint64_t round = 0;
  // A first merge onto the full snapshot: it has no snapshot before it, so it copies what it keeps;
  // from the next merge on, kept segments are referenced.
  change(*store, size, Spread::Scattered, 10, round++, rng);
  // Insists on a merge, so a store that fell back to a full checkpoint stops the run here and not
  // in the middle of the table.
  if (auto r = store->core->shared()->checkpoint(std::nullopt, false); !r || !r->merged) merge_fail("warm-up merge");
  std::printf("%-10s %9s | %10s %12s %8s %8s %9s %9s | %10s %12s | %s\n", "changes", "elements", "merge_s",
              "merge_bytes", "reused", "copied", "rewritten", "written", "full_s", "full_bytes", "edge files written");
  for (Spread spread : {Spread::Vertices, Spread::Clustered, Spread::Scattered}) {
    for (std::uint64_t n = 1000; n <= 1000000; n *= 10) {
      const std::uint64_t cap = spread == Spread::Vertices ? size.vertices : size.vertices + size.edges;
      // The vertices spread cannot change more elements than there are vertices. At the default
      // size it runs 1,000, 10,000 and 100,000, while the other two spreads run all four sizes.
      const std::uint64_t count = std::min(n, cap);
      change(*store, size, spread, count, round++, rng);
      // Taken after change() has committed, so merge_s holds the checkpoint alone.
      const auto t0 = Clock::now();
      auto r = store->core->shared()->checkpoint(std::nullopt, false);
      const double merge_s = store_bench::seconds_since(t0);
      if (!r) merge_fail(r.error().display());
      if (!r->merged) merge_fail("not merged");
      // Snapshot directories are named after their commit sequence, which is how the result leads
      // to the files and the manifest just written.
      const auto snapshot_path = path / "snapshots" / ps::seq_name(r->snapshot.commit_seq);
      const std::uint64_t merge_bytes = files_bytes(snapshot_path);
      auto m = ps::read_manifest(store_bench::root_at(path).join("snapshots").join(ps::seq_name(r->snapshot.commit_seq)));
      if (!m) merge_fail(m.error().display());
      std::uint64_t edge_written = 0;
      // Counts edge files that lie in this snapshot's own directory: a row whose name contains a
      // slash points to a file elsewhere and is a reference. The vertices rounds should show 0
      // here.
      for (const auto& row : m->manifest.segments)
        if (row.kind == 2 && row.file.find('/') == std::string::npos && row.file.rfind("e-", 0) == 0) ++edge_written;
      // Nothing commits between the merge and this call, so both figures describe the same graph
      // state.
      const auto full = full_snapshot(*store, dir / "full");
      // The positions must match the table header: 0 is reused, 1 copied, 3 rewritten and 4
      // written. Position 2 is not printed.
      const auto& s = r->statistics.values;
      std::printf("%-10s %9llu | %10.3f %12llu %8llu %8llu %9llu %9llu | %10.3f %12llu | %llu%s\n", spread_name(spread),
                  static_cast<unsigned long long>(count), merge_s, static_cast<unsigned long long>(merge_bytes),
                  static_cast<unsigned long long>(s[0]), static_cast<unsigned long long>(s[1]),
                  static_cast<unsigned long long>(s[3]), static_cast<unsigned long long>(s[4]), full.seconds,
                  static_cast<unsigned long long>(full.bytes), static_cast<unsigned long long>(edge_written),
                  merge_bytes > full.bytes ? "  (merge wrote more than full)" : "");
      std::fflush(stdout);
      // Once the cap is reached, a larger n would be cut to the same count and repeat the row.
      if (count == cap) break;
    }
  }
  if (!store->core->shutdown()) merge_fail("shutdown");
  state.counters["vertices"] = static_cast<double>(size.vertices);
  state.counters["edges"] = static_cast<double>(size.edges);
  // The benchmark library expects its loop to run to the end. It is empty because the measuring is
  // done by hand, so the time the library reports means nothing here; the printed lines hold the
  // results.
  for (auto _ : state) {}

  // Commit stalls: small commits with every-commit durability while a checkpoint runs.
  for (bool merge : {true, false}) {
    ps::StoreOptions o = merge_bench_options(merge);
    o.durability = pj::Durability::every_commit();
    auto s2 = ps::Store::open_at(store_bench::root_at(path), o);
    if (!s2) merge_fail(s2.error().display());
    // Gives the checkpoint something new to write since the last snapshot. 10,000 elements fit in
    // one unit, so this is a single commit.
    change(*s2, size, Spread::Scattered, 10000, round++, rng);
    // Only `done` is shared while both threads run. checkpoint_s and merged are plain variables,
    // written before done is set and read after the join, which makes them visible here.
    std::atomic<bool> done{false};
    double checkpoint_s = 0;
    bool merged = false;
    std::thread t([&] {
      const auto t0 = Clock::now();
      auto r = s2->core->shared()->checkpoint(std::nullopt, false);
      checkpoint_s = store_bench::seconds_since(t0);
      if (!r) merge_fail(r.error().display());
      merged = r->merged;
      done.store(true);
    });
    std::vector<double> lat;
    std::uint64_t i = 0;
    // The flag is tested between commits, so the last sample may end after the checkpoint does. If
    // the checkpoint finishes before the first test, there are no samples, hence the lat.empty()
    // checks below.
    while (!done.load()) {
      const auto t0 = Clock::now();
      {
        // Waiting for the write handle is inside the timed span, since that is where a commit
        // would stall if the checkpoint held the graph. The block ends before the sample is taken,
        // so the release counts too.
        auto w = s2->graph->write();
        auto& g = w->graph();
        const auto pos = g.begin_undo_unit();
        // Walks the vertices in id order and wraps at the end. i is already incremented on the
        // next line, so the first commit writes 1 to vertex 0.
        auto v = g.find_vertex(vname(i++ % size.vertices));
        (void)g.set_vertex_property(*v, "stall", ElementProperty::integer(static_cast<std::int64_t>(i)));
        if (!g.commit_undo_unit(pos)) merge_fail("commit");
      }
      lat.push_back(store_bench::seconds_since(t0));
    }
    t.join();
    std::sort(lat.begin(), lat.end());
    // Index into the sorted samples: 250 commits give index 247, and with 100 or fewer the p99 is
    // the maximum itself.
    const double p99 = lat.empty() ? 0 : lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    std::printf("stall during %s checkpoint (%.3f s, merged %d): %zu commits, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                merge ? "a merge" : "a full", checkpoint_s, merged ? 1 : 0, lat.size(),
                lat.empty() ? 0 : lat[lat.size() / 2] * 1e3, p99 * 1e3, lat.empty() ? 0 : lat.back() * 1e3);
    std::fflush(stdout);
    // The next pass opens the same path with other options, so this store has to be shut down
    // first.
    if (!s2->core->shutdown()) merge_fail("shutdown");
  }
  std::filesystem::remove_all(dir);
}
// The build and both measurements sit outside the library's loop and would run again in full each
// time it called the function to settle on an iteration count; fixing the count at 1 prevents
// that.
BENCHMARK(BM_MergeVsFullCheckpoint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace store_merge_bench
