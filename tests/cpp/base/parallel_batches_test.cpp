/*
 * Exercises the helpers that spread work over threads: how a range is cut, which thread runs the
 * work, how often each part runs and which exception reaches the caller. Work functions record
 * what happened in atomics or under a lock, and the results are checked after the helper has
 * returned.
 */
#include "base/parallel_batches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/processors.hpp"

using namespace marrowvine::base;

namespace {

// The parts in_parts hands out, sorted by where they begin.
std::vector<std::pair<std::size_t, std::size_t>> parts_of(std::size_t n, std::size_t threads, std::size_t per_part) {
  std::mutex m;
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  in_parts(n, threads, per_part, "mv-test", [&](std::size_t b, std::size_t e) {
    // Parts may run at the same time, and the vector cannot take concurrent insertions.
    std::lock_guard lock(m);
    parts.emplace_back(b, e);
  });
  // Parts finish in no fixed order; sorting lets the caller check them as a sequence.
  std::sort(parts.begin(), parts.end());
  return parts;
}

}  // namespace

TEST(ParallelBatches, PartsCoverTheRangeOnceAndKeepTheirMinimumSize) {
  struct Case {
    std::size_t n, threads, per_part, parts;
  };
  // The expected count follows from threads plus the caller, limited by the minimum size: 10 items
  // with 3 threads make 4 parts, but a minimum of 4 allows only 10 / 4 = 2. An empty range still
  // makes one part, and a minimum of 0 acts like 1, so 7 items make 7 parts.
  for (const Case c : {Case{0, 4, 1, 1}, Case{10, 0, 1, 1}, Case{10, 3, 1, 4}, Case{10, 3, 4, 2}, Case{10, 3, 11, 1},
                       Case{1000, 7, 1, 8}, Case{7, 15, 0, 7}}) {
    const auto parts = parts_of(c.n, c.threads, c.per_part);
    ASSERT_EQ(parts.size(), c.parts) << c.n << " " << c.threads << " " << c.per_part;
    std::size_t at = 0;
    for (const auto& [b, e] : parts) {
      // Each part must begin where the last one ended, which rules out both gaps and overlaps.
      EXPECT_EQ(b, at);
      EXPECT_LE(b, e);
      at = e;
    }
    EXPECT_EQ(at, c.n);
  }
}

TEST(ParallelBatches, OnePartRunsOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran;
  // 100 items are fewer than the minimum of 1000, so eight threads are offered but a single part
  // remains.
  in_parts(100, 8, 1000, "mv-test", [&](std::size_t, std::size_t) { ran = std::this_thread::get_id(); });
  EXPECT_EQ(ran, caller);
}

TEST(ParallelBatches, TheFirstExceptionOfAPartIsThrownOnceAllAreDone) {
  std::atomic<int> done{0};
  EXPECT_THROW(in_parts(8, 3, 1, "mv-test",
                        [&](std::size_t b, std::size_t) {
                          ++done;
                          if (b == 0) throw std::runtime_error("part");
                        }),
               std::runtime_error);
  // Three threads and the caller make four parts; the one that throws does not stop the other
  // three from running.
  EXPECT_EQ(done.load(), 4);
}

TEST(ParallelBatches, HelperThreadsAreTheWantedNumberOrTheProcessorsLessOne) {
  EXPECT_EQ(helper_threads(3), 3u);
  EXPECT_EQ(helper_threads(0), 0u);
  EXPECT_EQ(helper_threads(std::nullopt), usable_processors() - 1);
  // The result stays at 0 here instead of wrapping round as an unsigned 0 - 1 would.
  EXPECT_EQ(helper_threads(std::nullopt, 0), 0u);
}

TEST(ParallelBatches, AddedThreadsRunAndJoin) {
  std::vector<std::thread> threads;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(add_thread(threads, "mv-test", [&] { ++ran; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran.load(), 3);
}

TEST(ParallelBatches, EachPartRunsOnceAndTheLowestPartsExceptionIsThrownAfterAll) {
  for (const std::size_t parts : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
    // Sized at construction because atomics can be neither copied nor moved. With 0 parts the
    // vector is empty and the work must not be called.
    std::vector<std::atomic<int>> runs(parts);
    each_part(parts, "mv-test", [&](std::size_t k) { ++runs[k]; });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1) << parts;
  }
  std::atomic<int> done{0};
  try {
    each_part(6, "mv-test", [&](std::size_t k) {
      ++done;
      // Two parts throw, and "2" must come out whichever of them fails first in time.
      if (k == 2 || k == 4) throw std::runtime_error(std::to_string(k));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "2");
  }
  EXPECT_EQ(done.load(), 6);
}

TEST(ParallelBatches, SharedWorkRunsOnTheCallerAndTheHelpersAtOnce) {
  // Every run waits until all have started: the runs overlap, the caller among them.
  const std::size_t threads = 3;
  std::atomic<std::size_t> started{0};
  std::atomic<bool> caller_ran{false};
  const auto caller = std::this_thread::get_id();
  // If the runs were made one after another, the first would wait forever, so a loss of overlap
  // shows as a hang and not as a failed check.
  on_threads(threads, "mv-test", [&] {
    if (std::this_thread::get_id() == caller) caller_ran = true;
    ++started;
    while (started.load() < threads) std::this_thread::yield();
  });
  EXPECT_EQ(started.load(), threads);
  EXPECT_TRUE(caller_ran.load());
}
