// A query's execution options as set with g.with(...): key to property value.
#pragma once

#include <string>

#include <absl/container/flat_hash_map.h>

#include "graph/text_hash.hpp"
#include "value/element_property.hpp"

namespace marrowvine::traversal {

using OptionMap = absl::flat_hash_map<std::string, value::ElementProperty, graph::TextHash, graph::TextEq>;

}  // namespace marrowvine::traversal
