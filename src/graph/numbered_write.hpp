// Writes whose caller already holds the key's number, for the writers that keep key numbers
// from row to row (the row inserter), so each write skips the key's copy and its lookup.
#pragma once

#include <string_view>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

class StorageAccess {
 public:
  // set_vertex_property() of `key`, with `id` and `stored` as key_table::intern(key, stored)
  // gave them. The same checks, errors, write and undo entry.
  static GraphResult<void> set_vertex_property_numbered(TraversalGraph& graph, VertexHandle vertex,
                                                        const value::SmallString& key, value::KeyId id,
                                                        std::string_view stored, ElementProperty value);
};

}  // namespace marrowvine::graph
