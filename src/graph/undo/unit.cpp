// Units of work: opening, committing and rolling back, and the reversal of
// undo entries.
#include <algorithm>
#include <chrono>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

namespace {

std::int64_t now_micros() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return us < 0 ? 0 : static_cast<std::int64_t>(us);
}

}  // namespace

namespace undo {

void restore_property(value::PropertyMap& map, std::string_view key, PropertyBefore before) {
  map.remove(key);
  if (before.value) {
    const std::size_t pos = before.position < map.size() ? static_cast<std::size_t>(before.position) : map.size();
    map.insert_at(pos, value::SmallString(key), std::move(*before.value));
  }
}

}  // namespace undo

std::uint64_t TraversalGraph::begin_undo_unit() {
  if (undo_log_.depth != 0xFFFFFFFFu) ++undo_log_.depth;
  return undo_log_.entries.size();
}

GraphResult<void> TraversalGraph::commit_undo_unit(std::uint64_t position) {
  if (undo_log_.depth != 1 || undo_log_.entries.empty()) {
    undo_log_.close();
    return {};
  }
  if (undo_log_.commit_seq == 0xFFFFFFFFFFFFFFFFULL) {
    GraphError err(GraphError::SequenceOverflow{"commit sequence number"});
    rollback_undo_unit(position, RollbackReason::failed(err.message()));
    return std::unexpected(std::move(err));
  }
  const std::int64_t at = now_micros();
  undo_log_.last_commit_at = at > undo_log_.last_commit_at ? at : undo_log_.last_commit_at;
  ++undo_log_.commit_seq;
  undo_log_.close();
  return {};
}

void TraversalGraph::rollback_undo_unit(std::uint64_t position, RollbackReason) {
  undo_to(position);
  undo_log_.close();
}

void TraversalGraph::undo_to(std::uint64_t position) {
  while (undo_log_.entries.size() > position) {
    UndoEntry entry = std::move(undo_log_.entries.back());
    undo_log_.entries.pop_back();
    undo_entry(std::move(entry));
  }
}

void TraversalGraph::record_vertex_property(VertexHandle vertex, std::string_view key) {
  if (!undo_log_.unit_open() || !is_live(vertex)) return;
  const PropertyMap& map = vertex_properties_at(vertex.index);
  PropertyBefore before;
  if (auto pos = map.position(key)) {
    before.position = *pos;
    before.value = map.at(*pos).value;
  }
  undo_log_.record(undo::VertexProperty{std::string(vertex_id_at(vertex.index)), std::string(key), std::move(before)});
}

void TraversalGraph::record_edge_property(EdgeHandle edge, std::string_view key) {
  if (!undo_log_.unit_open() || !is_live(edge)) return;
  const PropertyMap* map = edge_properties_at(edge.index);
  PropertyBefore before;
  if (map != nullptr) {
    if (auto pos = map->position(key)) {
      before.position = *pos;
      before.value = map->at(*pos).value;
    }
  }
  undo_log_.record(undo::EdgeProperty{std::string(edge_id_at(edge.index)), std::string(key), std::move(before),
                                      map == nullptr});
}

void TraversalGraph::restore_edge(EdgeImage image) {
  auto from = find_vertex(image.source);
  auto to = find_vertex(image.target);
  if (!from || !to) return;
  const EdgeHandle h = insert_edge_raw(image.id, image.label, std::move(image.properties), *from, *to);
  compression_normalize_edge_forced(h);
}

void TraversalGraph::set_vertex_labels(std::uint32_t slot, const std::vector<std::string>& labels) {
  auto& ids = slots_.vertex(slot).labels;
  ids.clear();
  for (const auto& l : labels) ids.push_back(labels_.intern(l));
}

void TraversalGraph::set_edge_label_raw(std::uint32_t slot, const std::optional<std::string>& label) {
  slots_.edge(slot).label = label ? labels_.intern(*label) : kNoLabel;
}

void TraversalGraph::undo_entry(UndoEntry entry) {
  std::visit(
      [this](auto&& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, undo::VertexAdded>) {
          if (auto h = find_vertex(e.id)) remove_vertex_raw(*h, false);
        } else if constexpr (std::is_same_v<T, undo::EdgeAdded>) {
          if (auto h = find_edge(e.id)) remove_edge_at(h->index, *h, false);
        } else if constexpr (std::is_same_v<T, undo::VertexRemoved>) {
          const VertexHandle h = insert_vertex_raw(e.image.id, e.image.labels, std::move(e.image.properties));
          compression_normalize_vertex_forced(h);
          for (auto it = e.edges.rbegin(); it != e.edges.rend(); ++it) restore_edge(std::move(*it));
        } else if constexpr (std::is_same_v<T, undo::EdgeRemoved>) {
          restore_edge(std::move(e.image));
        } else if constexpr (std::is_same_v<T, undo::VertexProperty>) {
          auto h = find_vertex(e.id);
          if (!h) return;
          undo::restore_property(vertex_properties_mut(h->index), e.key, std::move(e.before));
          compression_normalize_vertex_key(*h, e.key);
        } else if constexpr (std::is_same_v<T, undo::EdgeProperty>) {
          auto h = find_edge(e.id);
          if (!h) return;
          if (e.had_no_map) {
            remove_edge_properties(h->index);
          } else {
            undo::restore_property(ensure_edge_properties(h->index), e.key, std::move(e.before));
          }
          compression_normalize_edge_key(*h, e.key);
        } else if constexpr (std::is_same_v<T, undo::VertexLabels>) {
          auto h = find_vertex(e.id);
          if (!h) return;
          const std::vector<std::string> current = labels_of(h->index);
          set_vertex_labels(h->index, e.labels);
          statistics_.vertex_relabeled(current, e.labels);
          for (const auto& l : current)
            if (std::find(e.labels.begin(), e.labels.end(), l) == e.labels.end()) index_.remove_node_label(l, *h);
          for (const auto& l : e.labels)
            if (std::find(current.begin(), current.end(), l) == current.end()) index_.insert_node_label(l, *h);
          compression_normalize_vertex_forced(*h);
        } else if constexpr (std::is_same_v<T, undo::EdgeLabel>) {
          auto h = find_edge(e.id);
          if (!h) return;
          const auto current = edge_label_at(h->index);
          if (current) {
            statistics::decrement(statistics_.edge_labels, *current);
            index_.remove_edge_label(*current, *h);
          }
          set_edge_label_raw(h->index, e.label);
          if (e.label) {
            statistics::increment(statistics_.edge_labels, *e.label);
            index_.insert_edge_label(*e.label, *h);
          }
          compression_normalize_edge_forced(*h);
        } else if constexpr (std::is_same_v<T, undo::Schema>) {
          base::ExclusiveGuard guard(schema_->lock);
          schema_->schema = std::move(e.schema);
          schema_->mode_none.store(schema_->schema.mode() == schema::SchemaMode::None, std::memory_order_release);
        } else {
          // Definitions are not stored yet, so there is nothing to put back.
        }
      },
      std::move(entry));
}

GraphResult<void> TraversalGraph::set_schema(schema::GraphSchema new_schema) {
  return in_own_unit([&](TraversalGraph& g) -> GraphResult<void> {
    base::ExclusiveGuard guard(g.schema_->lock);
    g.undo_log_.record(undo::Schema{std::move(g.schema_->schema)});
    g.schema_->schema = std::move(new_schema);
    g.schema_->mode_none.store(g.schema_->schema.mode() == schema::SchemaMode::None, std::memory_order_release);
    return {};
  });
}

}  // namespace marrowvine::graph
