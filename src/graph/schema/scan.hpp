// Scanning a whole graph against a proposed schema.
#pragma once

#include "graph/schema/operations.hpp"

namespace marrowvine::graph::schema_ops {

// Every live vertex, then every live edge, in slot order, checked against `proposed`.
schema::SchemaViolationReport scan(const TraversalGraph& graph, const schema::GraphSchema& proposed);

}  // namespace marrowvine::graph::schema_ops
