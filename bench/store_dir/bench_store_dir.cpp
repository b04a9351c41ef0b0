// FsDir against the same system calls in a plain loop: 4 KiB atomic replaces
// (tmp + write + fsync + rename + directory fsync) and appends with fdatasync
// (open O_APPEND + write + fdatasync + close). Compare the pairs' rates.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "persist/dir/fs_dir.hpp"

namespace marrowvine::bench_store_dir {

// A scratch directory beside the working directory, on the disk being measured.
class BenchDir {
 public:
  BenchDir() {
    std::string tmpl = "./bench_store_dir_XXXXXX";
    const char* made = ::mkdtemp(tmpl.data());
    path_ = made != nullptr ? std::filesystem::absolute(made).string() : std::string();
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string kPage(4096, 'p');

void BM_ReplaceFsDir(benchmark::State& state) {
  BenchDir d;
  persist::dir::FsDir dir(d.path());
  for (auto _ : state)
    if (!dir.write_atomic("GRAPH", kPage)) state.SkipWithError("write_atomic failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_ReplacePlain(benchmark::State& state) {
  BenchDir d;
  const std::string target = d.path() + "/GRAPH";
  const std::string tmp = d.path() + "/GRAPH.tmp";
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, kPage.data(), kPage.size()) == static_cast<ssize_t>(kPage.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    const int dfd = ::open(d.path().c_str(), O_RDONLY | O_CLOEXEC);
    ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0) ::close(dfd);
    if (!ok) state.SkipWithError("plain replace failed");
  }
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
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()) &&
                    ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) state.SkipWithError("plain append failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReplaceFsDir)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReplacePlain)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AppendFsDir)->Arg(128)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AppendPlain)->Arg(128)->MinTime(2.0)->UseRealTime();

}  // namespace marrowvine::bench_store_dir

BENCHMARK_MAIN();
