// FsDir against the same system calls in a plain loop: 4 KiB atomic replaces
// (tmp + write + fsync + rename + directory fsync) and appends with fdatasync
// (open O_APPEND + write + fdatasync + close). The interleaved pairs run one
// operation each way in turn, so both see the same moments of a shared disk, and
// report the ratio (FsDir time over plain time); the separate loops give rates.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "persist/dir/fs_dir.hpp"

namespace marrowvine::bench_store_dir {

// A scratch directory beside the working directory, on the disk being measured.
class BenchDir {
 public:
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string
  // and not a literal.
  BenchDir() {
    std::string tmpl = "./bench_store_dir_XXXXXX";
    const char* made = ::mkdtemp(tmpl.data());
    // The path is made absolute so that later opens and the removal in the destructor do not
    // depend on the working directory staying the same.
    path_ = made != nullptr ? std::filesystem::absolute(made).string() : std::string();
  }
  ~BenchDir() {
    // The error_code overload keeps remove_all from throwing out of a destructor; a directory that
    // cannot be removed is left behind silently.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string kPage(4096, 'p');

// The order carries the guarantee: the bytes reach the disk under the temporary name before the
// rename, so the target name refers to either the old page or the complete new one. Once a step
// fails, the remaining ones are skipped through ok, but open descriptors are still closed.
bool plain_replace(const std::string& dir, const std::string& bytes) {
  const std::string target = dir + "/GRAPH";
  const std::string tmp = dir + "/GRAPH.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // A short write counts as a failure, because the returned length must equal the full size.
  bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  // The rename changes the directory, not the file, so the directory needs its own descriptor and
  // fsync to make the new name durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
  if (dfd >= 0) ::close(dfd);
  return ok;
}

// Opening and closing the file on each call is part of the measured cost. fdatasync flushes the
// data and the new file length, but may leave out metadata such as timestamps.
bool plain_append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fdatasync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

void interleaved(benchmark::State& state, bool replace) {
  using clock = std::chrono::steady_clock;
  // Each side gets its own directory, so both can use the same file names without touching each
  // other's files.
  BenchDir a;
  BenchDir b;
  persist::dir::FsDir dir(a.path());
  const std::string bytes = replace ? kPage : std::string(128, 'r');
  clock::duration in_dir{};
  clock::duration in_plain{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    const bool r = replace ? dir.write_atomic("GRAPH", bytes).has_value() : dir.append("wal", bytes).has_value();
    // One reading ends the FsDir time and starts the plain time, so nothing falls between the two
    // measurements.
    const auto t1 = clock::now();
    const bool ok = replace ? plain_replace(b.path(), bytes) : plain_append(b.path() + "/wal", bytes);
    const auto t2 = clock::now();
    // Returning here leaves the counters unset, so a failed run reports no ratio.
    if (!r || !ok) {
      state.SkipWithError("write failed");
      return;
    }
    in_dir += t1 - t0;
    in_plain += t2 - t1;
  }
  // With 1000 iterations, 2.0 s in FsDir and 1.6 s in the plain calls, the counters show 500 and
  // 625 per second and a ratio of 1.25.
  const double n = static_cast<double>(state.iterations());
  const double d = std::chrono::duration<double>(in_dir).count();
  const double p = std::chrono::duration<double>(in_plain).count();
  state.counters["fsdir_per_s"] = n / d;
  state.counters["plain_per_s"] = n / p;
  state.counters["ratio"] = d / p;
}

void BM_ReplaceInterleaved(benchmark::State& state) { interleaved(state, true); }
void BM_AppendInterleaved(benchmark::State& state) { interleaved(state, false); }

void BM_ReplaceFsDir(benchmark::State& state) {
  BenchDir d;
  persist::dir::FsDir dir(d.path());
  for (auto _ : state)
    if (!dir.write_atomic("GRAPH", kPage)) state.SkipWithError("write_atomic failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_ReplacePlain(benchmark::State& state) {
  BenchDir d;
  for (auto _ : state)
    if (!plain_replace(d.path(), kPage)) state.SkipWithError("plain replace failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_AppendFsDir(benchmark::State& state) {
  BenchDir d;
  persist::dir::FsDir dir(d.path());
  const std::string record(static_cast<std::size_t>(state.range(0)), 'r');
  for (auto _ : state)
    if (!dir.append("wal", record)) state.SkipWithError("append failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_AppendPlain(benchmark::State& state) {
  BenchDir d;
  const std::string path = d.path() + "/wal";
  const std::string record(static_cast<std::size_t>(state.range(0)), 'r');
  for (auto _ : state)
    if (!plain_append(path, record)) state.SkipWithError("plain append failed");
  state.SetItemsProcessed(state.iterations());
}

// The time the library prints for an interleaved run covers both operations of a pair; the
// counters separate them. Real time is used because these calls mostly wait for the disk, which
// CPU time would not show.
BENCHMARK(BM_ReplaceInterleaved)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_AppendInterleaved)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_ReplaceFsDir)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReplacePlain)->MinTime(2.0)->UseRealTime();
// The argument is the record length in bytes and matches the 128 used by the interleaved append.
BENCHMARK(BM_AppendFsDir)->Arg(128)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AppendPlain)->Arg(128)->MinTime(2.0)->UseRealTime();

}  // namespace marrowvine::bench_store_dir

BENCHMARK_MAIN();
