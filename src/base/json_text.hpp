// Small pieces of JSON string syntax shared by the JSON readers.
#pragma once

namespace marrowvine::base::json_text {

// The value of one hexadecimal digit, or -1.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character a one-letter escape (the letter after the backslash) stands
// for, or 0 when the letter is not one ('u' included: it needs four digits).
constexpr char simple_escape(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

}  // namespace marrowvine::base::json_text
