// Before-images of removed elements. They name elements by id, never by handle:
// an element put back from an image gets a new handle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "value/property_map.hpp"

namespace marrowvine::graph {

struct VertexImage {
  std::string id;
  std::vector<std::string> labels;
  value::PropertyMap properties;
};

struct EdgeImage {
  std::string id;
  std::optional<std::string> label;
  std::optional<value::PropertyMap> properties;  // absent when the edge had no property map
  std::string source;                            // id of the source vertex
  std::string target;                            // id of the target vertex
};

}  // namespace marrowvine::graph
