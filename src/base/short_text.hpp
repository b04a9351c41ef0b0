// Equality of short texts (names), compared in place eight bytes at a time: a call of memcmp
// per name costs more than the comparison where many names are compared in a row.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace marrowvine::base {

[[gnu::always_inline]] inline bool same_short_text(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    for (; n >= 8; n -= 8, x += 8, y += 8) {
        std::uint64_t p, q;
        std::memcpy(&p, x, 8);
        std::memcpy(&q, y, 8);
        if (p != q) return false;
    }
    for (; n > 0; --n)
        if (*x++ != *y++) return false;
    return true;
}

}  // namespace marrowvine::base
