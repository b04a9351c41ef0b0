// What the parts of the GraphSON reader and writer share: the document's fixed names, the
// note and skip constructors, and the white space the line form ignores.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/io_error.hpp"
#include "io/graphson.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::io::graphson {

using value::ElementProperty;
using value::PhysicalEntry;
using value::PhysicalError;
using value::PhysicalValue;
using value::PropertyMap;
using Kind = value::PhysicalValue::Kind;

// The import threads' name.
constexpr const char* kThreadName = "marrowvine-gson";

constexpr std::string_view kMetaKey = "_meta";
constexpr std::size_t kJsonNesting = 264;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

inline ImportNoteKind note_kind(NoteTag tag, std::string text = {}) { return ImportNoteKind{tag, std::move(text)}; }

inline ValueSkip malformed(std::string_view reason) {
  return ValueSkip{note_kind(NoteTag::SkippedMalformedValue), reason};
}

inline std::unexpected<ValueSkip> skip(ValueSkip s) { return std::unexpected(std::move(s)); }

inline double positive_zero(double x) { return x == 0.0 ? 0.0 : x; }

inline std::string decimal(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

inline error::IOError parse_error(std::size_t line, std::string message) {
  return error::IOError(error::IOError::GraphSONParse{line, std::move(message)});
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8); returns its code point.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

inline bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!unicode_space(next_code_point(s, i))) return false;
  }
  return true;
}

}  // namespace marrowvine::io::graphson
