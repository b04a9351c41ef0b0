// Commit latency of a durable store with every_commit durability against a
// plain loop of write + fdatasync of records of the same size in the same
// directory (target: within 1.2x). One run; the two alternate so that both see
// the same moments of the shared disk. MV_BENCH_DIR picks the directory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "graph/shared/graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"

namespace {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using Clock = std::chrono::steady_clock;

// The process id in the name keeps runs that happen at once apart, and remove_all clears what an
// earlier process with the same id may have left. The figures only speak for the disk that holds
// this directory, since fdatasync costs what the file system underneath makes it cost.
std::filesystem::path sbench_dir() {
  const char* d = std::getenv("MV_BENCH_DIR");
  auto dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
             ("mv_store_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// One call is one commit: a single vertex in an undo unit of its own. The write handle w lives
// until the function returns, so the caller's timing covers taking and releasing it as well as the
// commit.
void sbench_commit(mg::shared::Graph& graph, std::uint64_t i) {
  auto w = graph.write();
  if (!w) std::abort();
  mg::TraversalGraph& g = w->graph();
  const auto pos = g.begin_undo_unit();
  (void)g.add_vertex(std::nullopt, {"node"},
                     PropertyMap{{"i", ElementProperty::integer(static_cast<std::int64_t>(i))},
                                 {"name", ElementProperty::string("n" + std::to_string(i))}});
  if (!g.commit_undo_unit(pos)) std::abort();
}

void BM_StoreEveryCommitVsWriteSync(benchmark::State& state) {
  const auto dir = sbench_dir();
  const int n = 2000;
  for (auto _ : state) {
    const std::string path = (dir / "store").string();
    auto root = ps::DirPath::root(std::make_shared<marrowvine::persist::dir::FsDir>(path));
    {
      // This empty graph only seeds the lineage and is gone at the end of the block. The commits
      // below go to the graph that open_at yields.
      mg::TraversalGraph g;
      const auto id = ps::narrow_id(g.graph_id());
      if (!ps::StoreCore::create_lineage(root, g, {ps::LineageEntry{id, 0, ps::now()}},
                                         marrowvine::persist::snapshot::WriteOptions{}, ps::StoreOptions{}))
        std::abort();
    }
    auto store = ps::Store::open_at(root, ps::StoreOptions{});
    if (!store) std::abort();
    // The record size from the WAL's growth over a few commits.
    const auto wal_bytes = [&] {
      // Sums every file in the WAL directory, so the growth comes out right even if the commits
      // spread over more than one file.
      std::uint64_t total = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir / "store" / "wal")) total += e.file_size();
      return total;
    };
    const std::uint64_t before = wal_bytes();
    for (int i = 0; i < 100; ++i) sbench_commit(*store->graph, static_cast<std::uint64_t>(i));
    // The average growth per commit, rounded down: 12,345 bytes over 100 commits gives records of
    // 123 bytes. Taking the difference from `before` leaves out what the WAL held right after the
    // open.
    const std::size_t record = (wal_bytes() - before) / 100;
    const std::string bytes(record, 'r');
    // The file starts empty and grows with each write, so fdatasync has to flush the new file size
    // along with the data, as an appending log must.
    const int fd = ::open((dir / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    double stored = 0, plain = 0;
    for (int i = 0; i < n; ++i) {
      const auto t0 = Clock::now();
      // Numbering goes on after the 100 sizing commits, so the timed ones use 100 to 2099.
      sbench_commit(*store->graph, static_cast<std::uint64_t>(100 + i));
      const auto t1 = Clock::now();
      // A short write aborts as an error does, since it would make the plain side cheaper than the
      // record size it stands for.
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
      if (::fdatasync(fd) != 0) std::abort();
      stored += std::chrono::duration<double>(t1 - t0).count();
      // t1 ends the store's sample and starts the plain one, so the two share a clock reading and
      // the pair runs back to back.
      plain += std::chrono::duration<double>(Clock::now() - t1).count();
    }
    ::close(fd);
    if (!store->core->shutdown()) std::abort();
    state.counters["store_commits_per_s"] = n / stored;
    state.counters["write_sync_per_s"] = n / plain;
    state.counters["record_bytes"] = static_cast<double>(record);
    // Above 1 the store is slower: 2.4 s stored against 2.0 s plain gives 1.2, the limit of the
    // target.
    state.counters["ratio"] = stored / plain;
  }
  std::filesystem::remove_all(dir);
}
// The directory is made once, outside the loop, and the store's path in it is fixed, so a second
// iteration would try to create a store where one already exists.
BENCHMARK(BM_StoreEveryCommitVsWriteSync)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
