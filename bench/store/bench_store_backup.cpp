// (a) A full backup of a store holding a large graph (a checkpoint and commits in
// its WAL) against `cp -r` of the store's directory on the same disk (target:
// within 1.5x). The backup reads every file twice in the store and once more in
// the copy; `cp` reads once. (b) An increment after 10,000 small commits: the
// bytes it copies against the WAL bytes written since the last backup, and its
// time.
//
// One run. The default size is 100,000 vertices and 1,000,000 edges;
// MV_BENCH_FULL=1 runs 1,000,000 / 10,000,000. MV_BENCH_DIR picks the directory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/wal/graph_slot.hpp"
#include "persist/store/backup/backup.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"
#include "store_bench_support.hpp"

// Named, not anonymous: the benchmark files of this directory share one unity batch.
namespace store_backup_bench {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using Clock = std::chrono::steady_clock;

struct BackupSize {
  std::uint64_t vertices;
  std::uint64_t edges;
};

BackupSize backup_size() {
  const char* full = std::getenv("MV_BENCH_FULL");
  if (full && std::string(full) == "1") return {1000000, 10000000};
  return {100000, 1000000};
}

[[noreturn]] void bfail(const std::string& what) { store_bench::bench_fail("bench_store_backup", what); }

std::uint64_t wal_bytes(const std::filesystem::path& store) {
  std::uint64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(store / "wal"))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

std::uint64_t tree_bytes(const std::filesystem::path& dir) {
  std::uint64_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

struct Built {
  ps::Store store;
  std::vector<mg::VertexHandle> vertices;
};

// The base graph in large units, a checkpoint, then a tenth of the edges as WAL commits.
Built build_backup_store(const std::filesystem::path& path, const BackupSize& size) {
  auto root = store_bench::root_at(path);
  ps::StoreOptions o;
  o.checkpoint_bytes = 0;
  o.durability = pj::Durability::os();
  {
    mg::TraversalGraph g;
    const auto id = ps::narrow_id(g.graph_id());
    if (!ps::StoreCore::create_lineage(root, g, {ps::LineageEntry{id, 0, ps::now()}}, snap::WriteOptions{}, o))
      bfail("create");
  }
  auto store = ps::Store::open_at(root, o);
  if (!store) bfail(store.error().display());
  Built b{std::move(*store), {}};
  std::mt19937_64 rng(7);
  b.vertices.reserve(size.vertices);
  const std::uint64_t unit = 20000;
  auto pick = [&] { return b.vertices[rng() % b.vertices.size()]; };
  for (std::uint64_t done = 0; done < size.vertices;) {
    auto w = b.store.graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < size.vertices; ++k, ++done) {
      auto v = g.add_vertex(std::nullopt, {"node"},
                            PropertyMap{{"i", ElementProperty::integer(static_cast<std::int64_t>(done))}});
      if (!v) bfail("add_vertex");
      b.vertices.push_back(*v);
    }
    if (!g.commit_undo_unit(pos)) bfail("commit");
  }
  const std::uint64_t base = size.edges - size.edges / 10;
  auto add_edges = [&](std::uint64_t count) {
    for (std::uint64_t done = 0; done < count;) {
      auto w = b.store.graph->write();
      auto& g = w->graph();
      const auto pos = g.begin_undo_unit();
      for (std::uint64_t k = 0; k < unit && done < count; ++k, ++done)
        if (!g.add_edge(std::nullopt, std::string("link"), pick(), pick(),
                        PropertyMap{{"w", ElementProperty::integer(static_cast<std::int64_t>(done & 1023))}}))
          bfail("add_edge");
      if (!g.commit_undo_unit(pos)) bfail("commit");
    }
  };
  add_edges(base);
  if (!b.store.core->checkpoint(std::nullopt)) bfail("checkpoint");
  add_edges(size.edges - base);
  if (auto e = b.store.core->shared()->cell.sync_now()) bfail(e->display());
  return b;
}

ps::BackupReport backup_now(ps::Store& s, const std::filesystem::path& target) {
  auto r = s.core->after_backup(
      ps::backup::backup_into(s.core->shared()->dir, s.core->backup_durable_position(), store_bench::root_at(target), false));
  if (!r) bfail(r.error().display());
  return *r;
}

void BM_BackupVsCopy(benchmark::State& state) {
  const BackupSize size = backup_size();
  const auto dir = store_bench::bench_dir("store_backup_bench");
  Built built = build_backup_store(dir / "store", size);
  for (auto _ : state) {
    // Alternated, best of two each, so both see the same moments of the shared machine.
    double backup_s = 1e30, copy_s = 1e30;
    std::uint64_t bytes = 0;
    for (int round = 0; round < 2; ++round) {
      std::filesystem::remove_all(dir / "cp");
      auto t0 = Clock::now();
      const std::string cmd = "cp -r '" + (dir / "store").string() + "' '" + (dir / "cp").string() + "' && sync -f '" +
                              (dir / "cp").string() + "'";
      if (std::system(cmd.c_str()) != 0) bfail("cp -r");
      copy_s = std::min(copy_s, store_bench::seconds_since(t0));
      std::filesystem::remove_all(dir / "full");
      t0 = Clock::now();
      bytes = backup_now(built.store, dir / "full").bytes;
      backup_s = std::min(backup_s, store_bench::seconds_since(t0));
    }
    state.counters["edges"] = static_cast<double>(size.edges);
    state.counters["store_mb"] = static_cast<double>(tree_bytes(dir / "store")) / 1e6;
    state.counters["backup_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["backup_s"] = backup_s;
    state.counters["cp_s"] = copy_s;
    state.counters["backup_over_cp"] = backup_s / copy_s;
    state.counters["backup_mb_per_s"] = static_cast<double>(bytes) / 1e6 / backup_s;
  }

  // The increment after 10,000 commits of one edge each.
  std::filesystem::remove_all(dir / "inc");
  backup_now(built.store, dir / "inc");
  const std::uint64_t wal_before = wal_bytes(dir / "store");
  std::mt19937_64 rng(11);
  for (int c = 0; c < 10000; ++c) {
    auto w = built.store.graph->write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    if (!g.add_edge(std::nullopt, std::string("link"), built.vertices[rng() % built.vertices.size()],
                    built.vertices[rng() % built.vertices.size()], PropertyMap{}))
      bfail("add_edge");
    if (!g.commit_undo_unit(pos)) bfail("commit");
  }
  if (auto e = built.store.core->shared()->cell.sync_now()) bfail(e->display());
  const std::uint64_t wal_written = wal_bytes(dir / "store") - wal_before;
  const auto t0 = Clock::now();
  const ps::BackupReport inc = backup_now(built.store, dir / "inc");
  const double inc_s = store_bench::seconds_since(t0);
  state.counters["inc_commits"] = static_cast<double>(inc.commit_seq - inc.previous_commit_seq);
  state.counters["inc_wal_written_kb"] = static_cast<double>(wal_written) / 1e3;
  state.counters["inc_copied_kb"] = static_cast<double>(inc.bytes) / 1e3;
  state.counters["inc_copied_over_wal"] = static_cast<double>(inc.bytes) / static_cast<double>(wal_written);
  state.counters["inc_ms"] = inc_s * 1e3;
  if (!built.store.core->shutdown()) bfail("shutdown");
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_BackupVsCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace store_backup_bench
