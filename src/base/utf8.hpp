// UTF-8 encoding and lenient decoding of one code point, shared by the script and value languages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marrowvine::base::utf8 {

// Appends the UTF-8 bytes of c; the caller hands in a scalar value.
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decoding never fails: a byte that does not start a well-formed sequence is
// taken as one character of its own, so positions stay defined on any input.
struct Decoded {
    char32_t code;     // the scalar value; for a malformed byte, the byte itself
    std::size_t size;  // bytes taken, at least 1
};

inline Decoded decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(at);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    char32_t code;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) { need = 1; code = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { need = 2; code = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { need = 3; code = b0 & 0x07; min = 0x10000; }
    else return {b0, 1};
    if (at + need >= text.size()) return {b0, 1};
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char b = byte(at + i);
        if ((b & 0xC0) != 0x80) return {b0, 1};
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {b0, 1};
    return {code, need + 1};
}

// Number of characters in text[0, end).
inline std::size_t count_chars(std::string_view text, std::size_t end = std::string_view::npos) {
    if (end > text.size()) end = text.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < end; i += decode(text, i).size) ++n;
    return n;
}

// The bytes as text fit for a message, each byte that starts no well-formed sequence replaced by
// U+FFFD (a path, say, need not be UTF-8; what names it must be).
inline std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Decoded d = decode(bytes, at);
        if (d.size == 1 && static_cast<unsigned char>(bytes[at]) >= 0x80) out.append("\xEF\xBF\xBD");
        else out.append(bytes.substr(at, d.size));
        at += d.size;
    }
    return out;
}

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace marrowvine::base::utf8
