// One property to write: the map form of property() and merge maps hand these over.
#pragma once

#include <optional>

#include "value/element_property.hpp"
#include "value/small_string.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::traversal::step_property_map {

struct PropertyEntry {
    value::ElementProperty value;
    value::SmallString key;
    std::optional<value::cardinality::Cardinality> cardinality;  // unset unless the script tagged the value
};

}  // namespace marrowvine::traversal::step_property_map
