/*
 * Turns a caller's text into one of the display formats, whatever its letter case and surrounding
 * white space. from_name bounds the length, trims, lower-cases, then compares with a fixed list of
 * ASCII spellings, and text that matches none of them gives nullopt. Lower-casing goes through one
 * ICU case map, opened on first use and shared by later calls.
 */
#include "graph/schema/visualize.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

namespace marrowvine::graph::schema::visualize {

namespace {

// Cuts Unicode white space from both ends; a malformed sequence is not white space.
std::string_view trim_white_space(std::string_view text) {
  const char* s = text.data();
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // U8_PREV stops at begin, so the backward scan cannot enter the part already cut. Text that is
    // all white space leaves begin equal to length, this loop does not run, and the result is
    // empty.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Full Unicode lower-casing in the root locale, so the result never depends on the environment;
// none when the text is not UTF-8.
std::optional<std::string> lower_case(std::string_view text) {
  struct Close {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  static const std::unique_ptr<UCaseMap, Close> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    return std::unique_ptr<UCaseMap, Close>(U_SUCCESS(status) ? m : nullptr);
  }();
  if (text.empty()) return std::string();
  if (!map) return std::nullopt;
  // Lower-casing can lengthen text: U+0130 takes two bytes and becomes three. The eight spare
  // bytes let short names finish in one pass.
  std::string out(text.size() + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const auto in_length = static_cast<int32_t>(text.size());
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), in_length,
                                   &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the full length needed, so the second pass gets exactly n bytes.
    // That leaves no room for a terminator, which ICU reports as a warning and the test below
    // accepts.
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map.get(), out.data(), n, text.data(), in_length, &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::optional<VisualizeFormat> from_name(std::string_view name) {
  // The text functions count in 32-bit offsets.
  if (name.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  name = trim_white_space(name);
  const auto lower = lower_case(name);
  if (!lower) return std::nullopt;
  // "  JSON_Schema " arrives here as "json_schema" and gives JsonSchema; "json schema" matches
  // nothing, because inner white space is kept.
  if (*lower == "auto") return VisualizeFormat::Auto;
  if (*lower == "table") return VisualizeFormat::Table;
  if (*lower == "markdown") return VisualizeFormat::Markdown;
  if (*lower == "json") return VisualizeFormat::Json;
  if (*lower == "jsonschema" || *lower == "json_schema") return VisualizeFormat::JsonSchema;
  if (*lower == "mermaid") return VisualizeFormat::Mermaid;
  if (*lower == "plantuml") return VisualizeFormat::PlantUML;
  if (*lower == "tree") return VisualizeFormat::Tree;
  return std::nullopt;
}

}  // namespace marrowvine::graph::schema::visualize
