// What the store benchmarks share: their scratch directory, failure exit, clock,
// plain-directory roots, and the large store that the open and rollback
// benchmarks measure (a base graph in big units, a checkpoint, then many small
// commits in the WAL).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "persist/dir/fs_dir.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"

namespace store_bench {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using Clock = std::chrono::steady_clock;

// MV_BENCH_FULL=1 asks for the full size instead of the scaled one.
inline bool full_size() {
  const char* full = std::getenv("MV_BENCH_FULL");
  return full && std::string(full) == "1";
}

// A fresh directory "mv_<name>_<pid>" under MV_BENCH_DIR (or the temporary directory).
inline std::filesystem::path bench_dir(const std::string& name) {
  const char* d = std::getenv("MV_BENCH_DIR");
  auto dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
             ("mv_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

[[noreturn]] inline void bench_fail(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::abort();
}

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline ps::DirPath root_at(const std::filesystem::path& p) {
  return ps::DirPath::root(std::make_shared<marrowvine::persist::dir::FsDir>(p.string()));
}

// No automatic checkpoints: the benchmark decides when one runs.
inline ps::StoreOptions quiet_options() {
  ps::StoreOptions o;
  o.checkpoint_bytes = 0;
  return o;
}

struct StoreSize {
  std::uint64_t vertices;
  std::uint64_t edges;
  std::uint64_t commits;
};

inline StoreSize store_size() {
  if (full_size()) return {1000000, 10000000, 100000};
  return {100000, 1000000, 10000};
}

// The base graph in units of 20,000 elements and a checkpoint, then `size.commits` WAL commits
// that add a tenth of the edges; the store is closed at the end.
inline void build_store(const std::filesystem::path& path, const StoreSize& size, std::uint64_t seed,
                        const char* program) {
  using marrowvine::value::ElementProperty;
  using marrowvine::value::PropertyMap;
  auto fail = [&](const std::string& what) { bench_fail(program, what); };
  auto root = root_at(path);
  {
    mg::TraversalGraph g;
    const auto id = ps::narrow_id(g.graph_id());
    if (!ps::StoreCore::create_lineage(root, g, {ps::LineageEntry{id, 0, ps::now()}}, snap::WriteOptions{},
                                       quiet_options()))
      fail("create");
  }
  ps::StoreOptions o = quiet_options();
  o.durability = pj::Durability::os();
  auto store = ps::Store::open_at(root, o);
  if (!store) fail(store.error().display());
  std::mt19937_64 rng(seed);
  std::vector<mg::VertexHandle> vs;
  vs.reserve(size.vertices);
  const std::uint64_t per_commit = std::max<std::uint64_t>(1, size.edges / 10 / size.commits);
  const std::uint64_t base_edges = size.edges - per_commit * size.commits;
  const std::uint64_t unit = 20000;
  auto random_vertex = [&] { return vs[rng() % vs.size()]; };
  auto edge = [&](mg::TraversalGraph& g, std::uint64_t n) {
    if (!g.add_edge(std::nullopt, std::string("link"), random_vertex(), random_vertex(),
                    PropertyMap{{"w", ElementProperty::integer(static_cast<std::int64_t>(n & 1023))}}))
      fail("add_edge");
  };
  for (std::uint64_t done = 0; done < size.vertices;) {
    auto w = store->graph->write();
    if (!w) fail("write");
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < size.vertices; ++k, ++done) {
      auto v = g.add_vertex(std::nullopt, {"node"},
                            PropertyMap{{"i", ElementProperty::integer(static_cast<std::int64_t>(done))}});
      if (!v) fail("add_vertex");
      vs.push_back(*v);
    }
    if (!g.commit_undo_unit(pos)) fail("commit");
  }
  for (std::uint64_t done = 0; done < base_edges;) {
    auto w = store->graph->write();
    if (!w) fail("write");
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < unit && done < base_edges; ++k, ++done) edge(g, done);
    if (!g.commit_undo_unit(pos)) fail("commit");
  }
  if (!store->core->checkpoint(std::nullopt)) fail("checkpoint");
  for (std::uint64_t c = 0; c < size.commits; ++c) {
    auto w = store->graph->write();
    if (!w) fail("write");
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    for (std::uint64_t k = 0; k < per_commit; ++k) edge(g, c);
    if (!g.commit_undo_unit(pos)) fail("commit");
  }
  if (!store->core->shutdown()) fail("shutdown");
}

}  // namespace store_bench
