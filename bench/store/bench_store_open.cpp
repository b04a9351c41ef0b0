// (a) The open of a store that holds a large graph with a checkpoint and many
// commits in its WAL, against loading the same snapshot as one packed stream plus
// replaying the same WAL segments (target: within 1.2x, and at least 2,000,000
// edges per second). (b) Commit latency (p50, p99, max) while a checkpoint of
// that graph runs on another thread, against commits without one; once with the
// default options and once with merge_bound 0 (always a full snapshot of the live
// graph). "merged" and "written" say which kind of checkpoint ran.
//
// One run. The default size is 100,000 vertices, 1,000,000 edges and 10,000
// commits in the WAL; MV_BENCH_FULL=1 runs 1,000,000 / 10,000,000 / 100,000.
// MV_BENCH_DIR picks the directory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graph/shared/graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/wal/graph_slot.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_core.hpp"
#include "store_bench_support.hpp"

// Named, not anonymous: the benchmark files of this directory share one unity batch.
namespace store_open_bench {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using Clock = std::chrono::steady_clock;

using store_bench::quiet_options;
using store_bench::root_at;
using store_bench::seconds_since;

[[noreturn]] void fail(const std::string& what) { store_bench::bench_fail("bench_store_open", what); }

// The same snapshot as one packed stream file, and the WAL segments an open replays.
struct Baseline {
  std::filesystem::path packed;
  std::vector<std::filesystem::path> segments;
};

Baseline baseline_files(const std::filesystem::path& path, const std::filesystem::path& packed) {
  auto plan = ps::StoreCore::load_plan_at(root_at(path), pj::RecoveryTarget::latest(), quiet_options());
  if (!plan) fail(plan.error().display());
  auto reader = ps::DirSnapshotReader::open(plan->snapshot_dir);
  if (!reader) fail(reader.error().display());
  std::ofstream out(packed, std::ios::binary);
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = (*reader)->read(buf.data(), buf.size());
    if (!n) fail(n.error());
    if (*n == 0) break;
    out.write(buf.data(), static_cast<std::streamsize>(*n));
  }
  out.close();
  Baseline b{packed, {}};
  for (const auto& s : plan->segments) b.segments.push_back(path / s.path.rel());
  return b;
}

std::uint64_t load_and_replay(const Baseline& b) {
  auto snapshot = snap::FileSource::open(b.packed.string());
  if (!snapshot) fail(snapshot.error().display());
  pj::Recovery r;
  (void)std::move(r).snapshot(std::move(*snapshot));
  for (const auto& s : b.segments) {
    auto j = snap::FileSource::open(s.string());
    if (!j) fail(j.error().display());
    (void)std::move(r).journal(std::move(*j));
  }
  auto done = std::move(r).run();
  if (!done) fail(done.error().display());
  return done->graph.edge_count();
}

void BM_StoreOpenVsLoadAndReplay(benchmark::State& state) {
  const store_bench::StoreSize size = store_bench::store_size();
  const auto dir = store_bench::bench_dir("store_open_bench");
  const auto path = dir / "store";
  store_bench::build_store(path, size, 42, "bench_store_open");
  const Baseline b = baseline_files(path, dir / "snapshot.pack");
  for (auto _ : state) {
    // Alternated, best of two each, so both see the same moments of the shared machine.
    double open_s = 1e30, load_s = 1e30;
    std::uint64_t replayed = 0, edges = 0;
    for (int round = 0; round < 2; ++round) {
      auto t0 = Clock::now();
      edges = load_and_replay(b);
      load_s = std::min(load_s, seconds_since(t0));
      t0 = Clock::now();
      auto store = ps::Store::open_at(root_at(path), quiet_options());
      if (!store) fail(store.error().display());
      open_s = std::min(open_s, seconds_since(t0));
      replayed = store->core->report().commits_replayed;
      if (!store->core->shutdown()) fail("shutdown");
    }
    state.counters["vertices"] = static_cast<double>(size.vertices);
    state.counters["edges"] = static_cast<double>(edges);
    state.counters["commits_replayed"] = static_cast<double>(replayed);
    state.counters["open_s"] = open_s;
    state.counters["load_replay_s"] = load_s;
    state.counters["open_edges_per_s"] = static_cast<double>(edges) / open_s;
    state.counters["ratio"] = open_s / load_s;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreOpenVsLoadAndReplay)->Iterations(1)->Unit(benchmark::kMillisecond);

void small_commit(mg::shared::Graph& graph, std::uint64_t i) {
  auto w = graph.write();
  if (!w) fail("write");
  auto& g = w->graph();
  const auto pos = g.begin_undo_unit();
  (void)g.add_vertex(std::nullopt, {"late"}, PropertyMap{{"i", ElementProperty::integer(static_cast<std::int64_t>(i))}});
  if (!g.commit_undo_unit(pos)) fail("commit");
}

struct Latencies {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

Latencies summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.5) * 1e3, at(0.99) * 1e3, v.back() * 1e3, v.size()};
}

// Commit latency with every_commit durability, without and then during a checkpoint.
void stall_case(benchmark::State& state, const std::filesystem::path& path, bool merge, const std::string& prefix,
                std::uint64_t& next) {
  ps::StoreOptions o = quiet_options();
  if (!merge) o.merge_bound = 0;
  auto store = ps::Store::open_at(root_at(path), o);
  if (!store) fail(store.error().display());
  std::vector<double> quiet;
  for (int i = 0; i < 500; ++i) {
    const auto t0 = Clock::now();
    small_commit(*store->graph, next++);
    quiet.push_back(seconds_since(t0));
  }
  std::atomic<bool> done{false};
  bool merged = false, written = false;
  double checkpoint_s = 0;
  std::thread t([&] {
    const auto t0 = Clock::now();
    auto r = store->core->shared()->checkpoint(std::nullopt, false);
    checkpoint_s = seconds_since(t0);
    if (!r) fail(r.error().display());
    merged = r->merged;
    written = r->written;
    done.store(true);
  });
  std::vector<double> during;
  while (!done.load()) {
    const auto t0 = Clock::now();
    small_commit(*store->graph, next++);
    during.push_back(seconds_since(t0));
  }
  t.join();
  if (!store->core->shutdown()) fail("shutdown");
  const auto q = summary(quiet);
  const auto d = summary(during);
  state.counters[prefix + "quiet_p50_ms"] = q.p50;
  state.counters[prefix + "quiet_p99_ms"] = q.p99;
  state.counters[prefix + "quiet_max_ms"] = q.max;
  state.counters[prefix + "during_p50_ms"] = d.p50;
  state.counters[prefix + "during_p99_ms"] = d.p99;
  state.counters[prefix + "during_max_ms"] = d.max;
  state.counters[prefix + "during_commits"] = static_cast<double>(d.n);
  state.counters[prefix + "checkpoint_s"] = checkpoint_s;
  state.counters[prefix + "merged"] = merged ? 1 : 0;
  state.counters[prefix + "written"] = written ? 1 : 0;
}

void BM_CommitStallDuringCheckpoint(benchmark::State& state) {
  const store_bench::StoreSize size = store_bench::store_size();
  const auto dir = store_bench::bench_dir("store_open_bench");
  const auto path = dir / "store";
  store_bench::build_store(path, size, 42, "bench_store_open");
  std::uint64_t next = 0;
  for (auto _ : state) {
    stall_case(state, path, true, "default_", next);
    // New commits after that snapshot, so this checkpoint writes a new one too.
    stall_case(state, path, false, "full_", next);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommitStallDuringCheckpoint)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace store_open_bench
