#pragma once
// Script-source renderings of texts, numbers and cut lists. These never fail and
// never read the graph; they are what step renderings and messages show.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/quoting.hpp"
#include "value/number.hpp"

namespace marrowvine::value::literal {

inline constexpr std::size_t STRING_CUT = base::quoting::STRING_CUT;  // characters of a string shown
inline constexpr std::size_t LIST_CUT = 16;    // entries of a list or map shown
inline constexpr std::string_view ELLIPSIS = base::quoting::ELLIPSIS;

// An int64 in decimal; a float in shortest digits, plain between 1e-6 and 1e16,
// exponent form outside, always readable as a float (".0" appended when needed).
std::string script_number(const Number& number);
void write_number(std::string& out, const Number& number);
void write_float(std::string& out, double value);

// A double-quoted, escaped script string, cut after 64 characters with a note.
std::string script_string(std::string_view text);
void write_string(std::string& out, std::string_view text);

// A map key: bare when it is an ASCII identifier, else a script string.
std::string script_key(std::string_view key);
void write_key(std::string& out, std::string_view key);

// " (count word)".
void cut_note(std::string& out, std::size_t count, std::string_view word);
// The closing character, preceded by ", …" and followed by the item note when
// total exceeds 16.
void close_cut(std::string& out, char closing, std::size_t total);

// At most the first 16 rendered items joined with ", ", then ", …" and the item
// note when total exceeds 16.
std::string join_cut(std::span<const std::string> items, std::size_t total);
// Names as quoted script strings, joined and cut as join_cut does; no brackets.
std::string script_strings(std::span<const std::string_view> names);
std::string script_strings(std::span<const std::string> names);
// The same inside "[" and "]".
std::string script_string_array(std::span<const std::string_view> names);

}  // namespace marrowvine::value::literal
