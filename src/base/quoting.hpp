// Quoted renderings of texts that both error messages and values show: the script-source string
// (cut after 64 characters) and the debug form's escaped string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marrowvine::base::quoting {

inline constexpr std::size_t STRING_CUT = 64;  // characters of a string shown
inline constexpr std::string_view ELLIPSIS = "\u2026";

// " (count word)".
void cut_note(std::string& out, std::size_t count, std::string_view word);

// A double-quoted, escaped script string, cut after 64 characters with a note.
void write_script_string(std::string& out, std::string_view text);
std::string script_string(std::string_view text);

// A double-quoted text with quotes, backslashes and control characters escaped, never cut.
void write_debug_string(std::string& out, std::string_view text);

// The same, but a NUL shown as \u{0}: the form names take in messages (a mark, a parameter's given text).
std::string quoted_name(std::string_view text);

}  // namespace marrowvine::base::quoting
