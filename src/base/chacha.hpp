// ChaCha with 12 rounds, the seedable generator behind a run's random draws.
//
// The keystream is read as 32-bit words from a buffer of four consecutive
// blocks (64 words); 64-bit outputs join two words, low half first. Seeded
// generators must repeat exactly, so every detail of the word order is fixed.
#pragma once

#include <array>
#include <cstdint>

namespace marrowvine::base {

class ChaCha12 {
 public:
  static constexpr std::size_t kBufferWords = 64;

  // Key of 32 bytes, 64-bit block counter at 0, stream (nonce) 0.
  explicit ChaCha12(const std::array<std::uint8_t, 32>& key);

  // The key is eight PCG32 outputs (stored little-endian) of the seed's expansion.
  static ChaCha12 from_seed_u64(std::uint64_t seed);
  // Keyed with 32 bytes of operating-system entropy.
  static ChaCha12 from_entropy();

  std::uint32_t next_u32();
  std::uint64_t next_u64();
  // A uniform index below `bound` (bound >= 1; 0 yields 0) by the widening
  // multiply with rejection zone (bound << leading_zeros(bound)) - 1.
  std::uint64_t below(std::uint64_t bound);
  // A uniform float in [0, 1) from the top 53 bits of a 64-bit output.
  double next_f64();

  std::uint64_t block_counter() const { return counter_; }

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, kBufferWords> buffer_{};
  std::size_t index_ = kBufferWords;  // empty until the first draw
};

// One 64-byte ChaCha block with `rounds` rounds; exposed for known-answer tests.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           std::uint64_t counter, std::uint64_t stream,
                                           int rounds);

}  // namespace marrowvine::base
