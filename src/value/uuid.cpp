/*
 * Converts a 128-bit id between its 36-character text and two 64-bit halves, and makes new ids of
 * versions 4 and 7. Both makers draw two words from the calling thread's generator and then force
 * the version and variant bits; new_v7 leaves that step to layout_v7, which is free of clock and
 * randomness.
 */
#include "value/uuid.hpp"

#include <chrono>
#include <memory>

#include "base/chacha.hpp"

namespace marrowvine::value::uuid {

std::optional<Uuid> parse_canonical(std::string_view text) noexcept {
  // Checked first, so that the fixed dash positions below are in range.
  if (text.size() != 36) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  Uuid out;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    char c = text[i];
    std::uint64_t v;
    if (c >= '0' && c <= '9') v = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<std::uint64_t>(c - 'a' + 10);
    else return std::nullopt;
    // Shifts all 128 bits left by one digit: the top four bits of lo move into hi. After 32 digits
    // the first 16 have ended up in hi.
    out.hi = (out.hi << 4) | (out.lo >> 60);
    out.lo = (out.lo << 4) | v;
  }
  return out;
}

void format_canonical_into(Uuid value, char out[36]) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  int pos = 0;
  for (int nibble = 0; nibble < 32; ++nibble) {
    // Counted in digits, not characters: dashes already written push these to text positions 8,
    // 13, 18 and 23.
    if (nibble == 8 || nibble == 12 || nibble == 16 || nibble == 20) out[pos++] = '-';
    std::uint64_t word = nibble < 16 ? value.hi : value.lo;
    int shift = 60 - 4 * (nibble % 16);
    out[pos++] = kHex[(word >> shift) & 0xF];
  }
}

SmallString format_canonical(Uuid value) {
  char buf[36];
  format_canonical_into(value, buf);
  return SmallString(std::string_view(buf, 36));
}

Uuid layout_v7(std::uint64_t unix_ms, std::uint64_t r1, std::uint64_t r2) noexcept {
  Uuid u;
  // The shift keeps the low 48 bits of the time above the version digit, so ids order by
  // millisecond first. With unix_ms 1 and r2 0xABC, hi is 0x17ABC.
  u.hi = (unix_ms << 16) | 0x7000ULL | (r2 & 0xFFFULL);
  u.lo = 0x8000000000000000ULL | (r1 & 0x3FFFFFFFFFFFFFFFULL);
  return u;
}

namespace {

// Reseeded from the operating system after this many draws, so that a long-lived
// thread does not stretch one seed indefinitely.
constexpr std::uint64_t kReseedEvery = 1u << 20;

struct ThreadGenerator {
  std::unique_ptr<base::ChaCha12> rng;
  std::uint64_t draws = 0;
  std::uint64_t next() {
    // The first draw on a thread finds no generator and seeds one. An id takes two draws, so one
    // seed serves 524,288 ids.
    if (!rng || draws >= kReseedEvery) {
      rng = std::make_unique<base::ChaCha12>(base::ChaCha12::from_entropy());
      draws = 0;
    }
    ++draws;
    return rng->next_u64();
  }
};

thread_local ThreadGenerator t_generator;

}  // namespace

Uuid new_v7() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  std::uint64_t ms = 0;
  // A clock set before 1970 gives 0; a negative count would wrap to a huge unsigned value.
  if (since.count() >= 0) ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
  std::uint64_t r1 = t_generator.next();
  std::uint64_t r2 = t_generator.next();
  return layout_v7(ms, r1, r2);
}

Uuid new_v4() {
  std::uint64_t lo = t_generator.next();
  std::uint64_t hi = t_generator.next();
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                          // version 4
  return Uuid{hi, lo};
}

}  // namespace marrowvine::value::uuid
