#pragma once
// Operator: the two-operand reducing operator of fold(), sack(), with_sack() and
// with_side_effect() (Operator.sum, Operator.addAll, ...).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/value_error.hpp"
#include "value/element_property.hpp"

namespace marrowvine::value::operator_ {

enum class Operator : std::uint8_t { sum, minus, mult, div, max, min, assign, and_, or_, addAll, sumLong };

inline constexpr std::string_view TYPE_NAME = "marrowvine::value::operator::Operator";

// The member name: "sum" ... "sumLong" (also for and/or: "and", "or").
std::string_view display(Operator op);
// "Operator.sum".
std::string token_literal(Operator op);

// Combines the running value (left) with one more value (right); both are consumed.
std::expected<ElementProperty, error::ValueError> apply_owned(Operator op, ElementProperty left,
                                                              ElementProperty right);
// `op` of two integers where apply_owned gives an integer by arithmetic: sum, sumLong, minus,
// mult and div with no overflow and no division by zero. None otherwise (another operator, or a
// failure): apply_owned answers then, its failures included.
std::optional<std::int64_t> integer_result(Operator op, std::int64_t x, std::int64_t y) noexcept;
// `op` (sum, minus, mult or div) of two numbers at least one of which is a float, each taken as
// a double: the float apply_owned gives, a negative zero made positive.
double float_result(Operator op, double x, double y) noexcept;
// The sum, minus, mult and div part of apply_owned.
std::expected<ElementProperty, error::ValueError> arithmetic(Operator op, ElementProperty left, ElementProperty right);
error::ValueError fail(Operator op, error::OperatorFailure failure, const ElementProperty& left,
                       const ElementProperty& right);
// Builds the failure under a caller-given operator name (such as "normSack").
error::ValueError fail_named(std::string_view name, error::OperatorFailure failure, const ElementProperty& left,
                             const ElementProperty& right);

// "5 (int64)", "\"abc\" (string)": the literal cut to 48 characters, then the type word.
std::string describe(const ElementProperty& value);
// A map operand as a value map (string keys from a property map); anything else empty.
ValueMap into_value_map(ElementProperty value);

}  // namespace marrowvine::value::operator_

namespace marrowvine::value {
using operator_::Operator;
}
