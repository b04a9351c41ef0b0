// ElementProperty::from(schema): the document value of a graph schema, as the schema's own
// `to_value` writes it.
#pragma once

#include "value/element_property.hpp"

namespace marrowvine::value {

template <class Schema>
  requires SchemaWithDocument<Schema>
ElementProperty ElementProperty::from(const Schema& schema) {
  return schema.to_value();
}

}  // namespace marrowvine::value
