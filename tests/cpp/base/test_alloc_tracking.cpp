#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "base/warm_blocks.hpp"

namespace marrowvine::base {
namespace {

using namespace alloc_tracking;

// Keeps the compiler from eliding an allocation whose block is never read.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }
// A block of operator new that the compiler cannot elide.
void* escape_new(std::size_t size) {
  auto* p = new char[size];
  escape(p);
  return p;
}

struct Counters {
  std::int64_t live = thread_live_bytes();
  std::uint64_t allocated = thread_allocated_bytes();
  std::uint64_t count = thread_alloc_count();
};

TEST(AllocTracking, AllocateAndReleaseOnOneThread) {
  Counters before;
  void* p = tracking_alloc(100, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(thread_live_bytes(), before.live + 100);
  tracking_dealloc(p, 100, 8);
  EXPECT_EQ(thread_live_bytes(), before.live);
  EXPECT_EQ(thread_allocated_bytes(), before.allocated + 100);
  EXPECT_EQ(thread_alloc_count(), before.count + 1);
}

TEST(AllocTracking, ReleaseOnAnotherThreadLowersThatThreadOnly) {
  void* p = tracking_alloc(64, 8);
  ASSERT_NE(p, nullptr);
  std::atomic<bool> go{false};
  std::int64_t other_before = 0;
  std::int64_t other_after = 0;
  const std::uint64_t global_before = global_live_bytes();
  std::thread t([&] {
    while (!go.load()) std::this_thread::yield();
    other_before = thread_live_bytes();
    tracking_dealloc(p, 64, 8);
    other_after = thread_live_bytes();
  });
  // Measured after the thread exists: starting it allocates on this thread.
  const std::int64_t mine = thread_live_bytes();
  const std::uint64_t global_started = global_live_bytes();
  go.store(true);
  t.join();
  EXPECT_LE(global_started, global_before + 1024);
  EXPECT_EQ(other_after, other_before - 64);
  EXPECT_EQ(thread_live_bytes(), mine);
}

TEST(AllocTracking, GrowAndShrink) {
  void* p = tracking_alloc(16, 8);
  ASSERT_NE(p, nullptr);
  Counters before;
  p = tracking_realloc(p, 16, 8, 48);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(thread_alloc_count(), before.count + 1);
  EXPECT_EQ(thread_allocated_bytes(), before.allocated + 32);
  EXPECT_EQ(thread_live_bytes(), before.live + 32);
  p = tracking_realloc(p, 48, 8, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(thread_alloc_count(), before.count + 1);
  EXPECT_EQ(thread_allocated_bytes(), before.allocated + 32);
  EXPECT_EQ(thread_live_bytes(), before.live);
  Counters same;
  p = tracking_realloc(p, 16, 8, 16);
  EXPECT_EQ(thread_alloc_count(), same.count);
  EXPECT_EQ(thread_live_bytes(), same.live);
  tracking_dealloc(p, 16, 8);
}

TEST(AllocTracking, AlignedRequestsAreAligned) {
  for (auto [size, align] : {std::pair<std::size_t, std::size_t>{8, 16}, {24, 32}, {100, 64}, {24, 8}}) {
    void* p = tracking_alloc(size, align);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << size << "/" << align;
    p = tracking_realloc(p, size, align, size * 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
    tracking_dealloc(p, size * 3, align);
  }
}

TEST(AllocTracking, ZeroedAlignedBlockIsAllZero) {
  auto* p = static_cast<unsigned char*>(tracking_alloc_zeroed(256, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0) << i;
  tracking_dealloc(p, 256, 64);
}

TEST(AllocTracking, FailedRequestsLeaveNoCount) {
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  Counters before;
  const std::uint64_t global = global_live_bytes();
  EXPECT_EQ(tracking_alloc(huge, 8), nullptr);
  EXPECT_EQ(tracking_alloc(huge, 64), nullptr);
  EXPECT_EQ(tracking_alloc_zeroed(huge, 8), nullptr);
  void* p = tracking_alloc(32, 8);
  ASSERT_NE(p, nullptr);
  Counters mid;
  EXPECT_EQ(tracking_realloc(p, 32, 8, huge), nullptr);
  EXPECT_EQ(thread_live_bytes(), mid.live);
  EXPECT_EQ(thread_alloc_count(), mid.count);
  tracking_dealloc(p, 32, 8);
  if (MV_COUNTS_OPERATOR_NEW) {  // the sanitizer's operator new aborts instead of throwing
    void* q = ::operator new(huge, std::nothrow);
    EXPECT_EQ(q, nullptr);
    EXPECT_THROW(escape(::operator new(huge)), std::bad_alloc);
  }
  EXPECT_EQ(thread_live_bytes(), before.live);
  EXPECT_EQ(thread_allocated_bytes(), before.allocated + 32);
  EXPECT_EQ(thread_alloc_count(), before.count + 1);
  EXPECT_EQ(global_live_bytes(), global);
}

TEST(AllocTracking, OperatorNewCountsTheUsableSizeBothWays) {
  if (!MV_COUNTS_OPERATOR_NEW) GTEST_SKIP() << "the sanitizer owns operator new in this build";
  Counters before;
  auto* p = new char[100];
  escape(p);
  const std::size_t usable = malloc_usable_size(p);
  EXPECT_GE(usable, 100u);
  EXPECT_EQ(thread_live_bytes(), before.live + static_cast<std::int64_t>(usable));
  EXPECT_EQ(thread_allocated_bytes(), before.allocated + usable);
  EXPECT_EQ(thread_alloc_count(), before.count + 1);
  delete[] p;
  EXPECT_EQ(thread_live_bytes(), before.live);

  struct alignas(64) Wide {
    char bytes[64];
  };
  Counters aligned_before;
  auto* w = new Wide;
  escape(w);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);
  delete w;
  EXPECT_EQ(thread_live_bytes(), aligned_before.live);
  EXPECT_EQ(thread_alloc_count(), aligned_before.count + 1);
}

// A formatted text is made by this allocator, so releasing it here takes away only what its making
// added: a text made by an allocator of another library and released here would lower the count that
// the memory budget reads by its whole size, every time (a run that reports an error formats several).
TEST(AllocTracking, FormattedTextsCountAsTheyAreMadeAndReleased) {
  if (!MV_COUNTS_OPERATOR_NEW) GTEST_SKIP() << "the sanitizer owns operator new in this build";
  for (const int width : {20, 100, 5000}) {
    Counters before;
    std::string* text = new std::string(fmt::format("{:>{}}", "x", width));
    escape(text);
    EXPECT_GT(thread_live_bytes(), before.live + width) << width;
    delete text;
    EXPECT_EQ(thread_live_bytes(), before.live) << width;
  }
}

// A release subtracts what the allocation added, the block's usable size, for requests at the
// boundaries of the allocator's block sizes and beyond, whether the block is released sized or unsized.
TEST(AllocTracking, SizedReleaseSubtractsWhatTheAllocationAdded) {
  if (!MV_COUNTS_OPERATOR_NEW) GTEST_SKIP() << "the sanitizer owns operator new in this build";
  for (const std::size_t size : {0, 1, 24, 25, 40, 41, 1000, 1023, 1024, 1025, 5000, 300000}) {
    for (const bool sized : {true, false}) {
      Counters before;
      void* p = ::operator new(size);
      escape(p);
      const auto usable = static_cast<std::int64_t>(malloc_usable_size(p));
      EXPECT_EQ(thread_live_bytes(), before.live + usable) << size;
      if (sized) {
        ::operator delete(p, size);
      } else {
        ::operator delete(p);
      }
      EXPECT_EQ(thread_live_bytes(), before.live) << size << (sized ? " sized" : " unsized");
      char* a = new char[size];
      escape(a);
      delete[] a;
      EXPECT_EQ(thread_live_bytes(), before.live) << size << " array";
    }
  }
}

TEST(AllocTracking, GlobalCountFollowsLiveBlocks) {
  // Other threads of the test binary are idle, so the process-wide count moves with this thread's blocks.
  const std::uint64_t before = global_live_bytes();
  void* p = tracking_alloc(4096, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(global_live_bytes(), before + 4096);
  tracking_dealloc(p, 4096, 8);
  EXPECT_EQ(global_live_bytes(), before);
}

TEST(AllocTracking, OtherThreadsPublishWithinTheBoundAndOnExit) {
  constexpr std::size_t kLarge = 200 * 1024;  // more than one publishing step
  // The thread's first change starts its counting, whether it is within one step or beyond it.
  for (const bool large_first : {false, true}) {
    const std::uint64_t before = global_live_bytes();
    void* small = nullptr;
    void* large = nullptr;
    std::atomic<int> stage{0};
    std::uint64_t while_running = 0;
    std::int64_t thread_change = 0;
    std::thread t([&] {
      const std::int64_t thread_before = thread_live_bytes();
      if (large_first) large = tracking_alloc(kLarge, 8);
      small = tracking_alloc(100, 8);
      if (!large_first) large = tracking_alloc(kLarge, 8);
      thread_change = thread_live_bytes() - thread_before;
      stage.store(1);
      while (stage.load() != 2) std::this_thread::yield();
    });
    while (stage.load() != 1) std::this_thread::yield();
    while_running = global_live_bytes();
    stage.store(2);
    t.join();
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(thread_change, static_cast<std::int64_t>(kLarge + 100)) << large_first;
    // While the thread runs, what it has not published yet is under one step.
    EXPECT_GE(while_running + 64 * 1024, before + kLarge) << large_first;
    // Its exit publishes the rest: the count is exact again.
    EXPECT_EQ(global_live_bytes(), before + kLarge + 100) << large_first;
    tracking_dealloc(small, 100, 8);
    tracking_dealloc(large, kLarge, 8);
    EXPECT_EQ(global_live_bytes(), before) << large_first;
  }
}

TEST(AllocTracking, NegativeGlobalCountReadsAsZero) {
  const std::uint64_t before = global_live_bytes();
  void* p = std::malloc(8);
  // Releasing more than is live drives the signed total below zero for a moment.
  tracking_dealloc(p, before + 1000, 8);
  EXPECT_EQ(global_live_bytes(), 0u);
  void* q = tracking_alloc(before + 1000, 8);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(global_live_bytes(), before);
  tracking_dealloc(q, before + 1000, 8);
  void* r = tracking_alloc(before + 1000, 8);  // restore the balance of the two pairs above
  ASSERT_NE(r, nullptr);
  std::free(r);
}

// Runs `body` on a fresh thread, so that what it keeps warm starts empty and ends with it.
template <class F> void on_thread(F body) { std::thread(body).join(); }

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A large block released on a keeping thread counts as released, is kept, and serves the next request of a
// like size on that thread, counted again; requests far smaller or larger leave it kept.
TEST(WarmBlocks, KeptBlockServesTheNextLikeRequest) {
  if (!MV_COUNTS_OPERATOR_NEW) GTEST_SKIP() << "the sanitizer owns operator new in this build";
  on_thread([] {
    warm_blocks::keep_on_this_thread();
    Counters before;
    auto* p = new char[4 * kMiB];
    escape(p);
    const std::size_t usable = malloc_usable_size(p);
    delete[] p;
    EXPECT_EQ(thread_live_bytes(), before.live);
    EXPECT_EQ(warm_blocks::kept_bytes(), usable);

    struct Case {
      std::size_t size;
      bool reused;
    };
    for (const Case c : {Case{kMiB, false}, Case{16 * kMiB, false}, Case{3 * kMiB, true}, Case{4 * kMiB, true}}) {
      auto* q = new char[c.size];
      escape(q);
      const bool reused = q == p;
      const std::int64_t live = thread_live_bytes() - static_cast<std::int64_t>(malloc_usable_size(q));
      delete[] q;
      const std::int64_t after = thread_live_bytes();
      EXPECT_EQ(reused, c.reused) << c.size;
      EXPECT_EQ(live, before.live) << c.size;
      EXPECT_EQ(after, before.live) << c.size;
    }
    warm_blocks::release_all();
    EXPECT_EQ(warm_blocks::kept_bytes(), 0u);
    EXPECT_EQ(thread_live_bytes(), before.live);
  });
}

// A run that grows many vectors gives up many large blocks at once: every one is kept and serves the
// like request of the next run.
TEST(WarmBlocks, ManyBlocksOfOneRunServeTheNext) {
  if (!MV_COUNTS_OPERATOR_NEW) GTEST_SKIP() << "the sanitizer owns operator new in this build";
  on_thread([] {
    warm_blocks::keep_on_this_thread();
    constexpr std::size_t kBlocks = 40;
    const auto size_of = [](std::size_t i) { return kMiB + i * (kMiB / 16); };
    std::vector<char*> first;
    for (std::size_t i = 0; i < kBlocks; ++i) first.push_back(static_cast<char*>(escape_new(size_of(i))));
    for (char* p : first) delete[] p;
    std::size_t reused = 0;
    std::vector<char*> second;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      second.push_back(static_cast<char*>(escape_new(size_of(i))));
      reused += std::find(first.begin(), first.end(), second.back()) != first.end();
    }
    EXPECT_EQ(reused, kBlocks);
    EXPECT_EQ(warm_blocks::kept_bytes(), 0u);
    for (char* p : second) delete[] p;
    warm_blocks::release_all();
  });
}

// A thread that did not ask keeps nothing; a bound releases what lies beyond it and caps what is kept later.
TEST(WarmBlocks, OnlyKeepingThreadsKeepAndWithinTheirBound) {
  if (!MV_COUNTS_OPERATOR_NEW) GTEST_SKIP() << "the sanitizer owns operator new in this build";
  on_thread([] {
    delete[] static_cast<char*>(escape_new(2 * kMiB));
    EXPECT_EQ(warm_blocks::kept_bytes(), 0u);
  });
  on_thread([] {
    warm_blocks::keep_on_this_thread();
    delete[] static_cast<char*>(escape_new(2 * kMiB));
    delete[] static_cast<char*>(escape_new(8 * kMiB));
    EXPECT_GE(warm_blocks::kept_bytes(), 10 * kMiB);
    warm_blocks::bound(4 * kMiB);
    EXPECT_LE(warm_blocks::kept_bytes(), 4 * kMiB);
    EXPECT_GE(warm_blocks::kept_bytes(), 2 * kMiB);  // the smaller block stays
    delete[] static_cast<char*>(escape_new(6 * kMiB));
    EXPECT_LE(warm_blocks::kept_bytes(), 4 * kMiB);
  });
}

}  // namespace
}  // namespace marrowvine::base
