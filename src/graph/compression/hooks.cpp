// Compression of stored property values. No rule can be defined yet, so every
// value is already in the form its (absent) rules require.
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

void TraversalGraph::compression_prepare_vertex(const std::vector<std::string>&, PropertyMap&) const {}
void TraversalGraph::compression_prepare_edge(const std::optional<std::string>&, PropertyMap&) const {}
void TraversalGraph::compression_normalize_vertex_forced(VertexHandle) {}
void TraversalGraph::compression_normalize_edge_forced(EdgeHandle) {}
void TraversalGraph::compression_normalize_vertex_key(VertexHandle, std::string_view) {}
void TraversalGraph::compression_normalize_edge_key(EdgeHandle, std::string_view) {}

}  // namespace marrowvine::graph
