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
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"
#include "store_bench_support.hpp"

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

using store_bench::seconds_since;

[[noreturn]] void rb_fail(const std::string& what) { store_bench::bench_fail("bench_store_rollback", what); }

void BM_RollbackLast1000CommitsVsReopen(benchmark::State& state) {
  const store_bench::StoreSize size = store_bench::store_size();
  const auto dir = store_bench::bench_dir("store_rollback_bench");
  const auto path = dir / "store";
  store_bench::build_store(path, size, 7, "bench_store_rollback");
  for (auto _ : state) {
    // Alternated, best of two each, so both see the same moments of the shared machine.
    double open_s = 1e30, rollback_s = 1e30, restore_s = 1e30;
    std::uint64_t edges = 0, edges_after = 0, segments = 0;
    for (int round = 0; round < 2; ++round) {
      auto t0 = Clock::now();
      auto store = ps::Store::open_at(store_bench::root_at(path), store_bench::quiet_options());
      if (!store) rb_fail(store.error().display());
      open_s = std::min(open_s, seconds_since(t0));
      const std::uint64_t current = store->graph->read()->graph().undo_log().commit_seq;
      edges = store->graph->read()->graph().edge_count();
      t0 = Clock::now();
      auto r = store->core->rollback_to(pj::RecoveryTarget::commit(current - kRolledBack), false);
      if (!r) rb_fail(r.error().display());
      rollback_s = std::min(rollback_s, seconds_since(t0));
      edges_after = store->graph->read()->graph().edge_count();
      segments = r->rolled_back_segments;
      t0 = Clock::now();
      auto back = store->core->attic_restore(*r->attic);
      if (!back) rb_fail(back.error().display());
      restore_s = std::min(restore_s, seconds_since(t0));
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
