// Durable writes through the single-file container against the same system
// calls in a plain loop: 4 KiB atomic replaces, and appends each followed by
// fdatasync. One run; the "ratio" counter is the container's time over the
// plain loop's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "persist/dir/single_file_dir.hpp"

namespace bench_container {

using marrowvine::persist::dir::LockKind;
using marrowvine::persist::single_file::SingleFileDir;

constexpr int kIterations = 400;

struct Scratch {
  std::string path;
  Scratch() {
    std::string t = (std::filesystem::temp_directory_path() / "mv-bench-container-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Scratch() { std::filesystem::remove_all(path); }
};

// The container's own system calls for the same work: one positional write of
// a record (head and payload, then the bytes) at the end of a file, then
// fdatasync.
struct PlainLog {
  int fd = -1;
  off_t at = 12288;
  explicit PlainLog(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
  ~PlainLog() { ::close(fd); }
  bool put(const std::string& record) {
    if (::pwrite(fd, record.data(), record.size(), at) != static_cast<ssize_t>(record.size())) return false;
    at += static_cast<off_t>(record.size());
    return ::fdatasync(fd) == 0;
  }
};

// Each iteration does one write each way, alternating, so that both see the
// same disk: the counters give both rates and their ratio (container time over
// plain time). A store holds the writer lock while it is open, so a container
// write is one record and one data sync.
void ratio_loop(benchmark::State& state, bool replace) {
  using clock = std::chrono::steady_clock;
  Scratch s;
  SingleFileDir d(s.path + "/s.mstore");
  auto lock = d.lock(LockKind::Writer);
  if (!lock || !*lock || !d.create_dir_all("wal")) {
    state.SkipWithError("cannot prepare the container");
    return;
  }
  PlainLog plain(s.path + "/plain");
  const std::string bytes(replace ? 4096 : 100, 'p');
  const std::string record(bytes.size() + 52, 'r');
  clock::duration in_container{};
  clock::duration in_plain{};
  for (auto _ : state) {
    auto t0 = clock::now();
    auto r = replace ? d.write_atomic("GRAPH", bytes) : d.append("wal/1.wal", bytes);
    auto t1 = clock::now();
    const bool ok = plain.put(record);
    auto t2 = clock::now();
    if (!r || !ok) {
      state.SkipWithError("write failed");
      return;
    }
    in_container += t1 - t0;
    in_plain += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double c = std::chrono::duration<double>(in_container).count();
  const double p = std::chrono::duration<double>(in_plain).count();
  state.counters["container_per_s"] = n / c;
  state.counters["plain_per_s"] = n / p;
  state.counters["ratio"] = c / p;
}

// For scale: an atomic replace through the file system (temporary file,
// fsync, rename, directory fsync), which a plain-directory store pays.
void BM_FileSystemReplace4K(benchmark::State& state) {
  Scratch s;
  const std::string page(4096, 'p');
  const std::string tmp = s.path + "/GRAPH.tmp";
  const std::string target = s.path + "/GRAPH";
  int dir = ::open(s.path.c_str(), O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0 && ::fsync(dir) == 0;
    if (!ok) {
      state.SkipWithError("replace failed");
      break;
    }
  }
  ::close(dir);
  state.SetItemsProcessed(state.iterations());
}

void BM_Replace4K(benchmark::State& state) { ratio_loop(state, true); }
void BM_AppendSync(benchmark::State& state) { ratio_loop(state, false); }

BENCHMARK(BM_Replace4K)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_AppendSync)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_FileSystemReplace4K)->Iterations(kIterations)->UseRealTime();

}  // namespace bench_container

BENCHMARK_MAIN();
