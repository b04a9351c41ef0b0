// The typed-value texts the GraphML reader and writer share.
#include <charconv>
#include <cmath>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "io/graphml.hpp"
#include "value/number.hpp"

namespace marrowvine::io {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;

// The match is exact and case-sensitive, and an unknown word gives nullopt, leaving the decision
// to the caller. "bool" is accepted here but attr_type_name does not produce it.
std::optional<AttrType> attr_type_from_str(std::string_view text) {
  // "boolean" is the GraphML standard's word, which other tools write and expect.
  if (text == "bool" || text == "boolean") return AttrType::Bool;
  if (text == "string") return AttrType::String;
  if (text == "float") return AttrType::Float;
  if (text == "double") return AttrType::Double;
  if (text == "int") return AttrType::Int;
  if (text == "long") return AttrType::Long;
  return std::nullopt;
}

// Each name returned is one attr_type_from_str maps back to the same type, so a declaration
// written with it reads back unchanged. The two functions must be changed together.
std::string_view attr_type_name(AttrType t) {
  switch (t) {
    case AttrType::Bool: return "boolean";
    case AttrType::String: return "string";
    case AttrType::Float: return "float";
    case AttrType::Double: return "double";
    case AttrType::Int: return "int";
    case AttrType::Long: return "long";
  }
  return "string";
}

namespace {

bool gml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims Unicode white space (no-break and em spaces, line and paragraph separators among it),
// so a value written by a word processor still parses; bytes that are not UTF-8 stop the trim.
std::string_view gml_trim(std::string_view s) {
  if (s.size() > std::size_t(INT32_MAX)) {
    // Beyond what the UTF-8 macros index; no number or boolean is that long anyway.
    while (!s.empty() && gml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && gml_space(s.back())) s.remove_suffix(1);
    return s;
  }
  const char* p = s.data();
  const auto length = static_cast<std::int32_t>(s.size());
  // The bytes C2 A0 37 20, a no-break space, "7" and a space, leave begin at 2 and end at 3, so
  // the result is "7".
  std::int32_t begin = 0;
  while (begin < length) {
    const auto b = static_cast<unsigned char>(p[begin]);
    if (b < 0x80) {
      if (!gml_space(char(b))) break;
      ++begin;
      continue;
    }
    std::int32_t next = begin;
    UChar32 c;
    // U8_NEXT moves `next` even over an ill-formed sequence and then makes c negative. `begin`
    // takes the new position only after the test, so such bytes stay in the result and the parsers
    // see them.
    U8_NEXT(p, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at `begin` makes an all-space text come out empty instead of letting the two ends
  // cross.
  while (end > begin) {
    const auto b = static_cast<unsigned char>(p[end - 1]);
    if (b < 0x80) {
      if (!gml_space(char(b))) break;
      --end;
      continue;
    }
    std::int32_t prev = end;
    UChar32 c;
    // Steps back over one whole code point, with `begin` as the lower limit, so a multi-byte space
    // is removed entirely or not at all.
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(std::size_t(begin), std::size_t(end - begin));
}

// Only `a` is folded, so `b` must already be lower case. The folding covers ASCII letters alone
// and does not depend on the locale.
bool gml_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Accepts an optional sign and decimal digits, nothing else: "1.0" and the empty text give
// nullopt. So does a number outside 64 bits, such as 9223372036854775808, though the same digits
// with a minus are accepted.
std::optional<std::int64_t> gml_parse_int(std::string_view t) {
  bool negative = false;
  // The plus must be removed by hand because from_chars does not take one.
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // Without this check from_chars would accept a second sign left after the first, as in "+-5".
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed with the sign so the most negative value fits.
  std::string text = negative ? "-" : "";
  text.append(t);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The sign is taken off first and put back at the end, so the special words and the digits share
// one path. The grammar is checked before from_chars runs, which keeps out forms it would accept
// by itself, such as "nan(x)" or a second minus.
std::optional<double> gml_parse_float(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  double v = 0;
  if (gml_iequals(t, "inf") || gml_iequals(t, "infinity")) {
    v = HUGE_VAL;
  } else if (gml_iequals(t, "nan")) {
    v = std::nan("");
  } else {
    // digits [. digits] [e [sign] digits], with digits on at least one side of the point
    std::size_t i = 0, before = 0, after = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++before;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++after;
    }
    // Lets ".5" and "5." through but refuses "." and a text that is only an exponent, such as
    // "e5".
    if (before + after == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (ptr != t.data() + t.size()) return std::nullopt;
    // Out of range: from_chars leaves v alone; the text still names a number.
    if (ec == std::errc::result_out_of_range) {
      // strtod needs a terminated string, hence the copy. "1e400" becomes infinity, and a number
      // too small for a double becomes zero or a value close to it.
      v = std::strtod(std::string(t).c_str(), nullptr);
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  if (negative) v = -v;
  // Negative zero compares equal to zero, so "-0" enters this branch and the assignment drops its
  // sign.
  if (v == 0.0) v = 0.0;  // no negative zero
  return v;
}

}  // namespace

// Int and Long share the 64-bit parser, and Float and Double share the double one, so the narrower
// declared types do not limit the range or the precision. The declared type still shows in the
// error, as the expected word.
std::expected<ElementProperty, error::IOError> parse_attr_value(std::string_view key_id, std::string_view key_name,
                                                                AttrType type, std::string_view text) {
  // The error carries the text as it was read, before trimming.
  auto refuse = [&](std::string_view expected) {
    return std::unexpected(error::IOError(error::IOError::InvalidAttributeValue{
        std::string(key_id), std::string(key_name), std::string(text), std::string(expected)}));
  };
  switch (type) {
    // A string is passed on untrimmed, since its white space is part of the value.
    case AttrType::String: return ElementProperty::string(text);
    case AttrType::Bool: {
      // Words match in either case, so " TRUE " is true, but among numbers only the exact digits 1
      // and 0 count; "01" is refused.
      const auto t = gml_trim(text);
      if (gml_iequals(t, "true") || t == "1") return ElementProperty::boolean(true);
      if (gml_iequals(t, "false") || t == "0") return ElementProperty::boolean(false);
      return refuse("boolean (true/false/1/0)");
    }
    case AttrType::Int:
    case AttrType::Long: {
      auto v = gml_parse_int(gml_trim(text));
      if (!v) return refuse(attr_type_name(type));
      return ElementProperty::integer(*v);
    }
    case AttrType::Float:
    case AttrType::Double: {
      auto v = gml_parse_float(gml_trim(text));
      if (!v) return refuse(attr_type_name(type));
      return ElementProperty::floating(*v);
    }
  }
  return refuse("string");
}

namespace {

std::string gml_float_text(double v) {
  std::string out;
  value::floattext::write_plain(out, v);
  return out;
}

}  // namespace

// There are three results: a text, an empty optional for a null, which the writer leaves out, or
// an error. Null, string, boolean and number are answered directly; other kinds are lowered first,
// and a lowered scalar is written bare while arrays and objects become JSON.
std::expected<std::optional<std::string>, error::IOError> physical_text(std::string_view name,
                                                                        const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return std::optional<std::string>();
    case PropertyKind::String: return std::optional<std::string>(std::string(v.str().view()));
    case PropertyKind::Boolean: return std::optional<std::string>(v.boolean_value() ? "true" : "false");
    case PropertyKind::Number: {
      const auto& n = v.number();
      if (n.is_int()) return std::optional<std::string>(std::to_string(n.as_int()));
      // Infinity and NaN are refused on export even though parse_attr_value accepts "inf" and
      // "nan" on import.
      if (!std::isfinite(n.as_float()))
        return std::unexpected(
            error::IOError(error::IOError::NonFiniteFloat{std::string(name), gml_float_text(n.as_float())}));
      return std::optional<std::string>(gml_float_text(n.as_float()));
    }
    default: break;
  }
  // Lowering can itself end in a null or a non-finite float, so both cases are handled again
  // below.
  const value::PhysicalValue lowered = value::physical::lower(v);
  using K = value::PhysicalValue::Kind;
  switch (lowered.kind) {
    case K::Null: return std::optional<std::string>();
    case K::Bool: return std::optional<std::string>(lowered.b ? "true" : "false");
    case K::Int: return std::optional<std::string>(std::to_string(lowered.i));
    case K::Float:
      if (!std::isfinite(lowered.f))
        return std::unexpected(
            error::IOError(error::IOError::NonFiniteFloat{std::string(name), gml_float_text(lowered.f)}));
      return std::optional<std::string>(gml_float_text(lowered.f));
    case K::Str: return std::optional<std::string>(std::string(lowered.str.view()));
    case K::Array:
    case K::Object: break;
  }
  std::string out;
  if (auto w = value::physical::write_json(lowered, out); !w) {
    // A non-finite number deep inside an array or object gives the same error as a bare one,
    // naming the property. Other failures put the name in both the key id and key name places, as
    // only the name is known here.
    if (w.error().kind == value::PhysicalError::Kind::NonFiniteFloat)
      return std::unexpected(
          error::IOError(error::IOError::NonFiniteFloat{std::string(name), gml_float_text(w.error().value)}));
    return std::unexpected(error::IOError(
        error::IOError::InvalidAttributeValue{std::string(name), std::string(name), w.error().to_string(), "string"}));
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace marrowvine::io
