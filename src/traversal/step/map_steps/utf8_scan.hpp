// Walking UTF-8 text one scalar value at a time, for the string steps that
// count or cut by character rather than by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marrowvine::traversal::map_steps::utf8_scan {

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The byte length of the character starting at `i` (at least 1, never past the end).
inline std::size_t char_len(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    while (j < s.size() && is_continuation(static_cast<unsigned char>(s[j]))) ++j;
    return j - i;
}

// The start of the character that ends just before `end` (end > 0).
inline std::size_t prev_start(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

// The scalar value of the `len` bytes at `i`.
inline char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

inline bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Unicode scalar values: all-ASCII text counts its bytes, other text its
// bytes that are not continuation bytes.
inline std::uint64_t char_count(std::string_view s) {
    if (is_ascii(s)) return s.size();
    std::uint64_t n = 0;
    for (char c : s) n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

}  // namespace marrowvine::traversal::map_steps::utf8_scan
