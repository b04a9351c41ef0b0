// ElementProperty casts to a declared scalar type (null, boolean, int64, float64, string, uuid)
// and the cast failure built for a refused conversion.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "error/traverser_error.hpp"
#include "value/element_property.hpp"
#include "value/value_type.hpp"

namespace marrowvine::value {

std::expected<ElementProperty, error::BoxedTraverserError> cast_property(const ElementProperty& value,
                                                                        const ValueType& target);
error::BoxedTraverserError cast_failure(const ElementProperty& value, const ValueType& target);

// Decimal integer text: optional sign, ASCII digits only, within int64.
std::optional<std::int64_t> parse_decimal_int(std::string_view text) noexcept;
// The decimal float grammar (sign, digits with optional fraction and exponent,
// or inf / infinity / nan in any case); nearest float, overflow to infinity.
std::optional<double> parse_decimal_float(std::string_view text) noexcept;

}  // namespace marrowvine::value
