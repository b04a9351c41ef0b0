/*
 * Turns a 256-bit key and a block counter into a repeatable stream of 32-bit words, and derives
 * bounded integers and floats from it. Both factories build a 32-byte key and hand it to the
 * constructor; draws then go through next_u32 or next_u64, which call refill once the 64-word
 * buffer runs out. The position and counter advance without a lock, so one generator must not be
 * used by two threads at once.
 */
#include "base/chacha.hpp"

#include <bit>

#include "base/entropy.hpp"

namespace marrowvine::base {
namespace {

inline void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 16);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 12);
  x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 8);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 7);
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

}  // namespace

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           std::uint64_t counter, std::uint64_t stream,
                                           int rounds) {
  std::array<std::uint32_t, 16> in{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  for (int i = 0; i < 8; ++i) in[4 + i] = key[i];
  in[12] = std::uint32_t(counter);
  in[13] = std::uint32_t(counter >> 32);
  in[14] = std::uint32_t(stream);
  in[15] = std::uint32_t(stream >> 32);
  std::array<std::uint32_t, 16> x = in;
  // Each pass does two rounds, first the four columns and then the four diagonals, so `rounds`
  // should be even: 12 gives six passes, and 11 would give six as well.
  for (int r = 0; r < rounds; r += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run backwards from the output to the key.
  for (int i = 0; i < 16; ++i) x[i] += in[i];
  return x;
}

ChaCha12::ChaCha12(const std::array<std::uint8_t, 32>& key) {
  for (int i = 0; i < 8; ++i) key_[i] = load_le32(key.data() + 4 * i);
}

ChaCha12 ChaCha12::from_seed_u64(std::uint64_t seed) {
  constexpr std::uint64_t kMul = 6364136223846793005ull;
  constexpr std::uint64_t kInc = 11634580027462260723ull;
  std::array<std::uint8_t, 32> key{};
  std::uint64_t state = seed;
  for (int i = 0; i < 8; ++i) {
    // The state steps before each output is taken, and its top five bits (0 to 31) choose the
    // rotation. Another order would give every seed a different key.
    state = state * kMul + kInc;
    const auto xorshifted = std::uint32_t(((state >> 18) ^ state) >> 27);
    const auto word = std::rotr(xorshifted, int(state >> 59));
    for (int b = 0; b < 4; ++b) key[4 * i + b] = std::uint8_t(word >> (8 * b));
  }
  return ChaCha12(key);
}

ChaCha12 ChaCha12::from_entropy() {
  std::array<std::uint8_t, 32> key{};
  fill_entropy(key.data(), key.size());
  return ChaCha12(key);
}

void ChaCha12::refill() {
  // The counter moves on by four per refill, so after the very first draw block_counter() already
  // reads 4.
  for (std::size_t b = 0; b < 4; ++b) {
    const auto block = chacha_block(key_, counter_, 0, 12);
    ++counter_;
    for (std::size_t i = 0; i < 16; ++i) buffer_[16 * b + i] = block[i];
  }
  index_ = 0;
}

std::uint32_t ChaCha12::next_u32() {
  if (index_ >= kBufferWords) refill();
  return buffer_[index_++];
}

std::uint64_t ChaCha12::next_u64() {
  if (index_ + 1 < kBufferWords) {
    const std::uint64_t lo = buffer_[index_];
    const std::uint64_t hi = buffer_[index_ + 1];
    index_ += 2;
    return (hi << 32) | lo;
  }
  // One word is left: it becomes the low half and the first word of the next buffer the high half,
  // so 64-bit draws skip no word even after an odd number of 32-bit ones.
  if (index_ + 1 == kBufferWords) {
    const std::uint64_t lo = buffer_[index_];
    refill();
    const std::uint64_t hi = buffer_[0];
    index_ = 1;
    return (hi << 32) | lo;
  }
  refill();
  const std::uint64_t lo = buffer_[0];
  const std::uint64_t hi = buffer_[1];
  index_ = 2;
  return (hi << 32) | lo;
}

std::uint64_t ChaCha12::below(std::uint64_t bound) {
  if (bound == 0) return 0;
  // Bounds that fit 32 bits use one word per try, larger ones two; moving this limit would change
  // seeded sequences.
  if (bound <= 0xffffffffull) {
    const auto b = std::uint32_t(bound);
    // For b = 6 the shift is 29 and the zone 3221225471, so about a quarter of the draws are
    // repeated and each of the six results keeps exactly 2^29 accepted words.
    const std::uint32_t zone = std::uint32_t(b << std::countl_zero(b)) - 1u;
    for (;;) {
      const std::uint64_t m = std::uint64_t(next_u32()) * b;
      if (std::uint32_t(m) <= zone) return m >> 32;
    }
  }
  const std::uint64_t zone = (bound << std::countl_zero(bound)) - 1u;
  for (;;) {
    const unsigned __int128 m = (unsigned __int128)next_u64() * bound;
    if (std::uint64_t(m) <= zone) return std::uint64_t(m >> 64);
  }
}

double ChaCha12::next_f64() {
  // The divisor is 2^53, so the 53 bits convert exactly and the largest result is 1 - 2^-53, never
  // 1.
  return double(next_u64() >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace marrowvine::base
