/*
 * Copies chosen edges and the vertices they join from one graph to another, and builds a property
 * value that lists a graph's elements. copy_edges_into walks the edges in the given order and has
 * ensure_vertex supply both endpoints before it adds an edge. The two share a map from source to
 * target handles, so a vertex met again is answered without a search by id. The first error ends
 * the copy and is returned boxed; nothing here takes back what the target has already received.
 */
#include "graph/subgraph.hpp"

#include <fmt/format.h>

#include "graph/storage.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::graph::subgraph {

namespace {

BoxedTraverserError boxed(GraphError e) { return std::make_unique<error::TraverserError>(std::move(e)); }

}  // namespace

std::expected<VertexHandle, BoxedTraverserError> ensure_vertex(const TraversalGraph& source, TraversalGraph& target,
                                                               VertexMap& vertices, VertexHandle vertex) {
  if (auto it = vertices.find(vertex); it != vertices.end()) return it->second;
  if (!source.is_live(vertex)) return std::unexpected(boxed(storage::element_removed(GraphNodeType::Vertex)));
  const std::string_view id = source.vertex_id_at(vertex.index);
  VertexHandle copied;
  // The match is by id alone: a vertex the target already has keeps its own labels and properties,
  // and nothing is merged into it.
  if (auto existing = target.find_vertex(id)) {
    copied = *existing;
  } else {
    auto added = target.add_vertex(id, source.vertex_labels_at(vertex.index).to_vec(),
                                   value::logical_element(source.vertex_properties_at(vertex.index)));
    if (!added) return std::unexpected(boxed(std::move(added.error())));
    copied = *added;
  }
  vertices.emplace(vertex, copied);
  return copied;
}

std::expected<void, BoxedTraverserError> copy_edges_into(const TraversalGraph& source,
                                                         std::span<const EdgeHandle> edges, TraversalGraph& target) {
  VertexMap vertices;
  for (const EdgeHandle& edge : edges) {
    // Checked before the reads by slot index, which carry no generation: a stale handle could
    // otherwise name another edge now in that slot.
    if (!source.is_live(edge)) return std::unexpected(boxed(storage::element_removed(GraphNodeType::Edge)));
    const std::string_view id = source.edge_id_at(edge.index);
    // An edge listed twice is skipped here the second time, since the first pass put its id into
    // the target.
    if (target.find_edge(id)) continue;
    auto from = ensure_vertex(source, target, vertices, source.edge_source_at(edge.index));
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = ensure_vertex(source, target, vertices, source.edge_target_at(edge.index));
    if (!to) return std::unexpected(std::move(to.error()));
    std::optional<std::string> label;
    if (auto l = source.edge_label_at(edge.index)) label = std::string(*l);
    const PropertyMap* props = source.edge_properties_at(edge.index);
    auto added = target.add_edge(id, std::move(label), *from, *to,
                                 props != nullptr ? value::logical_element(*props) : PropertyMap{});
    if (!added) return std::unexpected(boxed(std::move(added.error())));
  }
  // Comes after the copying, so add_vertex and add_edge above ran without the source's schema. An
  // empty edge list still hands the schema over.
  if (!target.get_schema()) {
    if (auto schema = source.get_schema()) {
      if (auto ok = target.set_schema(std::move(*schema)); !ok) return std::unexpected(boxed(std::move(ok.error())));
    }
  }
  return {};
}

std::expected<ElementProperty, BoxedTraverserError> graph_listing(const TraversalGraph& graph,
                                                                  std::optional<std::uint64_t> limit) {
  // No limit becomes the largest count, and a limit of 0 gives two empty arrays. The cap holds per
  // array: with limit 2, five vertices and one edge list as two vertices and one edge.
  const std::uint64_t cap = limit.value_or(UINT64_MAX);
  value::PropertyArray vertices, edges;
  vertices.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, graph.vertex_count())));
  edges.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, graph.edge_count())));
  for (std::uint32_t v = 0; v < graph.vertex_slot_count() && vertices.size() < cap; ++v) {
    // Free slots do not count towards the cap: with slots 0 and 2 occupied, slot 1 free and limit
    // 2, both vertices are listed.
    if (!graph.vertex_slot_occupied(v)) continue;
    auto ref = value::TraverserValue::materialize_vertex(graph, graph.vertex_handle_at(v));
    if (!ref) return std::unexpected(std::move(ref.error()));
    vertices.push_back(std::move(*ref));
  }
  for (std::uint32_t e = 0; e < graph.edge_slot_count() && edges.size() < cap; ++e) {
    if (!graph.edge_slot_occupied(e)) continue;
    auto ref = value::TraverserValue::materialize_edge(graph, graph.edge_handle_at(e));
    if (!ref) return std::unexpected(std::move(ref.error()));
    edges.push_back(std::move(*ref));
  }
  PropertyMap listing;
  listing.insert(value::SmallString("vertices"), ElementProperty::array(std::move(vertices)));
  listing.insert(value::SmallString("edges"), ElementProperty::array(std::move(edges)));
  return ElementProperty::property_map(std::move(listing));
}

}  // namespace marrowvine::graph::subgraph
