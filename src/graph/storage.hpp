// The storage interface in its read-only form, and the free id and label
// functions shared by the three graph handle forms (owned graph, exclusive
// reference, shared reference).
//
// The owned graph and the exclusive reference are TraversalGraph itself; the
// shared reference is SharedGraphRef, which answers every lookup and refuses
// every write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

namespace storage {

// "Cannot mutate immutable graph reference"
GraphError immutable_reference();
GraphError element_removed(GraphNodeType kind);

}  // namespace storage

class SharedGraphRef {
 public:
  explicit SharedGraphRef(const TraversalGraph& graph) : graph_(&graph) {}
  const TraversalGraph& graph() const noexcept { return *graph_; }

  std::optional<std::string_view> vertex_id(VertexHandle h) const { return graph_->vertex_id(h); }
  std::optional<std::string_view> edge_id(EdgeHandle h) const { return graph_->edge_id(h); }
  std::optional<std::string_view> edge_label(EdgeHandle h) const { return graph_->edge_label(h); }
  LabelMembers<VertexHandle> vertices_by_label(std::string_view l) const { return graph_->vertices_by_label(l); }
  LabelMembers<EdgeHandle> edges_by_label(std::string_view l) const { return graph_->edges_by_label(l); }
  ExecutionPolicy execution_policy() const { return graph_->execution_policy(); }
  std::optional<schema::GraphSchema> get_schema() const { return graph_->get_schema(); }

  // Every write is refused before any check runs.
  GraphResult<VertexHandle> add_vertex(std::optional<std::string_view>, std::vector<std::string>, PropertyMap) const {
    return std::unexpected(storage::immutable_reference());
  }
  GraphResult<EdgeHandle> add_edge(std::optional<std::string_view>, std::optional<std::string>, VertexHandle,
                                   VertexHandle, PropertyMap) const {
    return std::unexpected(storage::immutable_reference());
  }
  GraphResult<void> drop_edge(EdgeHandle) const { return std::unexpected(storage::immutable_reference()); }
  GraphResult<void> drop_vertex(VertexHandle) const { return std::unexpected(storage::immutable_reference()); }
  GraphResult<void> set_vertex_property(VertexHandle, std::string, ElementProperty) const {
    return std::unexpected(storage::immutable_reference());
  }
  GraphResult<void> set_edge_property(EdgeHandle, std::string, ElementProperty) const {
    return std::unexpected(storage::immutable_reference());
  }
  GraphResult<void> drop_vertex_property(VertexHandle, std::string_view) const {
    return std::unexpected(storage::immutable_reference());
  }
  GraphResult<void> drop_edge_property(EdgeHandle, std::string_view) const {
    return std::unexpected(storage::immutable_reference());
  }
  // Path writes report a malformed path, or one that cannot be written below the current value,
  // before refusing; path removals succeed when there is nothing to remove.
  GraphResult<void> set_vertex_property_path(VertexHandle vertex, const TraversalGraph::JsonPath& path,
                                             ElementProperty value) const;
  GraphResult<void> set_edge_property_path(EdgeHandle edge, const TraversalGraph::JsonPath& path,
                                           ElementProperty value) const;
  GraphResult<void> remove_vertex_property_path(VertexHandle vertex, const TraversalGraph::JsonPath& path) const;
  GraphResult<void> remove_edge_property_path(EdgeHandle edge, const TraversalGraph::JsonPath& path) const;
  GraphResult<bool> add_vertex_label(VertexHandle, std::string) const {
    return std::unexpected(storage::immutable_reference());
  }
  GraphResult<bool> remove_vertex_label(VertexHandle, std::string_view) const {
    return std::unexpected(storage::immutable_reference());
  }
  GraphResult<bool> set_edge_label(EdgeHandle, std::string) const {
    return std::unexpected(storage::immutable_reference());
  }

 private:
  const TraversalGraph* graph_;
};

namespace storage {

// The id of a live vertex (edge); ElementRemoved for a stale handle.
GraphResult<std::string_view> stored_vertex_id(const TraversalGraph& graph, VertexHandle vertex);
GraphResult<std::string_view> stored_edge_id(const TraversalGraph& graph, EdgeHandle edge);
// The id, or none for a stale handle (an element removed earlier simply does not match).
std::optional<std::string_view> filter_vertex_id(const TraversalGraph& graph, VertexHandle vertex);
std::optional<std::string_view> filter_edge_id(const TraversalGraph& graph, EdgeHandle edge);
// The vertex's first label (none when it has no labels); ElementRemoved for a stale handle.
GraphResult<std::optional<std::string_view>> stored_vertex_label(const TraversalGraph& graph, VertexHandle vertex);

inline GraphResult<std::string_view> stored_vertex_id(const SharedGraphRef& g, VertexHandle v) {
  return stored_vertex_id(g.graph(), v);
}
inline GraphResult<std::string_view> stored_edge_id(const SharedGraphRef& g, EdgeHandle e) {
  return stored_edge_id(g.graph(), e);
}
inline std::optional<std::string_view> filter_vertex_id(const SharedGraphRef& g, VertexHandle v) {
  return filter_vertex_id(g.graph(), v);
}
inline std::optional<std::string_view> filter_edge_id(const SharedGraphRef& g, EdgeHandle e) {
  return filter_edge_id(g.graph(), e);
}
inline GraphResult<std::optional<std::string_view>> stored_vertex_label(const SharedGraphRef& g, VertexHandle v) {
  return stored_vertex_label(g.graph(), v);
}

}  // namespace storage

}  // namespace marrowvine::graph
