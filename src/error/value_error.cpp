/*
 * Puts value errors into words: each message() visits the held alternative and fills a template
 * from the shared texts with that alternative's fields. diagnostic_body() combines the message
 * with the entries of details(), which come from the two kinds that carry a value and an origin.
 * The kind-name functions are plain lookups that return views of string literals, so their results
 * do not depend on the argument's lifetime; the help builders use them to pick a type token, a
 * conversion step and a note. The wording functions are const and can be called in any order.
 */
#include "error/value_error.hpp"

#include <fmt/format.h>

#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {

// Goes by the first letter alone: "array" and "object" give "an", "string" gives "a". Only
// lower-case vowels count, and an empty text gets "a" without its first character being read.
std::string_view article_for(std::string_view found) {
  if (!found.empty()) {
    char c = found[0];
    if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') return "an";
  }
  return "a";
}
}  // namespace

// Overloaded needs a lambda for each alternative of Kind, so a new alternative does not compile
// until it has wording here. The lambdas must also share one return type, which is why the fixed
// texts are wrapped in std::string.
std::string PathWriteFault::message() const {
  using text::fill;
  namespace t = texts;
  return std::visit(
      Overloaded{
          [](const FirstSegmentNotName&) { return std::string(t::kMsgPathWriteFaultFirstSegmentNotName); },
          [](const KeyOnNonObject& f) {
            return fill(t::kMsgPathWriteFaultKeyOnNonObject,
                        {{"at", f.at}, {"article", article_for(f.found)}, {"found", f.found}});
          },
          [](const IndexOnNonArray& f) {
            return fill(t::kMsgPathWriteFaultIndexOnNonArray,
                        {{"at", f.at}, {"article", article_for(f.found)}, {"found", f.found}});
          },
          [](const IndexOutOfRange& f) {
            // The signed index is printed as stored: a write at -4 into an array of 3 reports
            // index "-4" and len "3", not a position counted from the end.
            std::string index = std::to_string(f.index);
            std::string len = std::to_string(f.len);
            return fill(t::kMsgPathWriteFaultIndexOutOfRange, {{"index", index}, {"at", f.at}, {"len", len}});
          },
          [](const MissingArray& f) { return fill(t::kMsgPathWriteFaultMissingArray, {{"at", f.at}}); },
          [](const CardinalityWithPath&) { return std::string(t::kMsgPathWriteFaultCardinalityWithPath); },
      },
      kind);
}

// Some fields stay out of the message: value and origin go to details(), while the reason of
// UnsupportedCastTarget and the fix of NumericIdComparison are used by help().
std::string ValueError::message() const {
  using text::fill;
  namespace t = texts;
  return std::visit(
      Overloaded{
          [](const CastException& e) {
            return fill(t::kMsgValueCastException, {{"expected", e.expected}, {"actual", e.actual}});
          },
          [](const IncomparableValues& e) {
            return fill(t::kMsgValueIncomparableValues,
                        {{"step", e.step}, {"actual", e.actual}, {"expected", e.expected}});
          },
          [](const PropertyNotFound& e) {
            return fill(t::kMsgValuePropertyNotFound, {{"key", e.key}, {"element_type", e.element_type}});
          },
          [](const UndeclaredLabel& e) { return fill(t::kMsgValueUndeclaredLabel, {{"label", e.label}}); },
          [](const InvalidTypeOperation& e) {
            return fill(t::kMsgValueInvalidTypeOperation, {{"op", e.op}, {"type_a", e.type_a}, {"type_b", e.type_b}});
          },
          [](const PathNotDefined&) { return std::string(t::kMsgValuePathNotDefined); },
          [](const InvalidNumber& e) { return fill(t::kMsgValueInvalidNumber, {{"reason", e.reason}}); },
          [](const UnsupportedCastTarget& e) { return fill(t::kMsgValueUnsupportedCastTarget, {{"target", e.target}}); },
          [](const LocalElementType& e) {
            std::string index = std::to_string(e.index);
            return fill(t::kMsgValueLocalElementType,
                        {{"step", e.step}, {"accepts", e.accepts}, {"index", index}, {"actual", e.actual}});
          },
          [](const LabelStepElementKind& e) {
            return fill(t::kMsgValueLabelStepElementKind,
                        {{"step", e.step}, {"expected", e.expected}, {"actual", e.actual}});
          },
          [](const ListFunctionInput& e) {
            return fill(t::kMsgValueListFunctionInput,
                        {{"step", e.step}, {"expected", e.expected}, {"operand", e.operand}, {"actual", e.actual}});
          },
          [](const StringFunctionInput& e) {
            return fill(t::kMsgValueListFunctionInput,
                        {{"step", e.step}, {"expected", e.expected}, {"operand", e.operand}, {"actual", e.actual}});
          },
          [](const SampleWeight& e) { return fill(t::kMsgValueSampleWeight, {{"actual", e.actual}}); },
          [](const InvalidJsonPath& e) {
            return fill(t::kMsgValueInvalidJsonPath, {{"path", e.path}, {"reason", e.reason}});
          },
          [](const InvalidGlobPattern& e) {
            std::string position = std::to_string(e.position);
            return fill(t::kMsgValueInvalidGlobPattern,
                        {{"pattern", e.pattern}, {"position", position}, {"reason", e.reason}});
          },
          [](const InvalidRegex& e) {
            return fill(t::kMsgValueInvalidRegex, {{"pattern", e.pattern}, {"reason", e.reason}});
          },
          [](const NumericIdComparison& e) { return fill(t::kMsgValueNumericIdComparison, {{"step", e.step}}); },
          [](const OperatorFailed& e) {
            // The inner variant says why the operator failed, but the operator name and both
            // operands sit in the outer e, hence the capture by reference. IncompatibleOperands is
            // the one reason with a field of its own.
            return std::visit(
                Overloaded{
                    [&](const OperatorFailure::Overflow&) {
                      return fill(t::kMsgOperatorOverflow,
                                  {{"operator", e.operator_}, {"left", e.left}, {"right", e.right}});
                    },
                    [&](const OperatorFailure::DivisionByZero&) {
                      return fill(t::kMsgOperatorDivisionByZero,
                                  {{"operator", e.operator_}, {"left", e.left}, {"right", e.right}});
                    },
                    [&](const OperatorFailure::IncompatibleOperands& k) {
                      return fill(t::kMsgOperatorIncompatible, {{"operator", e.operator_},
                                                                {"left", e.left},
                                                                {"right", e.right},
                                                                {"expected", k.expected}});
                    },
                },
                e.kind.kind);
          },
      },
      kind_);
}

// The error holds one alternative at a time, so at most one of the two lookups below adds entries;
// other kinds give an empty vector.
std::vector<DetailEntry> ValueError::details() const {
  std::vector<DetailEntry> out;
  auto add = [&](const std::optional<std::string>& value, const std::optional<Box<ValueOrigin>>& origin) {
    // The value comes before the origin, and each is left out on its own when unset. A value that
    // is set but empty still makes an entry.
    if (value) out.push_back({"value", *value});
    if (origin) out.push_back({"origin", (*origin)->display()});
  };
  if (const auto* e = as<CastException>()) add(e->value, e->origin);
  if (const auto* e = as<IncomparableValues>()) add(e->value, e->origin);
  return out;
}

// help() is not called here, so the advice has to be fetched separately.
std::string ValueError::diagnostic_body() const { return default_diagnostic_body(message(), details(), std::nullopt); }

// Covers fewer names than the kinds in use: "number" and "array<int64>" have no token, and callers
// then leave out the filter hint.
std::optional<std::string_view> gtype_token(std::string_view kind_name) {
  if (kind_name == "null") return "NULL";
  if (kind_name == "uuid") return "UUID";
  if (kind_name == "int64") return "LONG";
  if (kind_name == "string") return "STRING";
  if (kind_name == "float64") return "DOUBLE";
  if (kind_name == "boolean") return "BOOLEAN";
  return std::nullopt;
}

// "number" shares the LONG step with "int64", although gtype_token knows no "number". The reverse
// holds for "null": it has a token but no step, since nothing is converted to it.
std::optional<std::string_view> coercion_step(std::string_view kind_name) {
  if (kind_name == "uuid") return "cast(GType.UUID)";
  if (kind_name == "int64" || kind_name == "number") return "as_number(GType.LONG)";
  if (kind_name == "string") return "as_string()";
  if (kind_name == "boolean") return "as_bool()";
  if (kind_name == "float64") return "as_number(GType.DOUBLE)";
  return std::nullopt;
}

// Kinds with a note are a subset of those with a step, so callers look up the step first. The
// texts state the conversions' own rules and must change with them; truncation toward zero, for
// instance, means -2.7 becomes -2, not -3.
std::optional<std::string_view> coercion_note(std::string_view kind_name) {
  if (kind_name == "int64" || kind_name == "number") return "as_number(GType.LONG) truncates a float toward zero.";
  if (kind_name == "boolean") {
    return "as_bool() turns 0 (and NaN) into false, any other number into true, and the texts true/false in any "
           "letter case; any other text is an error.";
  }
  return std::nullopt;
}

// Compares whole pieces between " or ", not substrings. "vertexProperty or edgeProperty" splits at
// 14 into "vertexProperty" and, from 18 on, "edgeProperty"; neither equals "vertex" or "edge", so
// the result is false. An empty text is one empty piece and also gives false.
bool expects_an_element(std::string_view expected) {
  constexpr std::string_view sep = " or ";
  std::size_t start = 0;
  while (true) {
    std::size_t at = expected.find(sep, start);
    std::string_view piece = expected.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (piece == "vertex" || piece == "edge") return true;
    // Checked after the comparison, so the last piece, or a text without a separator, is still
    // tested before giving up.
    if (at == std::string_view::npos) return false;
    start = at + sep.size();
  }
}

// Compares more than the message shows: two cast errors with the same expected and actual kinds
// differ if their values differ.
bool ValueError::operator==(const ValueError&) const = default;

// The moves below are declared noexcept, so a throwing move of an alternative would end in
// std::terminate. This stops the build instead when a new alternative has such a move.
static_assert(std::is_nothrow_move_constructible_v<ValueError::Kind> &&
              std::is_nothrow_move_assignable_v<ValueError::Kind>);
ValueError::ValueError(const ValueError&) = default;
ValueError& ValueError::operator=(const ValueError&) = default;
ValueError::ValueError(ValueError&&) noexcept = default;
ValueError& ValueError::operator=(ValueError&&) noexcept = default;
ValueError::~ValueError() = default;

}  // namespace marrowvine::error
