/*
 * Fills a buffer with random bytes from the kernel, looping because getrandom may return fewer
 * than asked for. An interrupted call is retried; another error overwrites the whole buffer, bytes
 * already received included, with the clock-based mix.
 */
#include "base/entropy.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace marrowvine::base {
namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

void fallback_fill(std::uint8_t* out, std::size_t len) {
  // Separates calls that read the same clock values; relaxed order is enough because only the
  // distinct number matters.
  static std::atomic<std::uint64_t> calls{0};
  std::uint64_t state =
      std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) << 1) ^
      (calls.fetch_add(1, std::memory_order_relaxed) * 0x2545f4914f6cdd1dull) ^
      std::uint64_t(reinterpret_cast<std::uintptr_t>(&state));
  for (std::size_t i = 0; i < len; ++i) {
    // splitmix64 advances the state itself before its result is mixed in; each state then yields
    // eight bytes.
    if (i % 8 == 0) state ^= splitmix64(state);
    out[i] = std::uint8_t(state >> (8 * (i % 8)));
  }
}

}  // namespace

bool fill_entropy(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t got = ::getrandom(out + done, len - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fallback_fill(out, len);
      return false;
    }
    done += std::size_t(got);
  }
  return true;
}

}  // namespace marrowvine::base
