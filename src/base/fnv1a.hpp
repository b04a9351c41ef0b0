// 64-bit FNV-1a over bytes, with a streaming form for hashing several pieces.
#pragma once

#include <cstdint>
#include <string_view>

namespace marrowvine::base {

inline constexpr std::uint64_t fnv1a64_offset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv1a64_prime = 0x100000001b3ULL;

// The xor comes before the multiply; swapping them gives FNV-1 and different hashes. Piece
// boundaries leave no trace: "ab" then "c" hashes like "a" then "bc", so where they matter a
// separator must be hashed too.
constexpr std::uint64_t fnv1a64_extend(std::uint64_t hash, std::string_view bytes) noexcept {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= fnv1a64_prime;
    }
    return hash;
}

constexpr std::uint64_t fnv1a64_extend_byte(std::uint64_t hash, unsigned char byte) noexcept {
    return (hash ^ byte) * fnv1a64_prime;
}

constexpr std::uint64_t fnv1a64(std::string_view bytes) noexcept {
    return fnv1a64_extend(fnv1a64_offset, bytes);
}

}  // namespace marrowvine::base
