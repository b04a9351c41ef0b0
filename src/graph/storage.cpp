// Element writes and lookups of the storage interface.
#include "graph/storage.hpp"

#include "graph/auto_ids.hpp"
#include "graph/edge_insert.hpp"
#include "graph/write_checks.hpp"

namespace marrowvine::graph {

namespace storage {

GraphError immutable_reference() {
  return GraphError(GraphError::InvalidElementState{"Cannot mutate immutable graph reference"});
}

GraphError element_removed(GraphNodeType kind) { return GraphError(GraphError::ElementRemoved{kind}); }

GraphResult<std::string_view> stored_vertex_id(const TraversalGraph& graph, VertexHandle vertex) {
  if (!graph.is_live(vertex)) return std::unexpected(element_removed(GraphNodeType::Vertex));
  return graph.vertex_id_at(vertex.index);
}

GraphResult<std::string_view> stored_edge_id(const TraversalGraph& graph, EdgeHandle edge) {
  if (!graph.is_live(edge)) return std::unexpected(element_removed(GraphNodeType::Edge));
  return graph.edge_id_at(edge.index);
}

std::optional<std::string_view> filter_vertex_id(const TraversalGraph& graph, VertexHandle vertex) {
  return graph.vertex_id(vertex);
}

std::optional<std::string_view> filter_edge_id(const TraversalGraph& graph, EdgeHandle edge) {
  return graph.edge_id(edge);
}

GraphResult<std::optional<std::string_view>> stored_vertex_label(const TraversalGraph& graph, VertexHandle vertex) {
  if (!graph.is_live(vertex)) return std::unexpected(element_removed(GraphNodeType::Vertex));
  return graph.vertex_labels_at(vertex.index).first();
}

}  // namespace storage

namespace {

// The read-only steps of a path write on the shared reference, then the refusal.
GraphResult<void> refuse_path_write(const PropertyMap* map, const TraversalGraph::JsonPath& path,
                                    ElementProperty value) {
  auto name = write_checks::path_property_name(path);
  if (!name) return std::unexpected(std::move(name.error()));
  const ElementProperty* current = map != nullptr ? map->get(*name) : nullptr;
  auto written = write_checks::write_path(current, path, std::move(value));
  if (!written) return std::unexpected(std::move(written.error()));
  return std::unexpected(storage::immutable_reference());
}

GraphResult<void> refuse_path_removal(bool live, GraphNodeType kind, const PropertyMap* map,
                                      const TraversalGraph::JsonPath& path) {
  if (write_checks::single_segment_name(path)) return std::unexpected(storage::immutable_reference());
  if (!live) return std::unexpected(storage::element_removed(kind));
  const ElementProperty* current =
      map != nullptr && path.size() > 0 && path[0].is_name() ? map->get(path[0].name.view()) : nullptr;
  if (!write_checks::remove_path(current, path)) return {};
  return std::unexpected(storage::immutable_reference());
}

}  // namespace

GraphResult<void> SharedGraphRef::set_vertex_property_path(VertexHandle vertex, const TraversalGraph::JsonPath& path,
                                                           ElementProperty value) const {
  return refuse_path_write(graph_->vertex_properties(vertex), path, std::move(value));
}

GraphResult<void> SharedGraphRef::set_edge_property_path(EdgeHandle edge, const TraversalGraph::JsonPath& path,
                                                         ElementProperty value) const {
  const PropertyMap* map = graph_->is_live(edge) ? graph_->edge_properties_at(edge.index) : nullptr;
  return refuse_path_write(map, path, std::move(value));
}

GraphResult<void> SharedGraphRef::remove_vertex_property_path(VertexHandle vertex,
                                                              const TraversalGraph::JsonPath& path) const {
  return refuse_path_removal(graph_->is_live(vertex), GraphNodeType::Vertex, graph_->vertex_properties(vertex), path);
}

GraphResult<void> SharedGraphRef::remove_edge_property_path(EdgeHandle edge,
                                                            const TraversalGraph::JsonPath& path) const {
  const bool live = graph_->is_live(edge);
  return refuse_path_removal(live, GraphNodeType::Edge, live ? graph_->edge_properties_at(edge.index) : nullptr, path);
}

TraversalGraph::NewVertexId TraversalGraph::plan_vertex_id(std::optional<std::string_view> id) const noexcept {
  NewVertexId plan;
  if (!id) return plan;
  // The id read as a number once, for the id map, the slot guess and the node sequence.
  plan.number = numbered_id(*id);
  // An id the map takes by its number reads no hash (the common case of a load numbering its
  // rows); any other has its index bucket read after the checks, fetched now to overlap the two.
  plan.by_number = index_.vertex_ids.takes_numbered(plan.number, slots_.next_vertex_slot());
  if (!plan.by_number) {
    plan.hash = text_hash(*id);
    index_.vertex_ids.prefetch_hashed(plan.hash);
  }
  return plan;
}

void TraversalGraph::prefetch_new_vertex_members(std::span<const std::string_view> labels) const {
  // The place in each label's member set that the new vertex's handle takes, read after the checks.
  const std::uint32_t slot = slots_.next_vertex_slot();
  const VertexHandle next{slot, slot < vertex_generations_.size() ? vertex_generations_[slot] : 1};
  for (std::string_view l : labels) {
    if (const VertexLabelHint* hint = vertex_label_hint_for(l)) {
      hint->members->prefetch(next);
    } else {
      index_.prefetch_node_label_member(l, next);
    }
  }
}

void TraversalGraph::prefetch_vertex_insert(std::string_view label, std::uint32_t ahead) const noexcept {
  const std::uint32_t end = slots_.vertex_slot_count();
  if (slots_.next_vertex_slot() != end) return;  // slots are being reused: no guess
  const std::uint32_t slot = end + ahead;
  const VertexHandle next{slot, slot < vertex_generations_.size() ? vertex_generations_[slot] : 1};
  if (const VertexLabelHint* hint = vertex_label_hint_for(label)) hint->members->prefetch(next);
}

GraphResult<VertexHandle> TraversalGraph::add_vertex(std::optional<std::string_view> id,
                                                     std::vector<std::string> labels, PropertyMap properties) {
  const NewVertexId plan = plan_vertex_id(id);
  // One label without "::" needs no normalizing: nothing repeats.
  const bool one_label = labels.size() == 1 && write_checks::check_label(labels.front());
  GraphResult<std::vector<std::string>> normalized =
      one_label ? GraphResult<std::vector<std::string>>(std::move(labels))
                : write_checks::normalize_vertex_labels(std::move(labels));
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  // The labels as views; one (nearly every vertex) without building a list.
  absl::InlinedVector<std::string_view, 2> many;
  std::string_view one[1];
  std::span<const std::string_view> views;
  if (normalized->size() == 1) {
    one[0] = normalized->front();
    views = one;
  } else {
    many.assign(normalized->begin(), normalized->end());
    views = many;
  }
  prefetch_new_vertex_members(views);
  if (auto ok = write_checks::check_properties(properties); !ok) return std::unexpected(std::move(ok.error()));
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    auto ok = schema::SchemaValidator::validate_vertex(schema_->schema, *normalized, properties);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  compression_prepare_vertex(*normalized, properties);
  return add_checked_vertex(id, plan, views, std::move(properties));
}

GraphResult<VertexHandle> TraversalGraph::add_vertex_labelled(std::optional<std::string_view> id,
                                                              std::string_view label, PropertyMap properties) {
  // A schema or compression reads the label list: those go the way of every vertex, as does
  // a label the checks refuse.
  bool plain = !schema_is_none() || compression_rules_.any() || !write_checks::check_label(label);
  for (const auto& e : properties) plain = plain || e.value.holds_compressed_within(0);
  if (plain) return add_vertex(id, std::vector<std::string>{std::string(label)}, std::move(properties));
  const NewVertexId plan = plan_vertex_id(id);
  const std::string_view labels[1] = {label};
  prefetch_new_vertex_members(labels);
  if (auto ok = write_checks::check_properties(properties); !ok) return std::unexpected(std::move(ok.error()));
  return add_checked_vertex(id, plan, labels, std::move(properties));
}

GraphResult<VertexHandle> TraversalGraph::add_checked_vertex(std::optional<std::string_view> id,
                                                             const NewVertexId& plan,
                                                             std::span<const std::string_view> labels,
                                                             PropertyMap&& properties) {
  const std::uint64_t sequence_before = node_sequence_;
  char auto_text[24];
  std::string_view vid;
  std::uint64_t id_hash = plan.hash;
  std::optional<std::uint64_t> vid_number = plan.number;
  if (id) {
    vid = *id;
    // A numbered id is decimal with the same number; decimal_id() also reads a sign and leading zeros.
    if (auto n = plan.number ? plan.number : write_checks::decimal_id(vid)) raise_node_sequence(*n);
    if (!plan.by_number && index_.vertex_ids.get_numbered(vid, plan.number, id_hash, vertex_key_of())) {
      node_sequence_ = sequence_before;
      return std::unexpected(GraphError(GraphError::VertexIdUniqueConstraint{std::string(vid)}));
    }
  } else {
    NewAutoId next;
    if (auto made = next_node_auto_text_at(slots_.next_vertex_slot(), auto_text, next); !made)
      return std::unexpected(std::move(made.error()));
    vid = next.text;
    vid_number = next.number;
    id_hash = next.hash;
  }

  if (undo_log_.unit_open()) undo_log_.record_in_place<undo::VertexAdded>(vid);
  return insert_vertex_hashed(vid, id_hash, vid_number, labels, std::move(properties));
}

GraphResult<void> TraversalGraph::prepare_new_edge(const std::optional<std::string>& label, std::uint32_t from_slot,
                                                   std::uint32_t to_slot, PropertyMap& properties) const {
  if (auto ok = write_checks::check_properties(properties); !ok) return std::unexpected(std::move(ok.error()));
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    auto ok = schema::SchemaValidator::validate_edge(schema_->schema, label ? &*label : nullptr, labels_of(from_slot),
                                                     labels_of(to_slot), properties);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  compression_prepare_edge(label, properties);
  return {};
}

inline GraphResult<EdgeHandle> TraversalGraph::add_edge_to(std::optional<std::string_view> id,
                                                           const std::optional<std::string>& label,
                                                           VertexHandle from, VertexHandle to,
                                                           PropertyMap& properties, Slots::DeferredEdge* deferred) {
  // The insert ends writing to both endpoints' edge arrays, most often far apart in memory. A
  // deferred insert reads none: another thread may be entering earlier edges in them; its
  // endpoints were found by id, from their keys, and it reads no vertex slot.
  if (deferred == nullptr) {
    if (!is_live(from) || !is_live(to)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
    slots_.prefetch_pushes(from.index, to.index);
  } else if (!is_live_by_key(from) || !is_live_by_key(to)) {
    return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  }
  // The edge's id, its number, hash and whether the id map takes it by its number: one record,
  // filled in place for either kind of id. A given id is read as a number once, for the id map
  // and the edge sequence; one the map takes by its number reads no hash.
  NewAutoId made;
  if (id) {
    made.text = *id;
    made.number = numbered_id(*id);
    made.by_number = index_.edge_ids.takes_numbered(made.number, slots_.next_edge_slot());
    if (!made.by_number) {
      made.hash = text_hash(*id);
      index_.edge_ids.prefetch_hashed(made.hash);
    }
  }
  // Without properties, a schema or compression rules the checks have nothing to do.
  if (!properties.empty() || !schema_is_none() || compression_rules_.any()) {
    if (auto ok = prepare_new_edge(label, from.index, to.index, properties); !ok)
      return std::unexpected(std::move(ok.error()));
  }

  // Nothing from the checks above to the insert changes the id map or the slot the edge takes.
  char auto_text[24];
  if (id) {
    if (!made.by_number && index_.edge_ids.get_numbered(made.text, made.number, made.hash, edge_key_of())) {
      return std::unexpected(GraphError(GraphError::EdgeIdUniqueConstraint{std::string(made.text)}));
    }
    // A numbered id is decimal with the same number; decimal_id() also reads a sign and leading zeros.
    if (auto n = made.number ? made.number : write_checks::decimal_id(made.text)) raise_edge_sequence(*n);
  } else if (auto next = next_edge_auto_text_at(slots_.next_edge_slot(), auto_text, made); !next) {
    return std::unexpected(std::move(next.error()));
  }

  if (undo_log_.unit_open()) undo_log_.record_in_place<undo::EdgeAdded>(made.text);
  // An edge given no properties gets no map; its first property write creates one.
  return insert_edge_slots(made.text, made.hash, made.number, label, properties.empty() ? nullptr : &properties,
                           from.index, to.index, made.by_number, deferred);
}

GraphResult<EdgeHandle> TraversalGraph::add_edge(std::optional<std::string_view> id,
                                                 const std::optional<std::string>& label, VertexHandle from,
                                                 VertexHandle to, PropertyMap properties) {
  return add_edge_to(id, label, from, to, properties, nullptr);
}

GraphResult<EdgeHandle> TraversalGraph::add_edge(std::optional<std::string_view> id,
                                                 const std::optional<std::string>& label, VertexHandle from,
                                                 VertexHandle to, PropertyMap properties,
                                                 Slots::DeferredEdge& deferred) {
  return add_edge_to(id, label, from, to, properties, &deferred);
}

GraphResult<void> TraversalGraph::drop_edge(EdgeHandle edge) {
  if (!is_live(edge)) return {};
  if (!undo_log_.unit_open()) {
    remove_edge_into(edge.index, edge, nullptr);
    return {};
  }
  EdgeImage image;
  if (remove_edge_into(edge.index, edge, &image)) undo_log_.record(undo::EdgeRemoved(std::move(image)));
  return {};
}

GraphResult<void> TraversalGraph::drop_vertex(VertexHandle vertex) {
  if (!is_live(vertex)) return {};
  if (!undo_log_.unit_open()) {
    remove_vertex_into(vertex, nullptr);
    return {};
  }
  // Made in its box, as an edge's entry is.
  auto removed = std::make_unique<undo::VertexRemoved>();
  remove_vertex_into(vertex, removed.get());
  undo_log_.record(undo::Boxed(std::move(removed)));
  return {};
}

}  // namespace marrowvine::graph
