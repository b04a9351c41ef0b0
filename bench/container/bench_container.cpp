// Durable writes through the single-file container against the same system
// calls in a plain loop: 4 KiB atomic replaces, and appends each followed by
// fdatasync. Compare items_per_second of each pair (one run; the disk's sync
// latency dominates both, so the ratio is what matters).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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

// A store holds the writer lock while it is open, so each write is one record
// and one data sync.
void container_loop(benchmark::State& state, bool replace) {
  Scratch s;
  SingleFileDir d(s.path + "/s.mstore");
  auto lock = d.lock(LockKind::Writer);
  if (!lock || !*lock) {
    state.SkipWithError("cannot lock the container");
    return;
  }
  const std::string page(4096, 'p');
  const std::string piece(100, 'a');
  for (auto _ : state) {
    auto r = replace ? d.write_atomic("GRAPH", page) : d.append("wal/1.wal", piece);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The container's own system calls for the same work: one positional write of
// a record (44 bytes of head and payload, then the bytes) at the end of the
// file, then fdatasync.
void plain_loop(benchmark::State& state, std::size_t bytes) {
  Scratch s;
  int fd = ::open((s.path + "/plain").c_str(), O_RDWR | O_CREAT, 0644);
  const std::string record(bytes + 52, 'r');
  off_t at = 12288;
  for (auto _ : state) {
    if (::pwrite(fd, record.data(), record.size(), at) != static_cast<ssize_t>(record.size()) ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    at += static_cast<off_t>(record.size());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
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

void BM_ContainerReplace4K(benchmark::State& state) { container_loop(state, true); }
void BM_PlainReplace4K(benchmark::State& state) { plain_loop(state, 4096); }
void BM_ContainerAppendSync(benchmark::State& state) { container_loop(state, false); }
void BM_PlainAppendSync(benchmark::State& state) { plain_loop(state, 100); }

BENCHMARK(BM_FileSystemReplace4K)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_PlainReplace4K)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_ContainerReplace4K)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_PlainAppendSync)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_ContainerAppendSync)->Iterations(kIterations)->UseRealTime();

}  // namespace bench_container

BENCHMARK_MAIN();
