// scalar::compare_scalars: the partial order of scalars of one kind used by min/max reducers.
#pragma once

#include <compare>
#include <optional>

#include "value/element_property.hpp"

namespace marrowvine::value::scalar {

// None for null, containers, references, mixed kinds and any NaN.
std::optional<std::weak_ordering> compare_scalars(const ElementProperty& a, const ElementProperty& b);

}  // namespace marrowvine::value::scalar
