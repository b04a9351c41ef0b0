// Label writes of the storage interface and the closed-schema re-check of a
// vertex's incident edges.
#include "graph/storage.hpp"
#include "graph/write_checks.hpp"

namespace marrowvine::graph {

using schema::SchemaValidator;

// Checks a vertex's new label list against the schema and its edges, then
// installs it with its statistics and undo entry; the caller updates the index.
GraphResult<void> TraversalGraph::replace_vertex_labels(VertexHandle vertex, std::vector<std::string> old_labels,
                                                        const std::vector<std::string>& proposed) {
  // The guard is released at the end of this block, before check_incident_topology takes the same
  // lock for itself.
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    auto ok = SchemaValidator::check_vertex(schema_->schema, proposed, vertex_properties_at(vertex.index));
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  // Last check before the first change. The slot still holds the old labels here, so the proposed
  // list is passed in and read in their place.
  if (auto ok = check_incident_topology(vertex, proposed); !ok) return std::unexpected(std::move(ok.error()));

  set_vertex_labels(vertex.index, proposed);
  // Needs both lists, so it runs before old_labels is moved into the undo entry.
  statistics_.vertex_relabeled(old_labels, proposed);
  if (undo_log_.unit_open()) {
    undo_log_.record(undo::VertexLabels{std::string(vertex_id_at(vertex.index)), std::move(old_labels)});
  }
  return {};
}

// Returns false when the vertex already has the label. A new label goes to the end of the list, so
// on a vertex labelled A, adding B gives A, B and the primary label stays A; on a vertex with no
// labels the new one becomes the primary.
GraphResult<bool> TraversalGraph::add_vertex_label(VertexHandle vertex, std::string label) {
  if (auto ok = write_checks::check_label(label); !ok) return std::unexpected(std::move(ok.error()));
  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  if (vertex_labels_at(vertex.index).contains(label)) return false;
  std::vector<std::string> old_labels = labels_of(vertex.index);
  std::vector<std::string> proposed = old_labels;
  proposed.push_back(label);
  if (auto ok = replace_vertex_labels(vertex, std::move(old_labels), proposed); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Only after replace_vertex_labels has succeeded, since that call can still refuse and leaves
  // the index to its caller.
  index_.insert_node_label(label, vertex);
  compression_normalize_vertex_forced(vertex);
  return true;
}

// Returns false when the label is not there. The remaining labels keep their order, so taking A
// from A, B, C leaves B, C and makes B the primary label; taking the last one proposes an empty
// list, which goes through the same checks.
GraphResult<bool> TraversalGraph::remove_vertex_label(VertexHandle vertex, std::string_view label) {
  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  if (!vertex_labels_at(vertex.index).contains(label)) return false;
  std::vector<std::string> old_labels = labels_of(vertex.index);
  std::vector<std::string> proposed;
  proposed.reserve(old_labels.size());
  for (const auto& l : old_labels)
    if (l != label) proposed.push_back(l);
  if (auto ok = replace_vertex_labels(vertex, std::move(old_labels), proposed); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  index_.remove_node_label(label, vertex);
  compression_normalize_vertex_forced(vertex);
  return true;
}

// Replaces the edge's one label; false means it already had this text. An edge without a label
// passes the comparison and gets its first one.
GraphResult<bool> TraversalGraph::set_edge_label(EdgeHandle edge, std::string label) {
  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  const std::optional<std::string_view> old_label = edge_label_at(edge.index);
  if (old_label && *old_label == label) return false;
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    const schema::SchemaMode mode = schema_->schema.mode();
    if (mode != schema::SchemaMode::None) {
      auto decl = SchemaValidator::edge_declarations(schema_->schema, label);
      if (!decl) return std::unexpected(std::move(decl.error()));
      // A null declaration that came without an error skips both the endpoint and the property
      // check.
      if (*decl != nullptr) {
        auto ok = SchemaValidator::check_topology(schema_->schema, &label, labels_of(slots_.source(edge.index)),
                                                  labels_of(slots_.target(edge.index)));
        if (!ok) return std::unexpected(std::move(ok.error()));
        static const PropertyMap empty;
        const PropertyMap* props = edge_properties_at(edge.index);
        ok = SchemaValidator::check_properties(**decl, label, schema::ElementKind::Edge, props ? *props : empty, mode);
        if (!ok) return std::unexpected(std::move(ok.error()));
      }
    }
  }

  // An owned copy taken before the slot is written: the statistics, the undo entry and the index
  // still need the old text afterwards, and old_label is only a view.
  std::optional<std::string> previous;
  if (old_label) previous = std::string(*old_label);
  set_edge_label_raw(edge.index, label);
  forget_edge_label_hint();
  if (previous) statistics::decrement(statistics_.edge_labels, *previous);
  statistics::increment(statistics_.edge_labels, label);
  if (undo_log_.unit_open()) {
    undo_log_.record(undo::EdgeLabel{std::string(edge_id_at(edge.index)), previous});
  }
  if (previous) index_.remove_edge_label(*previous, edge);
  index_.insert_edge_label(label, edge);
  compression_normalize_edge_forced(edge);
  return true;
}

// Tests the proposed labels against the edges in both directions, and only in a closed schema; the
// first edge that does not fit ends the walk with its error.
GraphResult<void> TraversalGraph::check_incident_topology(VertexHandle vertex,
                                                          const std::vector<std::string>& proposed) const {
  if (schema_is_none()) return {};
  base::SharedGuard guard(schema_->lock);
  if (schema_->schema.mode() != schema::SchemaMode::Closed) return {};
  const std::uint32_t v = vertex.index;
  auto check = [&](const AdjEntry& e, bool outgoing) -> GraphResult<void> {
    const std::uint32_t src = outgoing ? v : e.other;
    const std::uint32_t tgt = outgoing ? e.other : v;
    // The vertex under change is read from proposed, its neighbours from their slots. On a
    // self-loop both ends are v, so both take the proposed list.
    const std::vector<std::string> src_labels = src == v ? proposed : labels_of(src);
    const std::vector<std::string> tgt_labels = tgt == v ? proposed : labels_of(tgt);
    std::optional<std::string> label;
    if (auto l = edge_label_at(e.edge)) label = std::string(*l);
    return SchemaValidator::check_topology(schema_->schema, label ? &*label : nullptr, src_labels, tgt_labels);
  };
  for (const AdjEntry& e : slots_.out_edges(v))
    if (auto ok = check(e, true); !ok) return ok;
  for (const AdjEntry& e : slots_.in_edges(v))
    if (auto ok = check(e, false); !ok) return ok;
  return {};
}

}  // namespace marrowvine::graph
