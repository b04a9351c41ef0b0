// How the mutating steps reach the graph store: every write goes through the
// store's checked operations (labels, schema, compression, undo), and a run
// over a shared, read-only reference is refused by the store's shared form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graph/storage.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/failure.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step::mutation {

using graph::EdgeHandle;
using graph::VertexHandle;

// The run's store, writable or through a shared reference; neither when the
// run reads some other kind of graph (which refuses every write as well).
class StoreAccess {
 public:
    explicit StoreAccess(TraverserContext& ctx);

    graph::GraphResult<VertexHandle> add_vertex(std::optional<std::string_view> id, std::vector<std::string> labels,
                                                value::PropertyMap properties) const;
    graph::GraphResult<EdgeHandle> add_edge(std::optional<std::string_view> id,
                                            const std::optional<std::string>& label, VertexHandle from,
                                            VertexHandle to, value::PropertyMap properties) const;
    graph::GraphResult<void> set_vertex_property(VertexHandle v, std::string key, value::ElementProperty value) const;
    graph::GraphResult<void> set_edge_property(EdgeHandle e, std::string key, value::ElementProperty value) const;
    graph::GraphResult<void> set_vertex_property_path(VertexHandle v, const value::json_path::JsonPath& path,
                                                      value::ElementProperty value) const;
    graph::GraphResult<void> set_edge_property_path(EdgeHandle e, const value::json_path::JsonPath& path,
                                                    value::ElementProperty value) const;
    graph::GraphResult<void> drop_vertex_property(VertexHandle v, std::string_view key) const;
    graph::GraphResult<void> drop_edge_property(EdgeHandle e, std::string_view key) const;
    graph::GraphResult<void> remove_vertex_property_path(VertexHandle v, const value::json_path::JsonPath& path) const;
    graph::GraphResult<void> remove_edge_property_path(EdgeHandle e, const value::json_path::JsonPath& path) const;
    graph::GraphResult<bool> add_vertex_label(VertexHandle v, std::string label) const;
    graph::GraphResult<bool> remove_vertex_label(VertexHandle v, std::string_view label) const;
    graph::GraphResult<bool> set_edge_label(EdgeHandle e, std::string label) const;

    // The store for lookups, writable or shared; null for any other kind of graph.
    const graph::TraversalGraph* graph() const { return writable_ ? writable_ : shared_; }

 private:
    graph::TraversalGraph* writable_ = nullptr;
    const graph::TraversalGraph* shared_ = nullptr;
};


}  // namespace marrowvine::traversal::step::mutation
