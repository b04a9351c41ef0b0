/*
 * Converts a property value to a declared scalar kind, or builds the error that explains the
 * refusal. cast_property is the entry: it unpacks compressed text into a plain string value and
 * hands that to cast_plain, which switches on the target kind. String sources go through the two
 * decimal parsers or the UUID parser, and a parser's empty result becomes a cast_failure.
 * Container and union targets get a different error, since no value other than null can be
 * converted to them. Null is answered before the switch and stays null for every target.
 */
#include "value/cast.hpp"

#include "value/compressed_read.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/ascii.hpp"
#include "value/literal/literal.hpp"

namespace marrowvine::value {

std::optional<std::int64_t> parse_decimal_int(std::string_view text) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses the empty text and a lone sign, which would otherwise come out as 0.
  if (i >= text.size()) return std::nullopt;
  // Accumulate toward the sign so that the smallest int64 is reachable.
  std::int64_t acc = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (negative) {
      // Tests before multiplying, because signed overflow is undefined. With acc at
      // -922337203685477580, the digit 8 gives a bound of the same value and passes, ending at the
      // smallest int64; the digit 9 gives a bound ending in 579 and is refused.
      if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
      acc = acc * 10 - d;
    } else {
      // Mirror of the negative branch: with acc at 922337203685477580 the digit 7 still fits and
      // reaches the largest int64, while 8 lowers the bound to 922337203685477579 and is refused.
      if (acc > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
      acc = acc * 10 + d;
    }
  }
  return acc;
}

namespace {

// Folds only ASCII letters of the first argument; the second must already be lower case or it can
// never match.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

using base::ascii::is_digit;

}  // namespace

// Checks the whole grammar by hand and leaves only the numeric value to strtod, which by itself
// would also take leading spaces, hexadecimal floats and trailing junk.
std::optional<double> parse_decimal_float(std::string_view text) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  // The words are matched against everything after the sign, so "-Infinity" is accepted and "inf1"
  // falls through to the digit scan, which refuses it.
  if (equals_ignore_case(rest, "inf") || equals_ignore_case(rest, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignore_case(rest, "nan")) return negative ? -std::numeric_limits<double>::quiet_NaN()
                                                        : std::numeric_limits<double>::quiet_NaN();
  // One digit count covers both sides of the point, so "5." and ".5" pass while "." alone is
  // refused.
  std::size_t j = i, digits = 0;
  while (j < text.size() && is_digit(text[j])) ++j, ++digits;
  if (j < text.size() && text[j] == '.') {
    ++j;
    while (j < text.size() && is_digit(text[j])) ++j, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < text.size() && is_digit(text[j])) ++j, ++exp_digits;
    // An exponent mark needs at least one digit after its optional sign: "1e5" passes, "1e" and
    // "1e+" do not.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, a trailing space included, refuses the text.
  if (j != text.size()) return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise. The copy still holds
  // the sign, so the negative flag matters only for the words above.
  std::string copy(text);
  // strtod rounds to nearest, gives an infinity on overflow and zero on underflow.
  return std::strtod(copy.c_str(), nullptr);
}

// The error carries the target's display form, the type name of the value and the value written as
// a literal. Through cast_property a compressed source has been unpacked by then, so the preview
// shows its text as a plain string.
error::BoxedTraverserError cast_failure(const ElementProperty& value, const ValueType& target) {
  std::string preview;
  literal::write_literal(preview, value);
  return std::make_unique<error::TraverserError>(error::TraverserError::cast_exception_target(
      target.display(), types::value_type_name(value), std::move(preview), std::nullopt));
}

namespace {

// Used when the target itself rules out a conversion; the error therefore names the target and a
// reason but not the value.
error::BoxedTraverserError unsupported(const ValueType& target, std::string_view reason) {
  return std::make_unique<error::TraverserError>(
      error::ValueError(error::value_error::UnsupportedCastTarget{target.display(), reason}));
}

// Expects compressed text to be unpacked already, as cast_property does; the branches below test
// only for plain strings.
std::expected<ElementProperty, error::BoxedTraverserError> cast_plain(const ElementProperty& value,
                                                                      const ValueType& target) {
  using K = ValueType::Kind;
  if (value.is_null()) return ElementProperty();
  auto fail = [&] { return std::unexpected(cast_failure(value, target)); };
  switch (target.kind) {
    // A null value has returned already, so whatever reaches this case is not null and is refused.
    case K::Null: return fail();
    case K::Boolean:
      if (value.is_bool()) return value;
      if (value.is_string()) {
        // The match is exact and case-sensitive: "True" and "1" are refused, although the number 1
        // converts.
        if (value.str() == "true") return ElementProperty::boolean(true);
        if (value.str() == "false") return ElementProperty::boolean(false);
        return fail();
      }
      if (value.is_number()) {
        const Number& n = value.number();
        if (n.is_int()) {
          if (n.as_int() == 0) return ElementProperty::boolean(false);
          if (n.as_int() == 1) return ElementProperty::boolean(true);
          return fail();
        }
        // Negative zero equals 0.0 and gives false; NaN equals neither constant and is refused.
        if (n.as_float() == 0.0) return ElementProperty::boolean(false);
        if (n.as_float() == 1.0) return ElementProperty::boolean(true);
        return fail();
      }
      return fail();
    case K::Int64:
      if (value.is_number()) {
        const Number& n = value.number();
        if (n.is_int()) return value;
        double f = n.as_float();
        // Only whole numbers in range convert: 2.0 gives 2, 2.5 is refused. The upper bound is
        // 2^63 and is excluded, because the largest int64 has no exact double; the lower bound,
        // -2^63, is exact and allowed. Casting a value outside this range to int64 would be
        // undefined.
        if (!std::isfinite(f) || std::trunc(f) != f || f < -9223372036854775808.0 || f >= 9223372036854775808.0)
          return fail();
        return ElementProperty::integer(static_cast<std::int64_t>(f));
      }
      if (value.is_bool()) return ElementProperty::integer(value.boolean_value() ? 1 : 0);
      if (value.is_string()) {
        // Takes integer text only, so the string "1.0" is refused even though the float 1.0
        // converts.
        if (auto i = parse_decimal_int(value.str().view())) return ElementProperty::integer(*i);
        return fail();
      }
      return fail();
    case K::Float64:
      if (value.is_number()) {
        const Number& n = value.number();
        // Adding 0.0 turns negative zero into positive zero and changes no other number. The
        // string branch does the same for text such as "-0".
        if (n.is_float()) return ElementProperty::floating(n.as_float() + 0.0);
        // Integers beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.
        return ElementProperty::floating(static_cast<double>(n.as_int()));
      }
      if (value.is_bool()) return ElementProperty::floating(value.boolean_value() ? 1.0 : 0.0);
      if (value.is_string()) {
        if (auto f = parse_decimal_float(value.str().view())) return ElementProperty::floating(*f + 0.0);
        return fail();
      }
      return fail();
    case K::String:
      if (value.is_string()) return value;
      if (value.is_number()) return ElementProperty::string(value.number().to_string());
      if (value.is_bool()) return ElementProperty::string(value.boolean_value() ? "true" : "false");
      if (value.is_uuid()) return ElementProperty(uuid::format_canonical(value.uuid_value()));
      return fail();
    case K::Uuid:
      if (value.is_uuid()) return value;
      if (value.is_string()) {
        if (auto u = uuid::parse_canonical(value.str().view())) return ElementProperty::uuid(*u);
        return fail();
      }
      return fail();
    case K::Array:
    case K::Object: return std::unexpected(unsupported(target, "a container is built by fold() or project(), not by a conversion"));
    case K::Union: return std::unexpected(unsupported(target, "a union names no single target; convert to one of its members"));
  }
  return fail();
}

}  // namespace

std::expected<ElementProperty, error::BoxedTraverserError> cast_property(const ElementProperty& value,
                                                                        const ValueType& target) {
  // The text is read before the target is looked at, so unreadable bytes give the read error
  // whatever the target. A compressed value cast to string comes back as a plain string.
  if (value.is_compressed()) {
    auto text = read_compressed_text(value.compressed_text());
    if (!text) return std::unexpected(std::move(text.error()));
    return cast_plain(ElementProperty(std::move(*text)), target);
  }
  return cast_plain(value, target);
}

}  // namespace marrowvine::value
