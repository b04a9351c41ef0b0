// One byte found in a text sixteen bytes at a time (eight without SSE2): the separators of a long
// split (a list of ids, a chunk of lines) are counted in one pass and visited in another.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marrowvine::lang {

namespace byte_scan_detail {

// The top bit of each byte of `w` equal to the byte repeated in `pattern`, exactly (no borrow
// between bytes).
[[gnu::always_inline]] inline std::uint64_t matches(std::uint64_t w, std::uint64_t pattern) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    const std::uint64_t x = w ^ pattern;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

[[gnu::always_inline]] inline std::uint64_t word_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    return w;
}

}  // namespace byte_scan_detail

// The bytes of `s` equal to `c`.
inline std::size_t count_byte(std::string_view s, char c) {
    const char* const p = s.data();
    const std::size_t len = s.size();
    std::size_t n = 0, i = 0;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(c);
    const std::size_t whole = len - len % 16;
    while (i < whole) {
        // An equal byte subtracts one from its lane (all ones is -1): 255 rounds at most before
        // the lanes are summed.
        __m128i lanes = _mm_setzero_si128();
        const std::size_t stop = std::min(whole, i + 255 * 16);
        for (; i < stop; i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), pattern));
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    for (; i + 8 <= len; i += 8) {
        const std::uint64_t m = byte_scan_detail::matches(byte_scan_detail::word_at(p + i), pattern);
        // Summed by one multiply: the build targets processors without a count instruction.
        n += static_cast<std::size_t>(((m >> 7) * kOnes) >> 56);
    }
#endif
    for (; i < len; ++i) n += p[i] == c;
    return n;
}

// Calls found(at) for the place of each byte of `s` equal to `c`, in order.
template <class Found>
[[gnu::always_inline]] inline void for_each_byte(std::string_view s, char c, Found&& found) {
    const char* const p = s.data();
    const std::size_t len = s.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(c);
    for (; i + 16 <= len; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern))); m != 0; m &= m - 1)
            found(i + static_cast<std::size_t>(std::countr_zero(m)));
    }
#else
    const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(c);
    for (; i + 8 <= len; i += 8)
        for (std::uint64_t m = byte_scan_detail::matches(byte_scan_detail::word_at(p + i), pattern); m != 0; m &= m - 1)
            found(i + (static_cast<std::size_t>(std::countr_zero(m)) >> 3));
#endif
    for (; i < len; ++i)
        if (p[i] == c) found(i);
}

}  // namespace marrowvine::lang
