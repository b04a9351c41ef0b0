// Before-images of removed elements. They name elements by id, never by handle:
// an element put back from an image gets a new handle. Labels are held as numbers of
// the graph's label table, which only grows while an undo log lives beside it (a graph's
// table and log are cleared and moved together), so a number keeps its text.
#pragma once

#include <cstdint>
#include <optional>

#include "graph/id_text.hpp"
#include "graph/label_numbers.hpp"
#include "graph/label_table.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph {

struct VertexImage {
  IdText id;
  LabelNumbers labels;  // primary label first
  value::PropertyMap properties;
};

struct EdgeImage {
  IdText id;
  std::uint32_t label = kNoLabel;
  std::optional<value::PropertyMap> properties;  // absent when the edge had no property map
  IdText source;                                 // id of the source vertex
  IdText target;                                 // id of the target vertex
};

}  // namespace marrowvine::graph
