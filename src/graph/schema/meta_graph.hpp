// A schema as a small graph of its own, so that scripts can traverse it: one
// vertex per vertex label, one edge per connection between declared labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "graph/schema/schema.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::graph::schema::meta_graph {

// "label_name", "description" (only when the root node has one), "schema".
value::PropertyMap label_properties(std::string_view label, const PropertySchema& root);

// The meta-graph: vertices with the label name as id and the label "schema_vertex";
// connections with an undeclared or "*" end make no edge.
TraversalGraph to_graph(const GraphSchema& schema);

// The schema narrowed to the named vertex labels; an edge label stays with the
// connections whose two ends are both named, and goes when none stays. Mode
// and meta are kept; names the schema lacks are ignored.
GraphSchema subgraph_labels(const GraphSchema& schema, const std::vector<std::string>& labels);

}  // namespace marrowvine::graph::schema::meta_graph
