#pragma once
// Small UTF-8 helpers shared by the expression languages. They never fail: a byte
// that does not start a well-formed sequence is taken as one character of its own,
// so positions stay defined on any input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace marrowvine::value::literal::utf8 {

using ::marrowvine::base::utf8::count_chars;
using ::marrowvine::base::utf8::decode;
using ::marrowvine::base::utf8::Decoded;

inline void append(std::string& out, char32_t c) {
    ::marrowvine::base::utf8::append(out, c);
}

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace marrowvine::value::literal::utf8
