/*
 * Reads JSON text in one forward pass by recursive descent, with a shared byte position that each
 * parser moves past what it accepts. A parser that refuses its input records message and offset in
 * one error slot and returns false; callers pass the false upwards until a public step turns the
 * slot into an unexpected result. Values dispatch on their first byte, and arrays and objects
 * collect their children in per-depth scratch lists before moving them out. Parsers do not skip
 * leading space themselves, so whoever calls them does that first. After a failure the position
 * stays where parsing stopped.
 */
#include "value/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"

namespace marrowvine::value {

std::string JsonReadError::to_string() const {
  return std::string(message) + " at byte " + std::to_string(offset);
}

namespace {
// Errors hold these as views. They refer to string literals, so an error can outlive the reader
// that made it.
constexpr std::string_view kEnd = "unexpected end of the JSON text";
constexpr std::string_view kUnexpected = "unexpected character";
constexpr std::string_view kLiteral = "invalid literal";
constexpr std::string_view kNumber = "invalid number";
constexpr std::string_view kIntRange = "integer out of the int64 range";
constexpr std::string_view kFloatRange = "number out of the float64 range";
constexpr std::string_view kUnterminated = "unterminated string";
constexpr std::string_view kControl = "unescaped control character in a string";
constexpr std::string_view kEscape = "invalid escape in a string";
constexpr std::string_view kHex = "invalid \\u escape";
constexpr std::string_view kSurrogate = "unpaired surrogate in a \\u escape";
constexpr std::string_view kArray = "expected ',' or ']' in an array";
constexpr std::string_view kKey = "expected a string key in an object";
constexpr std::string_view kColon = "expected ':' after an object key";
constexpr std::string_view kObject = "expected ',' or '}' in an object";
constexpr std::string_view kDepth = "arrays/objects nested too deeply";
constexpr std::string_view kTrailing = "unexpected text after the JSON value";

using base::ascii::is_digit;
using base::ascii::is_json_space;

// Bytes that end a plain stretch of string text: the quotation mark, the backslash and controls.
inline bool ends_stretch(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The offset of the first byte at or after `pos` that ends a plain stretch, or `size`.
std::size_t scan_stretch(const char* data, std::size_t pos, std::size_t size) {
#if defined(__SSE2__)
  // Tests 16 bytes at once for the three kinds of stopping byte. Bytes from 0x80 up do not stop
  // the scan, so multi-byte UTF-8 text stays within a stretch.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  // Only full blocks are loaded, so nothing past the text is read. The byte loop below handles the
  // last 0 to 15 bytes.
  while (pos + 16 <= size) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
    // c <= 0x1F exactly when max(c, 0x1F) == 0x1F (unsigned).
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(chunk, control_max), control_max));
    int mask = _mm_movemask_epi8(hit);
    // Bit i of the mask belongs to byte i, so the lowest set bit is the first hit: at pos 32 a
    // mask of binary 11000 gives 35. The zero test comes first because __builtin_ctz is undefined
    // for 0.
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    pos += 16;
  }
#endif
  while (pos < size && !ends_stretch(static_cast<unsigned char>(data[pos]))) ++pos;
  return pos;
}

}  // namespace

void JsonReader::skip_ws() noexcept {
  while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
}

// ---- the public steps, each over its parser ----

std::expected<PhysicalValue, JsonReadError> JsonReader::value(std::size_t depth) {
  PhysicalValue out;
  // The error slot is never cleared, so it is meaningful only right after a parser has returned
  // false.
  if (!parse_value(depth, out)) return std::unexpected(error_);
  return out;
}

// Expects the position to be on the opening quotation mark, which parse_string steps over without
// looking at it.
std::expected<std::string, JsonReadError> JsonReader::string() {
  std::string out;
  if (!parse_string(out)) return std::unexpected(error_);
  return out;
}

std::expected<PhysicalValue, JsonReadError> JsonReader::literal(std::string_view word, PhysicalValue result) {
  if (!parse_literal(word)) return std::unexpected(error_);
  return result;
}

std::expected<std::uint16_t, JsonReadError> JsonReader::hex4() {
  std::uint16_t v = 0;
  if (!parse_hex4(v)) return std::unexpected(error_);
  return v;
}

// ---- parsers ----

bool JsonReader::parse_value(std::size_t depth, PhysicalValue& out) {
  // Expects any space before the value to be skipped already. Each branch sets the kind and the
  // field that goes with it and leaves the other fields of out alone, so callers pass a fresh
  // value.
  if (pos_ >= text_.size()) return fail(kEnd, text_.size());
  const char c = text_[pos_];
  switch (c) {
    case '"': {
      std::string s;
      if (!parse_string(s)) return false;
      out.kind = PhysicalValue::Kind::Str;
      out.str = PhysText::owned(std::move(s));
      return true;
    }
    case 't':
      if (!parse_literal("true")) return false;
      out.kind = PhysicalValue::Kind::Bool;
      out.b = true;
      return true;
    case 'f':
      if (!parse_literal("false")) return false;
      out.kind = PhysicalValue::Kind::Bool;
      out.b = false;
      return true;
    case 'n':
      if (!parse_literal("null")) return false;
      out.kind = PhysicalValue::Kind::Null;
      return true;
    case '[': return parse_array(depth, out);
    case '{': return parse_object(depth, out);
    default:
      if (c == '-' || is_digit(c)) return parse_number(out);
      return fail(kUnexpected, pos_);
  }
}

bool JsonReader::parse_literal(std::string_view word) {
  // The length test comes first, so memcmp never reads past the text. The byte after the word is
  // not examined: in "nullx" the word is accepted and the x is left for the caller to refuse.
  if (text_.size() - pos_ < word.size() || std::memcmp(text_.data() + pos_, word.data(), word.size()) != 0)
    return fail(kLiteral, pos_);
  pos_ += word.size();
  return true;
}

// Checks the JSON number grammar by hand and only then converts, so the conversion sees nothing
// but an accepted spelling. A fraction or an exponent makes the result a Float even when it is
// whole: 100 is an Int, 1e2 a Float.
bool JsonReader::parse_number(PhysicalValue& out) {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (data[pos_] == '-') {
    negative = true;
    ++pos_;
    if (pos_ >= size || !is_digit(data[pos_])) return fail(kNumber, pos_);
  }
  const std::size_t int_start = pos_;
  while (pos_ < size && is_digit(data[pos_])) ++pos_;
  // A leading zero is allowed only as the sole integer digit: 0 and 0.5 pass, 012 does not. The
  // offset reported is the end of the digits.
  if (pos_ - int_start > 1 && data[int_start] == '0') return fail(kNumber, pos_);
  bool is_float = false;
  if (pos_ < size && data[pos_] == '.') {
    ++pos_;
    if (pos_ >= size || !is_digit(data[pos_])) return fail(kNumber, pos_);
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < size && (data[pos_] == 'e' || data[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (data[pos_] == '+' || data[pos_] == '-')) ++pos_;
    if (pos_ >= size || !is_digit(data[pos_])) return fail(kNumber, pos_);
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
    is_float = true;
  }
  const char* first = data + start;
  const char* last = data + pos_;
  if (!is_float) {
    std::int64_t v = 0;
    auto r = std::from_chars(first, last, v);
    // With the grammar already checked, a failure here means the value does not fit:
    // -9223372036854775808 is read, 9223372036854775808 is refused. The offset goes back to the
    // start of the number.
    if (r.ec != std::errc() || r.ptr != last) return fail(kIntRange, start);
    out.kind = PhysicalValue::Kind::Int;
    out.i = v;
    return true;
  }
  double d = 0.0;
  auto r = std::from_chars(first, last, d);
  if (r.ec != std::errc() || r.ptr != last) {
    // Out of range: overflow is refused, underflow reads as the nearest subnormal or zero, as
    // strtod rounds it.
    std::string copy(first, last);
    // strtod needs a terminated string, which a slice of the text is not, hence the copy. 1e400
    // becomes infinity and is refused below, while 1e-400 becomes 0.
    d = std::strtod(copy.c_str(), nullptr);
  }
  if (std::isinf(d)) return fail(kFloatRange, start);
  // Keeps the sign of a Float zero, so -0.0 stays negative. A plain -0 took the integer path and
  // is the Int 0.
  if (d == 0.0 && negative) d = -0.0;
  out.kind = PhysicalValue::Kind::Float;
  out.f = d;
  return true;
}

// Moves the position only when all four digits are good, so a refusal points at the first of the
// four. For 00e9 the value goes 0, 0, 14, 233.
bool JsonReader::parse_hex4(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) return fail(kHex, pos_);
  std::uint16_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = ::marrowvine::base::json_text::hex_digit(text_[pos_ + i]);
    if (d < 0) return fail(kHex, pos_);
    v = static_cast<std::uint16_t>(v * 16 + d);
  }
  pos_ += 4;
  out = v;
  return true;
}

// Reads the escape whose backslash is at pos_ and appends what it stands for.
bool JsonReader::parse_escape(std::string& out) {
  ++pos_;
  if (pos_ >= text_.size()) return fail(kEscape, text_.size());
  if (const char plain = ::marrowvine::base::json_text::simple_escape(text_[pos_])) {
    out.push_back(plain);
    ++pos_;
    return true;
  }
  if (text_[pos_] != 'u') return fail(kEscape, pos_);
  ++pos_;
  std::uint16_t unit = 0;
  if (!parse_hex4(unit)) return false;
  std::uint32_t cp = unit;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail(kSurrogate, pos_);
    pos_ += 2;
    std::uint16_t low = 0;
    if (!parse_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(kSurrogate, pos_);
    cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00u);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    // A low surrogate with no high one before it stands for no character.
    return fail(kSurrogate, pos_);
  }
  ::marrowvine::base::utf8::append(out, static_cast<char32_t>(cp));
  return true;
}

bool JsonReader::parse_string(std::string& out) {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  ++pos_;  // opening quotation mark
  // Marks the start of text not yet copied. Plain stretches are appended in one piece, and run
  // moves past each escape once it is decoded.
  std::size_t run = pos_;
  pos_ = scan_stretch(data, pos_, size);
  // The common case: no escape, one piece.
  if (pos_ < size && data[pos_] == '"') {
    out.assign(data + run, pos_ - run);
    ++pos_;
    return true;
  }
  while (true) {
    // The scan stops at the end of the text, a quotation mark, a control byte or a backslash. The
    // first three are dealt with in turn, so what reaches parse_escape is a backslash.
    if (pos_ >= size) return fail(kUnterminated, size);
    const auto c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      out.append(data + run, pos_ - run);
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail(kControl, pos_);
    out.append(data + run, pos_ - run);
    if (!parse_escape(out)) return false;
    run = pos_;
    pos_ = scan_stretch(data, pos_, size);
  }
}

bool JsonReader::parse_array(std::size_t depth, PhysicalValue& out) {
  // Tested before the bracket is consumed, so the offset is the bracket's own. With a limit of 2,
  // [[1]] is read and a third open bracket is refused; a limit of 0 leaves only scalars.
  if (depth >= limit_) return fail(kDepth, pos_);
  ++pos_;
  skip_ws();
  out.kind = PhysicalValue::Kind::Array;
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    return true;
  }
  if (item_levels_.size() <= depth) item_levels_.resize(depth + 1);
  // A refusal leaves the level as it is; `base` keeps whatever an earlier failed read left there
  // out of this container.
  const std::size_t base = item_levels_[depth].size();
  while (true) {
    skip_ws();
    // This reference survives the nested parse: growing the outer list moves the inner vectors,
    // but their elements stay where they are on the heap.
    PhysicalValue& item = item_levels_[depth].emplace_back();
    if (!parse_value(depth + 1, item)) return false;
    skip_ws();
    if (pos_ >= text_.size()) return fail(kArray, text_.size());
    const char c = text_[pos_];
    if (c == ',') {
      // A comma promises another element: in [1,] the next parse_value meets the closing bracket
      // and refuses it as an unexpected character.
      ++pos_;
      continue;
    }
    if (c != ']') return fail(kArray, pos_);
    ++pos_;
    // Looked up only now, because a nested array may have grown item_levels_ and moved its inner
    // vectors, which would leave an earlier reference dangling.
    auto& level = item_levels_[depth];
    out.array.assign(std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(base)),
                     std::make_move_iterator(level.end()));
    // Drops the moved-from elements but keeps the capacity, so the next array at this depth can
    // reuse it.
    level.resize(base);
    return true;
  }
}

// Works like parse_array with its own scratch lists, so an array and an object at the same depth
// never mix their children. Entries keep their text order, and a repeated key gives two entries.
bool JsonReader::parse_object(std::size_t depth, PhysicalValue& out) {
  if (depth >= limit_) return fail(kDepth, pos_);
  ++pos_;
  skip_ws();
  out.kind = PhysicalValue::Kind::Object;
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    return true;
  }
  if (entry_levels_.size() <= depth) entry_levels_.resize(depth + 1);
  const std::size_t base = entry_levels_[depth].size();
  while (true) {
    skip_ws();
    if (pos_ >= text_.size()) return fail(kKey, text_.size());
    // Also catches a trailing comma: in {"a":1,} the closing brace stands where a key must start.
    if (text_[pos_] != '"') return fail(kKey, pos_);
    std::string key;
    if (!parse_string(key)) return false;
    skip_ws();
    if (pos_ >= text_.size()) return fail(kColon, text_.size());
    if (text_[pos_] != ':') return fail(kColon, pos_);
    ++pos_;
    skip_ws();
    // Added only once key and colon are read, so a refusal before this point leaves no entry
    // behind.
    PhysicalEntry& entry = entry_levels_[depth].emplace_back();
    entry.key = PhysText::owned(std::move(key));
    if (!parse_value(depth + 1, entry.value)) return false;
    skip_ws();
    if (pos_ >= text_.size()) return fail(kObject, text_.size());
    const char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      continue;
    }
    if (c != '}') return fail(kObject, pos_);
    ++pos_;
    auto& level = entry_levels_[depth];
    out.object.assign(std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(base)),
                      std::make_move_iterator(level.end()));
    level.resize(base);
    return true;
  }
}

// Accepts exactly one value with optional space around it.
std::expected<PhysicalValue, JsonReadError> read_json(std::string_view text, std::size_t nesting_limit) {
  JsonReader reader(text, nesting_limit);
  reader.skip_ws();
  auto v = reader.value(0);
  if (!v) return v;
  reader.skip_ws();
  // Space is skipped first, so the offset names the first stray byte: the text 1 2 is refused at
  // byte 2.
  if (!reader.at_end()) return std::unexpected(JsonReadError{kTrailing, reader.position()});
  return v;
}

}  // namespace marrowvine::value
