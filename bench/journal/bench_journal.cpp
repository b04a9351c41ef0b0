// The journal, in one run:
// - commits per second with every_commit durability against a plain loop of write + fdatasync of
//   records of the same size on the same file system (target: within 1.2x);
// - commits with the os and interval durabilities against the same commits without a journal
//   (target: within 1.5x);
// - replay speed in changed elements per second (target: at least 1,000,000).
// MV_BENCH_DIR picks the directory of the files (default: the temporary directory).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/journal/standalone.hpp"
#include "persist/journal/wal.hpp"

namespace {

namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using Clock = std::chrono::steady_clock;

std::filesystem::path jbench_dir() {
  const char* d = std::getenv("MV_BENCH_DIR");
  auto dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
             ("mv_journal_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

double jbench_seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU time of the calling thread: the machines here are shared, and wall time then counts other work.
double jbench_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One unit adding `per` vertices with two properties each.
void jbench_commit(mg::TraversalGraph& g, std::uint64_t i, int per) {
  const auto pos = g.begin_undo_unit();
  for (int k = 0; k < per; ++k)
    (void)g.add_vertex(std::nullopt, {"node"},
                       PropertyMap{{"i", ElementProperty::integer(static_cast<std::int64_t>(i))},
                                   {"name", ElementProperty::string("n" + std::to_string(i))}});
  (void)g.commit_undo_unit(pos);
}

// A journal hook that keeps nothing: the commit then derives its change set like a journalled one.
struct JBenchNoopHook final : mg::JournalHook {
  std::string name() const override { return "journal"; }
  marrowvine::error::BoxedDynError before_commit(const mg::ChangeSet&) override { return nullptr; }
  marrowvine::error::BoxedDynError record_mark(const mg::Mark&) override { return nullptr; }
  marrowvine::error::BoxedDynError record_checkpoint(std::uint64_t, std::uint64_t) override { return nullptr; }
  marrowvine::error::BoxedDynError sync_now() override { return nullptr; }
};

struct JBenchTime {
  double wall = 0;
  double cpu = 0;
};

JBenchTime jbench_commits(pj::Durability* d, const std::string& path, int n, int per) {
  mg::TraversalGraph g;
  if (d && !pj::start_file_journal(g, path, *d)) std::abort();
  if (!d && path == "noop" && !g.attach_journal(std::make_unique<JBenchNoopHook>())) std::abort();
  const auto t0 = Clock::now();
  const double c0 = jbench_cpu();
  for (int i = 0; i < n; ++i) jbench_commit(g, static_cast<std::uint64_t>(i), per);
  return {jbench_seconds(t0), jbench_cpu() - c0};
}

void BM_JournalEveryCommitVsWriteSync(benchmark::State& state) {
  const auto dir = jbench_dir();
  const int n = 2000;
  for (auto _ : state) {
    // The record size first, from a short run.
    const std::string probe = (dir / "probe.wal").string();
    pj::Durability os = pj::Durability::os();
    jbench_commits(&os, probe, 100, 1);
    const std::size_t record = (std::filesystem::file_size(probe) - 64) / 100;
    const std::string bytes(record, 'r');
    // Journal commits and plain write + fdatasync calls alternate, so that both see the same
    // moments of the shared disk.
    mg::TraversalGraph g;
    if (!pj::start_file_journal(g, (dir / "every.wal").string(), pj::Durability::every_commit())) std::abort();
    const int fd = ::open((dir / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    double journal = 0, plain = 0;
    for (int i = 0; i < n; ++i) {
      const auto t0 = Clock::now();
      jbench_commit(g, static_cast<std::uint64_t>(i), 1);
      const auto t1 = Clock::now();
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
      if (::fdatasync(fd) != 0) std::abort();
      journal += std::chrono::duration<double>(t1 - t0).count();
      plain += jbench_seconds(t1);
    }
    ::close(fd);
    state.counters["commits_per_s"] = n / journal;
    state.counters["write_sync_per_s"] = n / plain;
    state.counters["record_bytes"] = static_cast<double>(record);
    state.counters["ratio"] = journal / plain;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalEveryCommitVsWriteSync)->Iterations(1)->Unit(benchmark::kMillisecond);

// `per` vertices per unit: with one, the commit itself costs about as much as one write call, so
// the ratio shows the fixed cost per commit; with more, the cost per changed element.
//
// The machines here are shared, so the variants run side by side, interleaved finely: each has its
// own graph (the write loop its own file), and they take turns at short chunks of commits, the
// order turning from chunk to chunk, so that all of them see the same moments of the machine.
// Each chunk's cost is the thread's CPU time. A ratio is the median over the chunks of that
// chunk's ratio (robust against a chunk that met a burst of other work); the per-commit figures
// are totals over all chunks. Pin the process for steadier figures still:
//   MV_BENCH_DIR=/some/dir taskset -c 3 build/bench/bench_journal --benchmark_filter=Lazy
// The write floor is what one positioned write of a record's size per commit adds to the in-memory
// commit: every commit is written to the file before it becomes final (a reader of the file, or a
// recovery after the process died, finds every acknowledged commit), so no journal can beat it.
double jbench_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Positioned writes of `record` bytes at increasing offsets of one file, as a journal writes them.
class JBenchWriteLoop {
 public:
  JBenchWriteLoop(const std::string& path, std::size_t record) : bytes_(record, 'r') {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) std::abort();
  }
  ~JBenchWriteLoop() { ::close(fd_); }
  void write_one() {
    if (::pwrite(fd_, bytes_.data(), bytes_.size(), static_cast<off_t>(at_)) != static_cast<ssize_t>(bytes_.size()))
      std::abort();
    at_ += bytes_.size();
  }

 private:
  std::string bytes_;
  int fd_ = -1;
  std::uint64_t at_ = 0;
};

void jbench_lazy(benchmark::State& state, int n, int per) {
  const auto dir = jbench_dir();
  const int chunk = std::max(1, 5000 / per);
  enum Variant { kMemory, kNoop, kOs, kInterval, kWrite, kVariants };
  for (auto _ : state) {
    // One discarded run first: the first graph of the process pays for fresh pages.
    (void)jbench_commits(nullptr, "", n, per);
    // The record size, from a short run.
    const std::string probe = (dir / "probe.wal").string();
    pj::Durability probe_os = pj::Durability::os();
    jbench_commits(&probe_os, probe, 100, per);
    const std::size_t record = (std::filesystem::file_size(probe) - 64) / 100;

    mg::TraversalGraph memory, noop, os, interval;
    if (!noop.attach_journal(std::make_unique<JBenchNoopHook>())) std::abort();
    if (!pj::start_file_journal(os, (dir / "os.wal").string(), pj::Durability::os())) std::abort();
    if (!pj::start_file_journal(interval, (dir / "interval.wal").string(),
                                pj::Durability::every(std::chrono::seconds(1))))
      std::abort();
    JBenchWriteLoop writes((dir / "plain.bin").string(), record);
    mg::TraversalGraph* graphs[] = {&memory, &noop, &os, &interval};

    double total[kVariants] = {};
    std::vector<double> os_ratios, interval_ratios, noop_ratios;
    std::uint64_t next = 0;
    for (int done = 0, round = 0; done < n; done += chunk, ++round) {
      const int k = std::min(chunk, n - done);
      double cost[kVariants] = {};
      for (int step = 0; step < kVariants; ++step) {
        const int v = (step + round) % kVariants;
        const double c0 = jbench_cpu();
        if (v == kWrite) {
          for (int i = 0; i < k; ++i) writes.write_one();
        } else {
          for (int i = 0; i < k; ++i) jbench_commit(*graphs[v], next + static_cast<std::uint64_t>(i), per);
        }
        cost[v] = jbench_cpu() - c0;
        total[v] += cost[v];
      }
      next += static_cast<std::uint64_t>(k);
      if (cost[kMemory] > 0) {
        os_ratios.push_back(cost[kOs] / cost[kMemory]);
        interval_ratios.push_back(cost[kInterval] / cost[kMemory]);
        noop_ratios.push_back(cost[kNoop] / cost[kMemory]);
      }
    }
    state.counters["memory_us_per_commit"] = total[kMemory] / n * 1e6;
    state.counters["noop_hook_us_per_commit"] = total[kNoop] / n * 1e6;
    state.counters["os_us_per_commit"] = total[kOs] / n * 1e6;
    state.counters["interval_us_per_commit"] = total[kInterval] / n * 1e6;
    state.counters["write_us_per_record"] = total[kWrite] / n * 1e6;
    state.counters["record_bytes"] = static_cast<double>(record);
    state.counters["noop_hook_cpu_ratio"] = jbench_median(noop_ratios);
    state.counters["os_cpu_ratio"] = jbench_median(os_ratios);
    state.counters["interval_cpu_ratio"] = jbench_median(interval_ratios);
    state.counters["write_floor_ratio"] = (total[kMemory] + total[kWrite]) / total[kMemory];
  }
  std::filesystem::remove_all(dir);
}
void BM_JournalLazyVsMemory(benchmark::State& state) { jbench_lazy(state, 100000, 1); }
void BM_JournalLazyVsMemoryUnitsOf20(benchmark::State& state) { jbench_lazy(state, 10000, 20); }
BENCHMARK(BM_JournalLazyVsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalLazyVsMemoryUnitsOf20)->Iterations(1)->Unit(benchmark::kMillisecond);

// The encoder alone: one commit record of `per` new vertices, framed into a reused buffer, as the
// journal frames every commit.
void BM_JournalFrameCommit(benchmark::State& state) {
  const int per = static_cast<int>(state.range(0));
  mg::ChangeSet cs;
  cs.commit_seq = 1;
  for (int k = 0; k < per; ++k)
    cs.mutations.emplace_back(mg::mutation::AddVertex{
        std::to_string(1000000 + k), {"node"},
        PropertyMap{{"i", ElementProperty::integer(k)}, {"name", ElementProperty::string("n" + std::to_string(k))}}});
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    if (!marrowvine::persist::wal::frame_commit(buffer, cs, true)) std::abort();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["record_bytes"] = static_cast<double>(buffer.size());
}
BENCHMARK(BM_JournalFrameCommit)->Arg(1)->Arg(20);

class JBenchSource final : public pj::ByteSource {
 public:
  explicit JBenchSource(const std::string& bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
    const std::size_t k = std::min(size, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, k, buffer);
    pos_ += k;
    return k;
  }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

void BM_JournalReplay(benchmark::State& state) {
  const auto dir = jbench_dir();
  const int commits = 2000;
  const int per = 500;
  const std::string path = (dir / "replay.wal").string();
  pj::Durability os = pj::Durability::os();
  jbench_commits(&os, path, commits, per);
  std::string bytes;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bytes.resize(std::filesystem::file_size(path));
    if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
  }
  for (auto _ : state) {
    // Decoding alone and the whole recovery alternate over a few rounds; the counters are medians
    // but for the first round's.
    std::vector<double> decode_cpu, cpu, wall;
    for (int round = 0; round < 5; ++round) {
      const double d0 = jbench_cpu();
      {
        auto reader = pj::JournalReader::open(std::make_unique<JBenchSource>(bytes), 0, 128);
        if (!reader) std::abort();
        for (;;) {
          auto next = reader->next_record();
          if (!next) std::abort();
          if (!*next) break;
        }
      }
      decode_cpu.push_back(jbench_cpu() - d0);
      const double c0 = jbench_cpu();
      const auto t0 = Clock::now();
      pj::Recovery rec;
      (void)std::move(rec).journal(std::make_unique<JBenchSource>(bytes));
      auto r = std::move(rec).run();
      wall.push_back(jbench_seconds(t0));
      cpu.push_back(jbench_cpu() - c0);
      if (!r || r->graph.vertex_count() != static_cast<std::uint64_t>(commits) * per) std::abort();
    }
    const double elements = static_cast<double>(commits) * per;
    state.counters["elements_per_s"] = elements / jbench_median(wall);
    state.counters["elements_per_cpu_s"] = elements / jbench_median(cpu);
    // The first round builds its graph in memory the process has not used yet.
    state.counters["first_round_elements_per_cpu_s"] = elements / cpu.front();
    state.counters["decode_elements_per_cpu_s"] = elements / jbench_median(decode_cpu);
    state.counters["journal_mb"] = bytes.size() / 1e6;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalReplay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
