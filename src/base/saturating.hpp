// Byte and count totals that clamp at the type's limit instead of wrapping, so
// an estimate that overflows reads as "too much" rather than as a small number.
#pragma once

#include <cstdint>
#include <limits>

namespace marrowvine::base {

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace marrowvine::base
