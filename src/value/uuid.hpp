// Uuid (a plain 128-bit value) and the uuid module: parse_canonical, format_canonical, new_v7.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "value/small_string.hpp"

namespace marrowvine::value {

// Unsigned 128-bit value; `hi` holds bits 127..64 (the first 16 hex digits of the text).
struct Uuid {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
    if (auto c = a.hi <=> b.hi; c != 0) return c;
    return a.lo <=> b.lo;
  }
};

namespace uuid {

// Only the exact 36-character lower-case 8-4-4-4-12 form is accepted.
std::optional<Uuid> parse_canonical(std::string_view text) noexcept;
SmallString format_canonical(Uuid value);
// Writes the 36 characters into `out` (no terminator).
void format_canonical_into(Uuid value, char out[36]) noexcept;
// A version-7 UUID from the wall clock and the calling thread's random generator.
Uuid new_v7();
// A version-4 UUID from the calling thread's random generator.
Uuid new_v4();
// The layout step of new_v7, exposed so the bit layout can be checked.
Uuid layout_v7(std::uint64_t unix_ms, std::uint64_t r1, std::uint64_t r2) noexcept;

}  // namespace uuid
}  // namespace marrowvine::value
