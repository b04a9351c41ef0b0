// Operating-system entropy for unseeded random generators.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowvine::base {

// Fills `out` from getrandom(2). Returns false when the kernel cannot supply
// the bytes; the buffer then holds a clock-and-counter mix instead, which is
// unpredictable enough for sampling but not for secrets.
bool fill_entropy(std::uint8_t* out, std::size_t len);

}  // namespace marrowvine::base
