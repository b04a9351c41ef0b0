// FnvHasher: the 64-bit FNV-1a state every value hash of this area feeds (bytes, words, texts).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/fnv1a.hpp"

namespace marrowvine::value {

struct FnvHasher {
  std::uint64_t state = base::fnv1a64_offset;

  void byte(std::uint8_t b) noexcept { state = (state ^ b) * base::fnv1a64_prime; }
  void bytes(const void* data, std::size_t n) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = state;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * base::fnv1a64_prime;
    state = h;
  }
  // A 64-bit word, little-endian byte order.
  void word(std::uint64_t w) noexcept {
    std::uint64_t h = state;
    for (int i = 0; i < 8; ++i) {
      h = (h ^ (w & 0xFF)) * base::fnv1a64_prime;
      w >>= 8;
    }
    state = h;
  }
  void u32(std::uint32_t w) noexcept {
    for (int i = 0; i < 4; ++i) {
      byte(static_cast<std::uint8_t>(w & 0xFF));
      w >>= 8;
    }
  }
  // A text: its bytes, then one 0xFF byte.
  void text(std::string_view t) noexcept {
    bytes(t.data(), t.size());
    byte(0xFF);
  }
  std::uint64_t finish() const noexcept { return state; }
};

// FNV-1a of the text's bytes followed by 0xFF: the key hash of property maps.
inline std::uint64_t text_key_hash(std::string_view t) noexcept {
  FnvHasher h;
  h.text(t);
  return h.state;
}

}  // namespace marrowvine::value
