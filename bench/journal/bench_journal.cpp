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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "graph/traversal_graph.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/journal/standalone.hpp"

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
void jbench_lazy(benchmark::State& state, int n, int per) {
  const auto dir = jbench_dir();
  for (auto _ : state) {
    // One discarded run first: the first graph of the process pays for fresh pages.
    (void)jbench_commits(nullptr, "", n, per);
    const JBenchTime memory = jbench_commits(nullptr, "", n, per);
    const JBenchTime hooked = jbench_commits(nullptr, "noop", n, per);
    pj::Durability os = pj::Durability::os();
    const JBenchTime os_time = jbench_commits(&os, (dir / "os.wal").string(), n, per);
    pj::Durability interval = pj::Durability::every(std::chrono::seconds(1));
    const JBenchTime interval_time = jbench_commits(&interval, (dir / "interval.wal").string(), n, per);
    state.counters["memory_commits_per_s"] = n / memory.wall;
    state.counters["os_commits_per_s"] = n / os_time.wall;
    state.counters["interval_commits_per_s"] = n / interval_time.wall;
    state.counters["noop_hook_commits_per_s"] = n / hooked.wall;
    state.counters["os_ratio"] = os_time.wall / memory.wall;
    state.counters["interval_ratio"] = interval_time.wall / memory.wall;
    state.counters["os_cpu_ratio"] = os_time.cpu / memory.cpu;
    state.counters["interval_cpu_ratio"] = interval_time.cpu / memory.cpu;
  }
  std::filesystem::remove_all(dir);
}
void BM_JournalLazyVsMemory(benchmark::State& state) { jbench_lazy(state, 50000, 1); }
void BM_JournalLazyVsMemoryUnitsOf20(benchmark::State& state) { jbench_lazy(state, 5000, 20); }
BENCHMARK(BM_JournalLazyVsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalLazyVsMemoryUnitsOf20)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    // Reading and decoding alone.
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
    const double decode_cpu = jbench_cpu() - d0;
    const double c0 = jbench_cpu();
    const auto t0 = Clock::now();
    pj::Recovery rec;
    (void)std::move(rec).journal(std::make_unique<JBenchSource>(bytes));
    auto r = std::move(rec).run();
    const double s = jbench_seconds(t0);
    const double cpu = jbench_cpu() - c0;
    if (!r || r->graph.vertex_count() != static_cast<std::uint64_t>(commits) * per) std::abort();
    state.counters["elements_per_s"] = commits * per / s;
    state.counters["elements_per_cpu_s"] = commits * per / cpu;
    state.counters["decode_elements_per_cpu_s"] = commits * per / decode_cpu;
    state.counters["journal_mb"] = bytes.size() / 1e6;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalReplay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
