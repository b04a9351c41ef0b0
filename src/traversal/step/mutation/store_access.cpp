/*
 * Chooses the store once, when the accessor is made, and then sends each mutation to it. With a
 * writable store every operation is forwarded, and its result is returned as it stands. Without
 * one, adding elements, setting whole properties and changing labels are refused at once, while
 * nested property writes and all property removals are first handed to the shared form, whose
 * answer is returned. With neither pointer set, every mutation ends in the same
 * immutable-reference error.
 */
#include "traversal/step/mutation/store_access.hpp"

#include "graph/traversal_graph.hpp"

namespace marrowvine::traversal::step::mutation {

// At most one of the two pointers is set, since the shared store is asked for only when no
// writable one exists. Both are borrowed, so the accessor must not outlive the run's graph.
StoreAccess::StoreAccess(TraverserContext& ctx) {
    writable_ = ctx.graph.mutable_store();
    if (!writable_) shared_ = ctx.graph.store();
}

namespace {
// Returned as a bare unexpected value, so the same refusal converts to results holding a handle, a
// bool or nothing.
std::unexpected<graph::GraphError> refused() { return std::unexpected(graph::storage::immutable_reference()); }
}  // namespace

graph::GraphResult<VertexHandle> StoreAccess::add_vertex(std::optional<std::string_view> id,
                                                         std::vector<std::string> labels,
                                                         value::PropertyMap properties) const {
    // The check comes before the moves, and the pointer is null in a shared run, so it must
    // precede any use of it.
    if (!writable_) return refused();
    return writable_->add_vertex(id, std::move(labels), std::move(properties));
}

graph::GraphResult<EdgeHandle> StoreAccess::add_edge(std::optional<std::string_view> id,
                                                     const std::optional<std::string>& label, VertexHandle from,
                                                     VertexHandle to, value::PropertyMap properties) const {
    if (!writable_) return refused();
    return writable_->add_edge(id, label, from, to, std::move(properties));
}

graph::GraphResult<void> StoreAccess::set_vertex_property(VertexHandle v, std::string key,
                                                          value::ElementProperty value) const {
    // The shared store is not consulted here, so the refusal is the same whatever the vertex, key
    // or value; the path form below can report a different error.
    if (!writable_) return refused();
    return writable_->set_vertex_property(v, std::move(key), std::move(value));
}

graph::GraphResult<void> StoreAccess::set_edge_property(EdgeHandle e, std::string key,
                                                        value::ElementProperty value) const {
    if (!writable_) return refused();
    return writable_->set_edge_property(e, std::move(key), std::move(value));
}

graph::GraphResult<void> StoreAccess::set_vertex_property_path(VertexHandle v, const value::json_path::JsonPath& path,
                                                               value::ElementProperty value) const {
    // Each branch returns, so the value is moved at most once.
    if (writable_) return writable_->set_vertex_property_path(v, path, std::move(value));
    // The shared form works the nested write out first, so a bad path reports its own fault.
    if (shared_) return graph::SharedGraphRef(*shared_).set_vertex_property_path(v, path, std::move(value));
    return refused();
}

graph::GraphResult<void> StoreAccess::set_edge_property_path(EdgeHandle e, const value::json_path::JsonPath& path,
                                                             value::ElementProperty value) const {
    if (writable_) return writable_->set_edge_property_path(e, path, std::move(value));
    // Same order as for a vertex: the writable store first, then the shared form, and the plain
    // refusal only when neither is there.
    if (shared_) return graph::SharedGraphRef(*shared_).set_edge_property_path(e, path, std::move(value));
    return refused();
}

graph::GraphResult<void> StoreAccess::drop_vertex_property(VertexHandle v, std::string_view key) const {
    if (writable_) return writable_->drop_vertex_property(v, key);
    // The shared form gives the answer here, so a caller must not assume that a drop in a shared
    // run ends in the error refused() makes.
    if (shared_) return graph::SharedGraphRef(*shared_).drop_vertex_property(v, key);
    return refused();
}

graph::GraphResult<void> StoreAccess::drop_edge_property(EdgeHandle e, std::string_view key) const {
    if (writable_) return writable_->drop_edge_property(e, key);
    if (shared_) return graph::SharedGraphRef(*shared_).drop_edge_property(e, key);
    return refused();
}

graph::GraphResult<void> StoreAccess::remove_vertex_property_path(VertexHandle v,
                                                                  const value::json_path::JsonPath& path) const {
    if (writable_) return writable_->remove_vertex_property_path(v, path);
    // The shared form refuses only a removal that would change something.
    if (shared_) return graph::SharedGraphRef(*shared_).remove_vertex_property_path(v, path);
    return refused();
}

graph::GraphResult<void> StoreAccess::remove_edge_property_path(EdgeHandle e,
                                                                const value::json_path::JsonPath& path) const {
    if (writable_) return writable_->remove_edge_property_path(e, path);
    // The wrapper is built for this one call around the borrowed store and keeps nothing between
    // calls.
    if (shared_) return graph::SharedGraphRef(*shared_).remove_edge_property_path(e, path);
    return refused();
}

graph::GraphResult<bool> StoreAccess::add_vertex_label(VertexHandle v, std::string label) const {
    // The bool is the store's own answer, passed on unchanged. In a shared run the refusal does
    // not depend on the label: even adding one the vertex already has is refused.
    if (writable_) return writable_->add_vertex_label(v, std::move(label));
    return refused();
}

graph::GraphResult<bool> StoreAccess::remove_vertex_label(VertexHandle v, std::string_view label) const {
    // Unlike property removal, label removal has no shared branch, so without a writable store it
    // is refused whether or not the label is present.
    if (writable_) return writable_->remove_vertex_label(v, label);
    return refused();
}

graph::GraphResult<bool> StoreAccess::set_edge_label(EdgeHandle e, std::string label) const {
    if (writable_) return writable_->set_edge_label(e, std::move(label));
    return refused();
}

}  // namespace marrowvine::traversal::step::mutation
