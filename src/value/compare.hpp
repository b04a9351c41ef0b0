// Ordering of property values: compare_element_property (total order across kinds), compare_text;
// scalar::compare_scalars (partial order of scalars) lives in value/scalar.hpp.
#pragma once

#include <compare>

#include "value/element_property.hpp"

namespace marrowvine::value {

// Total order: null < boolean < number < string (plain or compressed) < UUID < array
// < property map < value map < vertex reference < edge reference. Integers and
// floats compare by exact value (1 and 1.0 are equal here); NaN is above every number.
std::weak_ordering compare_element_property(const ElementProperty& a, const ElementProperty& b);

// Byte order of two texts, either of them plain or compressed; other kinds: equal.
std::weak_ordering compare_text(const ElementProperty& a, const ElementProperty& b);

// Place of a kind in the total order (0 null ... 9 edge reference).
int kind_place(PropertyKind kind) noexcept;

// Exact three-way comparison of two numbers under the total order.
std::weak_ordering compare_numbers(const Number& a, const Number& b) noexcept;

}  // namespace marrowvine::value
