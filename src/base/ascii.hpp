// ASCII character classes for the hand-written lexers and parsers: unlike
// <cctype> they ignore the locale and take a plain char without a cast.
#pragma once

namespace marrowvine::base::ascii {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) noexcept { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
// The first character of an identifier, and any later one.
constexpr bool is_ident_start(char c) noexcept { return is_alpha(c) || c == '_'; }
constexpr bool is_ident_char(char c) noexcept { return is_ident_start(c) || is_digit(c); }
// The four characters JSON counts as whitespace.
constexpr bool is_json_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace marrowvine::base::ascii
