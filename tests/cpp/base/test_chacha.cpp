/*
 * Pins the ChaCha block function and the ChaCha12 generator to exact output words, then checks the
 * draws made from them. The block function is matched to a published vector, and the generator's
 * stream is compared with that same function at 12 rounds. Later tests rebuild 64-bit outputs,
 * seed expansion and 32-bit bounded draws from raw words, so a change in how many words a draw
 * consumes shows as well as a wrong value.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "base/chacha.hpp"
#include "base/entropy.hpp"

namespace mb = marrowvine::base;

namespace {

std::array<std::uint32_t, 8> sequential_key() {
  std::array<std::uint32_t, 8> key{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Key bytes 00 to 1f are packed low byte first, so word 1 takes bytes 4 to 7 and becomes
    // 0x07060504.
    const std::uint32_t b = 4 * i;
    key[i] = b | ((b + 1) << 8) | ((b + 2) << 16) | ((b + 3) << 24);
  }
  return key;
}

}  // namespace

// The block function with 20 rounds against the published ChaCha20 block vector
// (key 00..1f, block count 1, nonce words 0x09000000 and 0x4a000000).
TEST(ChaChaBlock, MatchesPublishedTwentyRoundVector) {
  // The 64-bit block argument carries two state words: its low half is the block count 1, its high
  // half the first nonce word 0x09000000.
  const auto out = mb::chacha_block(sequential_key(), 0x0900000000000001ull, 0x4a000000ull, 20);
  const std::array<std::uint32_t, 16> expected{
      0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
      0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
      0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(out, expected);
}

TEST(ChaCha12, WordsFollowFourConsecutiveBlocks) {
  std::array<std::uint8_t, 32> key{};
  for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(i);
  mb::ChaCha12 rng(key);
  for (std::uint64_t block = 0; block < 8; ++block) {
    const auto expected = mb::chacha_block(sequential_key(), block, 0, 12);
    for (int w = 0; w < 16; ++w) ASSERT_EQ(rng.next_u32(), expected[w]) << block << ":" << w;
  }
  // 128 words are exactly 8 blocks, so the counter must stand at 8: the next buffer is not made
  // until a word from it is asked for.
  EXPECT_EQ(rng.block_counter(), 8u);
}

TEST(ChaCha12, SixtyFourBitOutputsStraddleRefills) {
  const auto a_words = [] {
    auto r = mb::ChaCha12::from_seed_u64(7);
    std::array<std::uint32_t, 130> w{};
    for (auto& x : w) x = r.next_u32();
    return w;
  }();
  // Index 63: low half is word 63, high half the first word of the next buffer.
  auto r = mb::ChaCha12::from_seed_u64(7);
  for (int i = 0; i < 63; ++i) r.next_u32();
  EXPECT_EQ(r.next_u64(), (std::uint64_t(a_words[64]) << 32) | a_words[63]);
  // Word 65 comes next, so the straddling read used up words 63 and 64 and dropped nothing from
  // either buffer.
  EXPECT_EQ(r.next_u32(), a_words[65]);
  // Index 64: a fresh buffer, words 0 and 1.
  auto s = mb::ChaCha12::from_seed_u64(7);
  for (int i = 0; i < 64; ++i) s.next_u32();
  EXPECT_EQ(s.next_u64(), (std::uint64_t(a_words[65]) << 32) | a_words[64]);
  // Fresh generator: words 0 and 1.
  auto t = mb::ChaCha12::from_seed_u64(7);
  EXPECT_EQ(t.next_u64(), (std::uint64_t(a_words[1]) << 32) | a_words[0]);
}

TEST(ChaCha12, SeedExpansionIsPcg32) {
  // Reference PCG32 step written independently: XSH-RR on the advanced state.
  std::uint64_t s = 42;
  std::array<std::uint8_t, 32> key{};
  for (int i = 0; i < 8; ++i) {
    s = s * 6364136223846793005ull + 11634580027462260723ull;
    const auto x = std::uint32_t((s >> 45) ^ (s >> 27));
    const unsigned rot = unsigned(s >> 59);
    // The mask keeps the left shift below 32: with rot 0 it shifts by 0 instead of 32, which would
    // be undefined, and w is simply x.
    const std::uint32_t w = (x >> rot) | (x << ((32 - rot) & 31));
    for (int b = 0; b < 4; ++b) key[4 * i + b] = std::uint8_t(w >> (8 * b));
  }
  mb::ChaCha12 expected(key);
  auto seeded = mb::ChaCha12::from_seed_u64(42);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(seeded.next_u32(), expected.next_u32());
}

TEST(ChaCha12, SeededRunsRepeatAndSeedsDiffer) {
  auto a = mb::ChaCha12::from_seed_u64(42);
  auto b = mb::ChaCha12::from_seed_u64(42);
  auto c = mb::ChaCha12::from_seed_u64(43);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const auto x = a.next_u64();
    ASSERT_EQ(x, b.next_u64());
    differs |= x != c.next_u64();
  }
  EXPECT_TRUE(differs);
}

TEST(ChaCha12, BoundedDrawFollowsTheRejectionZone) {
  // Recompute the 32-bit draw from raw words to pin the exact algorithm.
  auto raw = mb::ChaCha12::from_seed_u64(99);
  auto drawn = mb::ChaCha12::from_seed_u64(99);
  for (std::uint64_t bound : {2ull, 3ull, 7ull, 10ull, 1000ull, 0x80000001ull}) {
    const auto b = std::uint32_t(bound);
    // The zone is the largest left shift of b that fits 32 bits, less one. For b = 3, clz is 30,
    // so the zone is 0xBFFFFFFF, and a product whose low half is above it is drawn again.
    const std::uint32_t zone = std::uint32_t(b << __builtin_clz(b)) - 1u;
    std::uint64_t expected = 0;
    for (;;) {
      const std::uint64_t m = std::uint64_t(raw.next_u32()) * b;
      if (std::uint32_t(m) <= zone) {
        expected = m >> 32;
        break;
      }
    }
    // Both generators share a seed and run on through all the bounds, so one rejection more or
    // less here would also put the later draws out of step.
    const auto got = drawn.below(bound);
    EXPECT_EQ(got, expected) << bound;
    EXPECT_LT(got, bound);
  }
  auto wide = mb::ChaCha12::from_seed_u64(5);
  // This bound does not fit in 32 bits, so the recomputation above does not apply and only the
  // range is checked.
  for (int i = 0; i < 50; ++i) EXPECT_LT(wide.below(0x100000005ull), 0x100000005ull);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(wide.below(4));
  EXPECT_EQ(seen.size(), 4u);
}

TEST(ChaCha12, FloatsLieInUnitInterval) {
  auto r = mb::ChaCha12::from_seed_u64(1);
  for (int i = 0; i < 1000; ++i) {
    const double f = r.next_f64();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
}

TEST(Entropy, FillsAndDiffersBetweenCalls) {
  std::array<std::uint8_t, 32> a{}, b{};
  EXPECT_TRUE(mb::fill_entropy(a.data(), a.size()));
  EXPECT_TRUE(mb::fill_entropy(b.data(), b.size()));
  EXPECT_NE(a, b);
  auto x = mb::ChaCha12::from_entropy();
  auto y = mb::ChaCha12::from_entropy();
  EXPECT_NE(x.next_u64(), y.next_u64());
}
