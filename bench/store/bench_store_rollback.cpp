// The in-place rollback of a store's last 1,000 commits (plan, INTENT, moving the
// history into the attic, cutting the WAL, reloading the graph at the target),
// against reopening the same store (target: within 2x). Each round undoes its
// rollback with an attic restore, so every rollback sees the same store.
//
// One run. The default size is 100,000 vertices, 1,000,000 edges and 10,000
// commits in the WAL; MV_BENCH_FULL=1 runs 1,000,000 / 10,000,000 / 100,000.
// MV_BENCH_DIR picks the directory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/bytes.hpp"
#include "persist/store/store_core.hpp"

// Named, not anonymous: the benchmark files of this directory share one unity batch.
namespace store_rollback_bench {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRolledBack = 1000;

struct RbSize {
  std::uint64_t vertices;
  std::uint64_t edges;
  std::uint64_t commits;
};

RbSize rb_size() {
  const char* full = std::getenv("MV_BENCH_FULL");
  if (full && std::string(full) == "1") return {1000000, 10000000, 100000};
  return {100000, 1000000, 10000};
}

std::filesystem::path rb_dir() {
  const char* d = std::getenv("MV_BENCH_DIR");
  auto dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
             ("mv_store_rollback_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

[[noreturn]] void rb_fail(const std::string& what) {
  std::fprintf(stderr, "bench_store_rollback: %s\n", what.c_str());
  std::abort();
}

double rb_seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

ps::DirPath rb_root(const std::filesystem::path& p) {
  return ps::DirPath::root(std::make_shared<marrowvine::persist::dir::FsDir>(p.string()));
}

ps::StoreOptions rb_options() {
  ps::StoreOptions o;
  o.checkpoint_bytes = 0;
  return o;
}

// The base graph in large units and a checkpoint, then the WAL commits (the last 1,000 of
// them are the ones rolled back).
void rb_build(const std::filesystem::path& path, const RbSize& size) {
  auto root = rb_root(path);
  {
    mg::TraversalGraph g;
    const auto id = ps::narrow_id(g.graph_id());
    if (!ps::StoreCore::create_lineage(root, g, {ps::LineageEntry{id, 0, ps::now()}}, snap::WriteOptions{},
                                       rb_options()))
      rb_fail("create");
  }
  ps::StoreOptions o = rb_options();
  o.durability = pj::Durability::os();
  auto store = ps::Store::open_at(root, o);
  if (!store) rb_fail(store.error().display());
  std::mt19937_64 rng(7);
  std::vector<mg::VertexHandle> vs;
  vs.reserve(size.vertices);
  const std::uint64_t per_commit = std::max<std::uint64_t>(1, size.edges / 10 / size.commits);
  const std::uint64_t base_edges = size.edges - per_commit * size.commits;
  const std::uint64_t unit = 20000;
  auto any = [&] { return vs[rng() % vs.size()]; };
  for (std::uint64_t done = 0; done < size.vertices;) {
    auto w = store->graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < size.vertices; ++k, ++done) {
      auto v = g.add_vertex(std::nullopt, {"node"},
                            PropertyMap{{"i", ElementProperty::integer(static_cast<std::int64_t>(done))}});
      if (!v) rb_fail("add_vertex");
      vs.push_back(*v);
    }
    if (!g.commit_undo_unit(pos)) rb_fail("commit");
  }
  for (std::uint64_t done = 0; done < base_edges;) {
    auto w = store->graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < base_edges; ++k, ++done)
      if (!g.add_edge(std::nullopt, std::string("link"), any(), any(),
                      PropertyMap{{"w", ElementProperty::integer(static_cast<std::int64_t>(done & 1023))}}))
        rb_fail("add_edge");
    if (!g.commit_undo_unit(pos)) rb_fail("commit");
  }
  if (!store->core->checkpoint(std::nullopt)) rb_fail("checkpoint");
  for (std::uint64_t c = 0; c < size.commits; ++c) {
    auto w = store->graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < per_commit; ++k)
      if (!g.add_edge(std::nullopt, std::string("link"), any(), any(),
                      PropertyMap{{"w", ElementProperty::integer(static_cast<std::int64_t>(c & 1023))}}))
        rb_fail("add_edge");
    if (!g.commit_undo_unit(pos)) rb_fail("commit");
  }
  if (!store->core->shutdown()) rb_fail("shutdown");
}

void BM_RollbackLast1000CommitsVsReopen(benchmark::State& state) {
  const RbSize size = rb_size();
  const auto dir = rb_dir();
  const auto path = dir / "store";
  rb_build(path, size);
  for (auto _ : state) {
    // Alternated, best of two each, so both see the same moments of the shared machine.
    double open_s = 1e30, rollback_s = 1e30, restore_s = 1e30;
    std::uint64_t edges = 0, edges_after = 0, segments = 0;
    for (int round = 0; round < 2; ++round) {
      auto t0 = Clock::now();
      auto store = ps::Store::open_at(rb_root(path), rb_options());
      if (!store) rb_fail(store.error().display());
      open_s = std::min(open_s, rb_seconds(t0));
      const std::uint64_t current = store->graph->read()->graph().undo_log().commit_seq;
      edges = store->graph->read()->graph().edge_count();
      t0 = Clock::now();
      auto r = store->core->rollback_to(pj::RecoveryTarget::commit(current - kRolledBack), false);
      if (!r) rb_fail(r.error().display());
      rollback_s = std::min(rollback_s, rb_seconds(t0));
      edges_after = store->graph->read()->graph().edge_count();
      segments = r->rolled_back_segments;
      t0 = Clock::now();
      auto back = store->core->attic_restore(*r->attic);
      if (!back) rb_fail(back.error().display());
      restore_s = std::min(restore_s, rb_seconds(t0));
      if (*back != current) rb_fail("the restore did not reach the commit before the rollback");
      if (!store->core->shutdown()) rb_fail("shutdown");
    }
    state.counters["vertices"] = static_cast<double>(size.vertices);
    state.counters["edges"] = static_cast<double>(edges);
    state.counters["edges_after_rollback"] = static_cast<double>(edges_after);
    state.counters["rolled_back_segments"] = static_cast<double>(segments);
    state.counters["reopen_s"] = open_s;
    state.counters["rollback_s"] = rollback_s;
    state.counters["restore_s"] = restore_s;
    state.counters["ratio"] = rollback_s / open_s;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RollbackLast1000CommitsVsReopen)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace store_rollback_bench
