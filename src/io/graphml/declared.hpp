// Declared properties: GraphML types only booleans, numbers and texts, so where the target's
// schema declares a property a value is lifted to the declared type before it is stored.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "error/io_error.hpp"
#include "graph/traversal_graph.hpp"
#include "value/property_map.hpp"

namespace marrowvine::io {

std::expected<void, error::IOError> gml_lift_declared(const graph::TraversalGraph& graph, bool vertex,
                                                      std::span<const std::string> labels, value::PropertyMap& props);

}  // namespace marrowvine::io
