// Reversing undo entries. Reversal records nothing and never fails: an element
// it needs that is gone is reported as an event and the entry is skipped.
#include <algorithm>

#include <fmt/format.h>

#include "graph/events.hpp"
#include "graph/schema/scan.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

// Endpoints are looked up by id text, not by slot, because a vertex that was itself put back may
// sit in another slot than before. Both must be live by now, or the edge is dropped with an event.
void TraversalGraph::restore_edge(EdgeImage image) {
  auto from = find_vertex(image.source);
  auto to = find_vertex(image.target);
  if (!from || !to) {
    events::emit("undo: endpoint of a dropped edge not found", image.id);
    return;
  }
  // The image holds a label number while the raw insert takes text, so the number is turned back
  // into its name. kNoLabel becomes an empty optional, which keeps an unlabelled edge apart from
  // one with a label.
  const std::optional<std::string> label =
      image.label == kNoLabel ? std::nullopt : std::optional<std::string>(labels_.name(image.label));
  const EdgeHandle h = insert_edge_raw(image.id, label, std::move(image.properties), *from, *to);
  compression_normalize_edge_forced(h);
}

// Rewrites only the slot's label numbers and the tag computed from them. Label counts and member
// sets are left to the caller, which needs the old labels for that and so must read them before
// this call. Order matters: the first label is the primary one.
void TraversalGraph::set_vertex_labels(std::uint32_t slot, const std::vector<std::string>& labels) {
  forget_vertex_label_hints();  // the old labels' entries may go
  auto& ids = slots_.vertex(slot).labels;
  ids.clear();
  ids.reserve(labels.size());
  for (const auto& l : labels) ids.push_back(labels_.intern(l));
  slots_.set_vertex_tag(slot, vertex_tag_of(ids.data(), ids.size()));
}

// The number is stored twice, in the edge and in its slot's tag, and the two must change together.
// Counts and member sets are again the caller's work.
void TraversalGraph::set_edge_label_raw(std::uint32_t slot, const std::optional<std::string>& label) {
  const std::uint32_t number = label ? labels_.intern(*label) : kNoLabel;
  slots_.edge(slot).label = number;
  slots_.set_edge_label_tag(slot, number);
}

void TraversalGraph::undo_vertex_property(std::string_view id, const value::ResolvedKey& key, PropertyBefore before) {
  auto h = find_vertex(id);
  if (!h) {
    events::emit("undo: vertex of a property write not found", id);
    return;
  }
  undo::restore_property(vertex_properties_mut(h->index), key, std::move(before));
  compression_normalize_vertex_key(*h, key.text());
}

// Called from a loop that runs k downwards, so a lower index is a later undo. At k = 100 it asks
// for the slot of write 76, the map of write 84 and the entries of write 92. Each stage relies on
// the one started eight steps earlier. The checks on k keep the unsigned subtractions from
// wrapping near the front of the run.
void TraversalGraph::prefetch_run_undo(std::span<const undo::PropertyRun::Write> writes, std::size_t k,
                                       bool removals) const noexcept {
  // Three loads in turn for each: the slot (with the id key and generation the lookup reads),
  // the map it points to, the map's entries; each asked for a few writes before it is needed.
  constexpr std::size_t kAhead = 8;
  if (k >= 3 * kAhead) prefetch_vertex_guess(writes[k - 3 * kAhead].id, true);
  // The guessed slot steers prefetching only; the undo itself finds the vertex by its id.
  const auto map_of = [&](std::size_t at) -> const PropertyMap* {
    const auto guess = guessed_vertex_slot(writes[at].id);
    return guess ? slots_.vertex(guess->slot).properties.get() : nullptr;
  };
  if (k >= 2 * kAhead) {
    if (const PropertyMap* map = map_of(k - 2 * kAhead)) value::prefetch_map(map);
  }
  if (k >= kAhead) {
    const undo::PropertyRun::Write& w = writes[k - kAhead];
    // An empty map has no first entry to take the address of, so it is passed over.
    if (const PropertyMap* map = map_of(k - kAhead); map != nullptr && !map->empty()) {
      const auto* first = reinterpret_cast<const char*>(&*map->begin());
      // The recorded position counts only while it lies inside the map as it is now; otherwise the
      // entries are fetched as for a removal.
      if (!removals && w.position < map->size()) {
        // A write is undone at the place it left its key (an entry fills a line).
        base::prefetch(first + w.position * sizeof(value::PropertyEntry));
      } else {
        // A removal is undone by a lookup among the entries and an insert; past the scanned
        // ones a map has an index.
        const std::size_t n = std::min<std::size_t>(map->size(), PropertyMap::kScanLimit);
        for (std::size_t i = 0; i < n; ++i) base::prefetch(first + i * sizeof(value::PropertyEntry));
      }
    }
  }
}

void TraversalGraph::undo_edge_property(std::string_view id, const value::ResolvedKey& key, PropertyBefore before,
                                        bool had_no_map) {
  auto h = find_edge(id);
  if (!h) {
    events::emit("undo: edge of a property write not found", id);
    return;
  }
  // An edge that had no map before the write gets back to having none, rather than keeping an
  // empty one. In that case the earlier value is not consulted.
  if (had_no_map) {
    remove_edge_properties(h->index);
  } else {
    undo::restore_property(ensure_edge_properties(h->index), key, std::move(before));
  }
  compression_normalize_edge_key(*h, key.text());
}

// Takes the entry by value, since most branches move its contents back into the graph. A return
// inside the visitor ends just this entry.
void TraversalGraph::undo_entry(UndoEntry entry) {
  std::visit(
      [this](auto&& alternative) {
        auto& e = undo::unbox(alternative);
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, undo::VertexAdded>) {
          auto h = find_vertex(e.id);
          if (!h) {
            events::emit("undo: added vertex not found", e.id);
            return;
          }
          // Passing false asks for no image, as reversal records nothing. Edges still attached to
          // the vertex are removed with it.
          remove_vertex_raw(*h, false);
        } else if constexpr (std::is_same_v<T, undo::EdgeAdded>) {
          // One look-up of the id: a rollback of many added edges pays it once per edge.
          const auto h = find_edge(e.id);
          if (!h) {
            events::emit("undo: added edge not found", e.id);
            return;
          }
          remove_edge_at(h->index, *h, false);
        } else if constexpr (std::is_same_v<T, undo::VertexRemoved>) {
          // Views of the table's texts: the insert interns them again, to the same numbers.
          absl::InlinedVector<std::string_view, 2> labels;
          for (const std::uint32_t n : e.image.labels) labels.push_back(labels_.name(n));
          const std::string_view id = e.image.id;
          const VertexHandle h =
              insert_vertex_hashed(id, text_hash(id), numbered_id(id), labels, std::move(e.image.properties));
          compression_normalize_vertex_forced(h);
          // The vertex must be in place first, because each edge looks up both endpoints. Images
          // were taken newest first, outgoing before incoming, so going backwards inserts the
          // oldest first: out2, out1, in2, in1 comes back as in1, in2, out1, out2.
          for (auto it = e.edges.rbegin(); it != e.edges.rend(); ++it) restore_edge(std::move(*it));
        } else if constexpr (std::is_same_v<T, undo::EdgeRemoved>) {
          restore_edge(e.take_image());
        } else if constexpr (std::is_same_v<T, undo::VertexProperty>) {
          undo_vertex_property(e.id, value::ResolvedKey(e.key), std::move(e.before));
        } else if constexpr (std::is_same_v<T, undo::VertexKeyWrite>) {
          undo_vertex_property(e.id.view(), value::ResolvedKey(e.key_view()), e.take_before());
        } else if constexpr (std::is_same_v<T, undo::EdgeProperty>) {
          undo_edge_property(e.id, value::ResolvedKey(e.key), std::move(e.before), e.had_no_map);
        } else if constexpr (std::is_same_v<T, undo::PropertyRun>) {
          // The run's one key, looked up once for all its writes.
          const value::ResolvedKey key(e.key);
          // Back to front, so that if one element was written twice, say 1 to 2 and then 2 to 3,
          // it gets 2 and then 1 back. The decrement inside the test also lets an empty run fall
          // straight through.
          for (std::size_t k = e.writes.size(); k-- > 0;) {
            undo::PropertyRun::Write& w = e.writes[k];
            if (e.kind == ElementRefKind::Vertex) {
              prefetch_run_undo(e.writes, k, e.removals);
              undo_vertex_property(w.id.view(), key, w.take_before());
            } else {
              undo_edge_property(w.id.view(), key, w.take_before(), w.had_no_map);
            }
          }
        } else if constexpr (std::is_same_v<T, undo::VertexLabels>) {
          auto h = find_vertex(e.id);
          if (!h) {
            events::emit("undo: vertex of a label change not found", e.id);
            return;
          }
          // Copied as text before the slot's numbers are overwritten; the statistics and the
          // member sets below both need the old list.
          const std::vector<std::string> current = labels_of(h->index);
          set_vertex_labels(h->index, e.labels);
          statistics_.vertex_relabeled(current, e.labels);
          // Member sets change only where the lists differ. Going from A, B back to B, C removes
          // the vertex from A and adds it to C, while B is untouched.
          for (const auto& l : current)
            if (!has_label(e.labels, l)) index_.remove_node_label(l, *h);
          for (const auto& l : e.labels)
            if (!has_label(current, l)) index_.insert_node_label(l, *h);
          compression_normalize_vertex_forced(*h);
        } else if constexpr (std::is_same_v<T, undo::EdgeLabel>) {
          auto h = find_edge(e.id);
          if (!h) {
            events::emit("undo: edge of a label change not found", e.id);
            return;
          }
          const auto current = edge_label_at(h->index);
          if (current) {
            forget_edge_label_hint();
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
          // The flag mirrors whether the schema's mode is None. It is stored after the schema is
          // in place, with release order, and under the same lock, so the two change together for
          // whoever holds it.
          schema_->mode_none.store(schema_->schema.mode() == schema::SchemaMode::None, std::memory_order_release);
        } else {
          std::optional<definition::Definition> displaced;
          // No earlier definition means the change being undone had created it, so undoing it is a
          // removal. Either way, displaced is what the catalog held until now.
          if (e.before) {
            displaced = catalog_.insert(std::move(*e.before));
          } else {
            displaced = catalog_.remove(e.kind, e.name);
          }
          if (e.kind == definition::DefinitionKind::Compression) compression_after_change(displaced, e.name);
        }
      },
      std::move(entry));
}

GraphResult<void> TraversalGraph::set_schema(schema::GraphSchema new_schema) {
  return in_own_unit([&](TraversalGraph& g) -> GraphResult<void> {
    // A schema the stored data violates is not installed, also on replay and when
    // a copy takes over its source's schema.
    if (new_schema.mode() != schema::SchemaMode::None) {
      // Scanned before the lock is taken and before anything changes, so a rejected schema leaves
      // the graph and the undo log as they were.
      schema::SchemaViolationReport report = schema_ops::scan(g, new_schema);
      if (!report.is_empty())
        return std::unexpected(error::GraphError(error::SchemaError(error::SchemaError::ExistingDataViolatesSchema{
            std::make_unique<schema::SchemaViolationReport>(std::move(report))})));
    }
    base::ExclusiveGuard guard(g.schema_->lock);
    // The old schema is moved into the log, so this has to come before the assignment that
    // overwrites it.
    g.undo_log_.record(undo::Schema{std::move(g.schema_->schema)});
    g.schema_->schema = std::move(new_schema);
    g.schema_->mode_none.store(g.schema_->schema.mode() == schema::SchemaMode::None, std::memory_order_release);
    return {};
  });
}

GraphResult<void> TraversalGraph::set_definition(definition::Definition def) {
  return in_own_unit([&](TraversalGraph& g) -> GraphResult<void> {
    if (auto problem = def.validate()) return std::unexpected(GraphError(std::move(*problem)));
    if (def.kind == definition::DefinitionKind::Compression) {
      // Two compression definitions never cover the same element kind, label and path.
      auto mine = def.compression_body();
      if (!mine) return std::unexpected(GraphError(std::move(mine.error())));
      std::optional<error::DefinitionError> conflict;
      g.catalog_.for_each([&](const definition::Definition& x) {
        // A definition of the same name is no conflict, since the insert below replaces it. Once
        // one conflict is found, the remaining definitions are skipped.
        if (conflict || x.kind != definition::DefinitionKind::Compression || x.name == def.name) return;
        auto theirs = x.compression_body();
        if (!theirs || theirs->element != mine->element || theirs->label != mine->label || !(theirs->path == mine->path))
          return;
        conflict = error::DefinitionError(error::DefinitionError::Conflict{
            def.name, x.name,
            fmt::format("the rule '{}' already covers {} '{}' at {}", x.name, schema::display(mine->element),
                        mine->label, mine->path_text())});
      });
      if (conflict) return std::unexpected(GraphError(std::move(*conflict)));
    }
    const definition::Definition* stored = g.catalog_.get(def.kind, def.name);
    // The limit applies to new names only: with the catalog full, replacing a stored definition
    // still goes through.
    if (stored == nullptr && g.catalog_.count() >= definition::kMaxDefinitions)
      return std::unexpected(
          GraphError(error::DefinitionError(error::DefinitionError::TooManyDefinitions{definition::kMaxDefinitions})));
    // Setting an identical definition succeeds without an undo record or a compression update.
    if (stored != nullptr && *stored == def) return {};
    // Kind and name are copied out because def is moved into the catalog next, and both are needed
    // afterwards.
    const definition::DefinitionKind kind = def.kind;
    std::string name = def.name;
    std::optional<definition::Definition> before = g.catalog_.insert(std::move(def));
    // Has to run before the record below, which moves both name and before away.
    if (kind == definition::DefinitionKind::Compression) g.compression_after_change(before, name);
    if (g.undo_log_.unit_open()) g.undo_log_.record(undo::Definition{kind, std::move(name), std::move(before)});
    return {};
  });
}

GraphResult<bool> TraversalGraph::remove_definition(definition::DefinitionKind kind, std::string_view name) {
  return in_own_unit([&](TraversalGraph& g) -> GraphResult<bool> {
    std::optional<definition::Definition> before = g.catalog_.remove(kind, name);
    // Removing a name that is not there is a plain false, not an error, and leaves nothing to
    // undo.
    if (!before) return false;
    if (kind == definition::DefinitionKind::Compression) g.compression_after_change(before, name);
    if (g.undo_log_.unit_open()) g.undo_log_.record(undo::Definition{kind, std::string(name), std::move(before)});
    return true;
  });
}

}  // namespace marrowvine::graph
