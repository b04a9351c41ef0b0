// The pool small edge arrays take their blocks from, and edge arrays growing across the
// size where their blocks move from the pool to the allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "test_live_bytes_support.hpp"
#include "base/alloc_tracking.hpp"
#include "base/block_pool.hpp"
#include "graph/stable_graph.hpp"

namespace mg = marrowvine::graph;
namespace pages = marrowvine::base::block_pool;
using marrowvine::base::alloc_tracking::global_live_bytes;

namespace {

// Whether blocks come from the pool in this build (the address sanitizer's builds use the allocator).
bool pool_in_use() {
  void* b = pages::take(16);
  const bool pooled = pages::usage().mapped != 0;
  pages::give(b, 16);
  return pooled;
}

// The entries of `list` newest first, as numbers.
std::vector<std::uint32_t> edges_of(const mg::AdjList& list) {
  std::vector<std::uint32_t> out;
  for (const mg::AdjEntry& e : list.newest_first()) out.push_back(e.edge);
  return out;
}
std::vector<std::uint32_t> newest_first(std::uint32_t n) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = n; i-- > 0;) out.push_back(i);
  return out;
}

}  // namespace

// Blocks of every size are apart from each other, hold what is written to them, count as
// allocated while taken and come back for reuse.
TEST(AdjacencyPool, BlocksAreDisjointCountedAndReused) {
  const LiveBytesFloor floor;
  const std::vector<std::size_t> sizes = {1, 8, 9, 16, 17, 24, 100, 504, 511, 512};
  std::vector<void*> blocks;
  blocks.reserve(50 * sizes.size());
  // The pool's own bookkeeping is made by the first take of each size: made here, so
  // that the test gives the same figures run alone as after other tests.
  for (std::size_t s : sizes) pages::give(pages::take(s), s);
  const std::uint64_t live_before = global_live_bytes();
  for (int round = 0; round < 50; ++round)
    for (std::size_t s : sizes) {
      void* b = pages::take(s);
      ASSERT_NE(b, nullptr);
      std::memset(b, static_cast<int>(blocks.size() & 0xff), s);
      blocks.push_back(b);
    }
  std::size_t asked = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::size_t s = sizes[i % sizes.size()];
    asked += s;
    const auto* p = static_cast<const unsigned char*>(blocks[i]);
    for (std::size_t k = 0; k < s; ++k) ASSERT_EQ(p[k], i & 0xff) << "block " << i << " byte " << k;
  }
  EXPECT_EQ(global_live_bytes(), live_before + asked);
  for (std::size_t i = 0; i < blocks.size(); ++i) pages::give(blocks[i], sizes[i % sizes.size()]);
  EXPECT_EQ(global_live_bytes(), live_before);
  if (!pool_in_use()) return;
  // A block given back is the next one of its size taken.
  void* a = pages::take(40);
  pages::give(a, 40);
  void* b = pages::take(40);
  EXPECT_EQ(a, b);
  pages::give(b, 40);
}

// Blocks of several sizes given back in one call land each in the free list of its size,
// counted as released as one by one.
TEST(AdjacencyPool, BlocksOfMixedSizesGoBackTogether) {
  const LiveBytesFloor floor;
  const std::vector<std::uint32_t> sizes = {9, 16, 27, 512, 9, 100, 504, 1};
  for (std::uint32_t s : sizes) pages::give(pages::take(s), s);
  std::vector<void*> blocks;
  std::vector<std::uint32_t> bytes;
  blocks.reserve(700);
  bytes.reserve(700);
  const std::uint64_t live_before = global_live_bytes();
  const std::size_t pool_before = pages::usage().live;
  for (std::size_t i = 0; i < 700; ++i) {
    const std::uint32_t s = sizes[i % sizes.size()];
    blocks.push_back(pages::take(s));
    ASSERT_NE(blocks.back(), nullptr);
    bytes.push_back(s);
  }
  pages::give(blocks.data(), bytes.data(), blocks.size());
  EXPECT_EQ(global_live_bytes(), live_before);
  if (!pool_in_use()) return;
  EXPECT_EQ(pages::usage().live, pool_before);
  // The last block given of each size is the first taken of it again.
  for (std::uint32_t s : {504u, 100u, 27u}) {
    const std::size_t last = blocks.size() - 1 - static_cast<std::size_t>(std::distance(
        bytes.rbegin(), std::find(bytes.rbegin(), bytes.rend(), s)));
    void* b = pages::take(s);
    EXPECT_EQ(b, blocks[last]) << s;
    pages::give(b, s);
  }
}

// Once every block is back the pool keeps one chunk and hands the rest back to the system.
TEST(AdjacencyPool, ChunksGoBackOnceAllBlocksAreBack) {
  const LiveBytesFloor floor;
  if (!pool_in_use()) GTEST_SKIP() << "blocks come from the allocator in this build";
  if (pages::usage().live != 0) GTEST_SKIP() << "blocks of another test are still out";
  std::vector<void*> blocks;
  // About three chunks' worth.
  for (int i = 0; i < 12'000; ++i) blocks.push_back(pages::take(512));
  EXPECT_GE(pages::usage().mapped, std::size_t{6} << 20);
  EXPECT_EQ(pages::usage().live, std::size_t{12'000} * 512);
  for (void* b : blocks) pages::give(b, 512);
  EXPECT_EQ(pages::usage().live, 0u);
  EXPECT_EQ(pages::usage().mapped, std::size_t{2} << 20);
  // The chunk kept serves again.
  void* b = pages::take(64);
  EXPECT_NE(b, nullptr);
  pages::give(b, 64);
}

// Lists grow, are reserved and compacted past the size where their blocks leave the pool,
// with and without a cache of given-up blocks, keeping their entries in order and their
// blocks counted.
TEST(AdjacencyPool, ListsCrossFromPoolToAllocator) {
  const LiveBytesFloor floor;
  const std::uint64_t live_before = global_live_bytes();
  {
    mg::AdjBlockCache cache;
    for (bool with_cache : {false, true}) {
      mg::AdjList list;
      for (std::uint32_t i = 0; i < 400; ++i) {
        if (with_cache) {
          list.push(mg::AdjEntry{i, i, mg::kAdjNoLabel}, cache);
        } else {
          list.push(mg::AdjEntry{i, i, mg::kAdjNoLabel});
        }
        if (i + 1 == 55 || i + 1 == 56 || i + 1 == 57 || i + 1 == 58 || i + 1 == 400) {
          ASSERT_EQ(edges_of(list), newest_first(i + 1)) << (with_cache ? "cached " : "") << i + 1;
        }
      }
      EXPECT_GE(global_live_bytes(), live_before + 400 * sizeof(mg::AdjEntry));
    }
    // A small list reserved past the pool's sizes, then past them again (a reallocation).
    mg::AdjList reserved;
    for (std::uint32_t i = 0; i < 10; ++i) reserved.push(mg::AdjEntry{i, i, mg::kAdjNoLabel});
    reserved.reserve(57);
    EXPECT_GE(reserved.capacity(), 57u);
    reserved.reserve(5000);
    EXPECT_EQ(edges_of(reserved), newest_first(10));
    // A list moved into borrowed room gives its block up, and grows into a pool block again.
    mg::AdjList moved;
    for (std::uint32_t i = 0; i < 30; ++i) moved.push(mg::AdjEntry{i, i, mg::kAdjNoLabel});
    std::vector<mg::AdjEntry> room(30);
    mg::AdjList::release(moved.adopt_keeping_block(room.data()));
    EXPECT_TRUE(moved.borrowed());
    moved.push(mg::AdjEntry{30, 30, mg::kAdjNoLabel}, cache);
    EXPECT_FALSE(moved.borrowed());
    EXPECT_EQ(edges_of(moved), newest_first(31));
    EXPECT_TRUE(moved.erase(3));
    EXPECT_EQ(moved.size(), 30u);
  }
  EXPECT_EQ(global_live_bytes(), live_before);
}

// A graph's cache of blocks fills from the pool several at a time and, once it holds its
// bound, sends several back at a time: every block it hands out is apart from the others and
// counted as allocated, the ones it keeps are not, and none is lost when the cache goes.
TEST(AdjacencyPool, CacheFillsAndEmptiesInBatches) {
  const LiveBytesFloor floor;
  const bool pooled = pool_in_use();
  const std::size_t pool_before = pages::usage().live;
  for (const std::uint32_t entries : {1u, 3u, mg::AdjBlockCache::kMaxEntries}) {
    const std::size_t bytes = std::size_t{entries} * sizeof(mg::AdjEntry);
    // Past the bound the cache keeps per size, so that gives overflow back to the pool.
    const std::size_t n = mg::AdjBlockCache::kBytesPerSize / bytes + 37;
    std::vector<void*> blocks;
    blocks.reserve(n);
    const std::uint64_t live_before = global_live_bytes();
    {
      mg::AdjBlockCache cache;
      for (std::size_t i = 0; i < n; ++i) {
        void* b = cache.take_or_fill(entries);
        ASSERT_NE(b, nullptr);
        std::memset(b, static_cast<int>(i & 0xff), bytes);
        blocks.push_back(b);
        if (i == 0 || i == 7 || i == 8 || i == 9 || i == 17) {
          ASSERT_EQ(global_live_bytes(), live_before + (i + 1) * bytes) << entries << " entries, block " << i;
        }
      }
      EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), n) << entries << " entries";
      for (std::size_t i = 0; i < n; ++i) {
        const auto* p = static_cast<const unsigned char*>(blocks[i]);
        for (std::size_t k = 0; k < bytes; ++k) ASSERT_EQ(p[k], i & 0xff) << "block " << i << " byte " << k;
      }
      EXPECT_EQ(global_live_bytes(), live_before + n * bytes);
      for (void* b : blocks) cache.give(b, entries);
      EXPECT_EQ(global_live_bytes(), live_before) << entries << " entries";
      // A kept block is handed out again.
      void* again = cache.take_or_fill(entries);
      EXPECT_TRUE(std::find(blocks.begin(), blocks.end(), again) != blocks.end());
      EXPECT_EQ(global_live_bytes(), live_before + bytes);
      cache.give(again, entries);
    }
    EXPECT_EQ(global_live_bytes(), live_before) << entries << " entries";
    if (pooled) {
      EXPECT_EQ(pages::usage().live, pool_before) << entries << " entries";
    }
  }
}

// A list growing through the pool's sizes with a cache moves block to block: after each
// move it holds its entries in order and the live bytes are its block's, no more, no less.
TEST(AdjacencyPool, ListsMoveBlockToBlockCountedOnce) {
  const LiveBytesFloor floor;
  mg::AdjBlockCache cache;
  // Blocks the list gives up are kept and then taken again by the next list.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t live_before = global_live_bytes();
    {
      mg::AdjList list;
      std::uint32_t cap = 0;
      for (std::uint32_t i = 0; list.capacity() <= mg::AdjBlockCache::kMaxEntries; ++i) {
        list.push(mg::AdjEntry{i, i + 1, mg::kAdjNoLabel}, cache);
        if (list.capacity() == cap) continue;
        cap = list.capacity();
        ASSERT_EQ(global_live_bytes(), live_before + std::size_t{cap} * sizeof(mg::AdjEntry))
            << "round " << round << ", " << i + 1 << " entries";
        ASSERT_EQ(edges_of(list), newest_first(i + 1)) << "round " << round << ", " << i + 1 << " entries";
      }
    }
    EXPECT_EQ(global_live_bytes(), live_before) << "round " << round;
  }
}
