// The straightforward JSON reader the fast one replaced, kept as the oracle of a differential test:
// both must give the same value or the same refusal at the same offset for every input.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "value/json_reader.hpp"

namespace marrowvine::value::testing_ref {

// A recursive descent reader over one cursor, pos_. The value and container methods expect the
// cursor on the first character of their construct and leave it just behind the construct on
// success; whitespace between tokens is skipped by the callers. The first error ends the whole
// read, and the cursor is then not restored.
class ReferenceReader {
 public:
  // The text is borrowed, not copied, so it must outlive the reader.
  ReferenceReader(std::string_view text, std::size_t nesting_limit) : text_(text), limit_(nesting_limit) {}
  void skip_ws() noexcept;
  // The depth is the number of arrays and objects already open around the value. With a limit of
  // 1, [1] is read, but [[1]] is refused at offset 1, and a limit of 0 leaves only scalars.
  std::expected<PhysicalValue, JsonReadError> value(std::size_t depth);
  std::expected<std::string, JsonReadError> string();
  std::expected<PhysicalValue, JsonReadError> literal(std::string_view word, PhysicalValue result);
  std::expected<std::uint16_t, JsonReadError> hex4();
  std::size_t position() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= text_.size(); }

 private:
  std::expected<PhysicalValue, JsonReadError> number();
  std::expected<PhysicalValue, JsonReadError> array(std::size_t depth);
  std::expected<PhysicalValue, JsonReadError> object(std::size_t depth);
  // The offset is passed in because it is not always the cursor: range errors point back to the
  // start of the number.
  JsonReadError fail(std::string_view message, std::size_t offset) const { return JsonReadError{message, offset}; }
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t limit_;
};

namespace ref_detail {
inline constexpr std::string_view kEnd = "unexpected end of the JSON text";
inline constexpr std::string_view kUnexpected = "unexpected character";
inline constexpr std::string_view kLiteral = "invalid literal";
inline constexpr std::string_view kNumber = "invalid number";
inline constexpr std::string_view kIntRange = "integer out of the int64 range";
inline constexpr std::string_view kFloatRange = "number out of the float64 range";
inline constexpr std::string_view kUnterminated = "unterminated string";
inline constexpr std::string_view kControl = "unescaped control character in a string";
inline constexpr std::string_view kEscape = "invalid escape in a string";
inline constexpr std::string_view kHex = "invalid \\u escape";
inline constexpr std::string_view kSurrogate = "unpaired surrogate in a \\u escape";
inline constexpr std::string_view kArray = "expected ',' or ']' in an array";
inline constexpr std::string_view kKey = "expected a string key in an object";
inline constexpr std::string_view kColon = "expected ':' after an object key";
inline constexpr std::string_view kObject = "expected ',' or '}' in an object";
inline constexpr std::string_view kDepth = "arrays/objects nested too deeply";
inline constexpr std::string_view kTrailing = "unexpected text after the JSON value";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline void append_utf8(std::string& out, std::uint32_t cp) {
  ::marrowvine::base::utf8::append(out, static_cast<char32_t>(cp));
}
}  // namespace ref_detail
using namespace ref_detail;

// Accepts just the four JSON blanks. A form feed, for example, stays in place and is then refused
// as an unexpected character.
inline void ReferenceReader::skip_ws() noexcept {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

inline std::expected<PhysicalValue, JsonReadError> ReferenceReader::value(std::size_t depth) {
  // Also reached from within a container: "[1," ends up here with offset 3.
  if (pos_ >= text_.size()) return std::unexpected(fail(kEnd, text_.size()));
  char c = text_[pos_];
  switch (c) {
    case '"': {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return PhysicalValue::string(PhysText::owned(std::move(*s)));
    }
    case 't': return literal("true", PhysicalValue::boolean(true));
    case 'f': return literal("false", PhysicalValue::boolean(false));
    case 'n': return literal("null", PhysicalValue::null());
    case '[': return array(depth);
    case '{': return object(depth);
    default:
      if (c == '-' || is_digit(c)) return number();
      // This is also what stops a trailing comma in an array: in "[1,]" the value after the comma
      // starts with the bracket at offset 3.
      return std::unexpected(fail(kUnexpected, pos_));
  }
}

inline std::expected<PhysicalValue, JsonReadError> ReferenceReader::literal(std::string_view word, PhysicalValue result) {
  // substr shortens itself at the end of the text, so a cut-off word such as "tru" simply compares
  // unequal. Characters behind a full match are not looked at: "nullx" passes here and is refused
  // later, at offset 4, as trailing text.
  if (text_.substr(pos_, word.size()) != word) return std::unexpected(fail(kLiteral, pos_));
  pos_ += word.size();
  return result;
}

// Checks the grammar by scanning first and converts only the accepted slice, so the conversion
// routines never decide what counts as a JSON number.
inline std::expected<PhysicalValue, JsonReadError> ReferenceReader::number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::unexpected(fail(kNumber, pos_));
  }
  const std::size_t int_start = pos_;
  while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  // Tested after the digits are consumed, so "012" is refused at offset 3, behind the digits. A
  // single 0 has length 1 and passes.
  if (pos_ - int_start > 1 && text_[int_start] == '0') return std::unexpected(fail(kNumber, pos_));
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::unexpected(fail(kNumber, pos_));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::unexpected(fail(kNumber, pos_));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // An exponent alone makes the number a float: "1e2" becomes the float 100, not an integer.
    is_float = true;
  }
  std::string_view num = text_.substr(start, pos_ - start);
  if (!is_float) {
    std::int64_t v = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    // "-9223372036854775808" still fits, while "9223372036854775808" is one too large and is
    // reported at its first character. There is no fallback to a float.
    if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return std::unexpected(fail(kIntRange, start));
    return PhysicalValue::integer(v);
  }
  // strtod needs a terminated string, and the view may be followed by more text or by no
  // terminator at all.
  std::string copy(num);
  errno = 0;
  double d = std::strtod(copy.c_str(), nullptr);
  // Only overflow is refused: "1e400" fails, but "1e-400" is too small for a double and is
  // accepted as zero.
  if (std::isinf(d)) return std::unexpected(fail(kFloatRange, start));
  // "-0.0" and "-1e-400" keep their sign, although such a zero compares equal to 0.0.
  if (d == 0.0 && negative) d = -0.0;
  return PhysicalValue::floating(d);
}

// Reads exactly four hex digits in either case, so "00e9" gives 14 * 16 + 9 = 233. The cursor
// moves only after all four are good, which makes each failure point to the first digit.
inline std::expected<std::uint16_t, JsonReadError> ReferenceReader::hex4() {
  if (text_.size() - pos_ < 4) return std::unexpected(fail(kHex, pos_));
  std::uint16_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text_[pos_ + i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::unexpected(fail(kHex, pos_));
    v = static_cast<std::uint16_t>(v * 16 + d);
  }
  pos_ += 4;
  return v;
}

// Must be called with the cursor on the opening quote. Plain characters are not copied one by one:
// run marks where the current unescaped stretch begins, and the stretch is appended whole at the
// next escape or at the closing quote.
inline std::expected<std::string, JsonReadError> ReferenceReader::string() {
  ++pos_;  // opening quotation mark
  std::string out;
  std::size_t run = pos_;
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(fail(kUnterminated, text_.size()));
    // The cast matters for bytes of 0x80 and above: where char is signed they would be negative
    // and fall under the control character test below.
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      return out;
    }
    if (c < 0x20) return std::unexpected(fail(kControl, pos_));
    if (c != '\\') {
      ++pos_;
      continue;
    }
    out.append(text_.data() + run, pos_ - run);
    ++pos_;
    // A text that ends right after a backslash counts as a bad escape, not as an unterminated
    // string.
    if (pos_ >= text_.size()) return std::unexpected(fail(kEscape, text_.size()));
    char e = text_[pos_];
    switch (e) {
      case '"': out.push_back('"'); ++pos_; break;
      case '\\': out.push_back('\\'); ++pos_; break;
      case '/': out.push_back('/'); ++pos_; break;
      case 'b': out.push_back('\b'); ++pos_; break;
      case 'f': out.push_back('\f'); ++pos_; break;
      case 'n': out.push_back('\n'); ++pos_; break;
      case 'r': out.push_back('\r'); ++pos_; break;
      case 't': out.push_back('\t'); ++pos_; break;
      case 'u': {
        ++pos_;
        auto u = hex4();
        if (!u) return std::unexpected(u.error());
        std::uint32_t cp = *u;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return std::unexpected(fail(kSurrogate, pos_));
          pos_ += 2;
          auto low = hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(fail(kSurrogate, pos_));
          // Each half carries ten bits. For D83D and DE00 that is 0x10000 + 0x3D * 0x400 + 0x200 =
          // 0x1F600.
          cp = 0x10000 + (cp - 0xD800) * 0x400 + (*low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          // A low surrogate may only come second, so meeting one here means that its high half is
          // missing.
          return std::unexpected(fail(kSurrogate, pos_));
        }
        append_utf8(out, cp);
        break;
      }
      default: return std::unexpected(fail(kEscape, pos_));
    }
    // The next stretch starts behind the escape, so the raw escape characters never reach the
    // output.
    run = pos_;
  }
}

inline std::expected<PhysicalValue, JsonReadError> ReferenceReader::array(std::size_t depth) {
  // Refused before the bracket is consumed, so the offset is that of the bracket which went too
  // deep.
  if (depth >= limit_) return std::unexpected(fail(kDepth, pos_));
  ++pos_;
  skip_ws();
  std::vector<PhysicalValue> items;
  // The empty array is handled before the loop, because inside the loop a value is required each
  // time, including after a comma.
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    return PhysicalValue::make_array(std::move(items));
  }
  while (true) {
    skip_ws();
    auto v = value(depth + 1);
    if (!v) return std::unexpected(v.error());
    items.push_back(std::move(*v));
    skip_ws();
    // "[1" fails here at offset 2, whereas a lone "[" has already failed in value with the
    // end-of-text message.
    if (pos_ >= text_.size()) return std::unexpected(fail(kArray, text_.size()));
    char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      continue;
    }
    if (c == ']') {
      ++pos_;
      return PhysicalValue::make_array(std::move(items));
    }
    return std::unexpected(fail(kArray, pos_));
  }
}

inline std::expected<PhysicalValue, JsonReadError> ReferenceReader::object(std::size_t depth) {
  if (depth >= limit_) return std::unexpected(fail(kDepth, pos_));
  ++pos_;
  skip_ws();
  // Entries are gathered in text order and repeated keys are not filtered out; make_object
  // receives all of them.
  std::vector<PhysicalEntry> entries;
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    return PhysicalValue::make_object(std::move(entries));
  }
  while (true) {
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(fail(kKey, text_.size()));
    // After a comma another key is required, so {"a":1,} is refused at offset 7, on the closing
    // brace.
    if (text_[pos_] != '"') return std::unexpected(fail(kKey, pos_));
    auto key = string();
    if (!key) return std::unexpected(key.error());
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(fail(kColon, text_.size()));
    if (text_[pos_] != ':') return std::unexpected(fail(kColon, pos_));
    ++pos_;
    skip_ws();
    auto v = value(depth + 1);
    if (!v) return std::unexpected(v.error());
    entries.push_back(PhysicalEntry{PhysText::owned(std::move(*key)), std::move(*v)});
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(fail(kObject, text_.size()));
    char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      continue;
    }
    if (c == '}') {
      ++pos_;
      return PhysicalValue::make_object(std::move(entries));
    }
    return std::unexpected(fail(kObject, pos_));
  }
}

// Reads exactly one value with optional blanks around it. Blanks after the value are skipped
// before the end check, so "1 2" is refused at offset 2, where the second value starts.
inline std::expected<PhysicalValue, JsonReadError> reference_read_json(std::string_view text, std::size_t nesting_limit) {
  ReferenceReader reader(text, nesting_limit);
  reader.skip_ws();
  auto v = reader.value(0);
  if (!v) return v;
  reader.skip_ws();
  if (!reader.at_end()) return std::unexpected(JsonReadError{kTrailing, reader.position()});
  return v;
}

}  // namespace marrowvine::value::testing_ref
