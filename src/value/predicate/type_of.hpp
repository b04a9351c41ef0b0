#pragma once
// The schema value type of a property value, as the typeOf predicate tests it.

#include <optional>

#include "value/element_property.hpp"
#include "value/value_type.hpp"

namespace marrowvine::value::predicate {

// null, boolean, int64/float64, string (also compressed), uuid, object for maps
// whose values all have a type, array over the item types; none for element
// references and containers holding one.
std::optional<ValueType> type_of(const ElementProperty& value);

}  // namespace marrowvine::value::predicate
