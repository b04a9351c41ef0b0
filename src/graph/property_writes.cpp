// Property and property-path writes of the storage interface. Every check runs
// before the first change; the undo entry is recorded only once the write has
// succeeded, so a failed write leaves the element and the undo log as they were.
#include "graph/numbered_write.hpp"
#include "graph/storage.hpp"
#include "graph/write_checks.hpp"
#include "value/json_path/path_access.hpp"

namespace marrowvine::graph {

namespace {

using schema::ElementKind;
using schema::SchemaValidator;

// The state of a key before a write, for an undo entry.
PropertyBefore before_state(const PropertyMap* map, std::string_view key) {
  // A null map and an absent key both give the empty state. A value that is found is copied, not
  // moved, because the path writes go on to edit it where it stands.
  PropertyBefore before;
  if (map == nullptr) return before;
  if (auto pos = map->position(key)) {
    before.position = *pos;
    before.value = map->at(*pos).value;
  }
  return before;
}

}  // namespace

// Adds the key or replaces its value. The value is checked as given, then coerced by the schema,
// then prepared by the compression rules, and the map stores what comes out of the last step. The
// refusals all come before vertex_properties_mut, so a failed call leaves the map alone.
GraphResult<void> TraversalGraph::set_vertex_property(VertexHandle vertex, std::string key, ElementProperty value) {
  if (auto ok = write_checks::check_property_value(key, value); !ok) return ok;
  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    // Takes the value by move and gives back the one to store, so value must be filled again from
    // the result.
    auto coerced = SchemaValidator::validate_element_property(schema_->schema, ElementKind::Vertex,
                                                              labels_of(vertex.index), key, std::move(value));
    if (!coerced) return std::unexpected(std::move(coerced.error()));
    value = std::move(*coerced);
  }
  compression_rules_.prepare_vertex_value(vertex_labels_at(vertex.index), key, value);
  PropertyMap& map = vertex_properties_mut(vertex.index);
  // Numbered once: the undo record's position is then found by number, with no second lookup of the text.
  std::string_view stored;
  const value::ResolvedKey numbered(key, value::key_table::intern(key, stored));
  auto previous = map.insert_numbered(value::SmallString(key), numbered.id(), std::move(value));
  if (undo_log_.unit_open()) {
    // The position is read after the insert and holds for both cases. With keys a, b: writing a
    // records 0 and the old value, writing a new key c records 2 and no value.
    PropertyBefore before{*map.position(numbered), std::move(previous)};
    // A numbered key is recorded in the log's slot, keeping the table's text; any other in a box.
    if (numbered.id() != value::kNoKeyId) {
      undo_log_.record(undo::VertexKeyWrite(vertex_id_at(vertex.index), stored, std::move(before)));
    } else {
      undo_log_.record(
          undo::VertexProperty{std::string(vertex_id_at(vertex.index)), std::move(key), std::move(before)});
    }
  }
  return {};
}

// Follows the steps of set_vertex_property in the same order, so a change to one belongs in both.
// The difference is that id and stored come from the caller: they must belong to this key, since
// they are used without another look at the key table.
GraphResult<void> StorageAccess::set_vertex_property_numbered(TraversalGraph& graph, VertexHandle vertex,
                                                            const value::SmallString& key, value::KeyId id,
                                                            std::string_view stored, ElementProperty value) {
  // A key without a number takes the general write, which records it in a box.
  if (id == value::kNoKeyId) return graph.set_vertex_property(vertex, key.str(), std::move(value));
  const std::string_view text = key.view();
  if (auto ok = write_checks::check_property_value(text, value); !ok) return ok;
  if (!graph.is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  if (!graph.schema_is_none()) {
    base::SharedGuard guard(graph.schema_->lock);
    auto coerced = SchemaValidator::validate_element_property(graph.schema_->schema, ElementKind::Vertex,
                                                              graph.labels_of(vertex.index), text, std::move(value));
    if (!coerced) return std::unexpected(std::move(coerced.error()));
    value = std::move(*coerced);
  }
  graph.compression_rules_.prepare_vertex_value(graph.vertex_labels_at(vertex.index), text, value);
  PropertyMap& map = graph.vertex_properties_mut(vertex.index);
  const value::ResolvedKey numbered(text, id);
  auto previous = map.insert_numbered(key, id, std::move(value));
  if (graph.undo_log_.unit_open()) {
    PropertyBefore before{*map.position(numbered), std::move(previous)};
    // A key without a number has already left at the top, so this entry form fits each key that
    // gets here.
    graph.undo_log_.record(undo::VertexKeyWrite(graph.vertex_id_at(vertex.index), stored, std::move(before)));
  }
  return {};
}

// As set_vertex_property, with two additions: the edge may have no map yet, and edge_keys_ has to
// be told which key, if any, was added.
GraphResult<void> TraversalGraph::set_edge_property(EdgeHandle edge, std::string key, ElementProperty value) {
  if (auto ok = write_checks::check_property_value(key, value); !ok) return ok;
  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    std::vector<std::string> labels;
    if (auto l = edge_label_at(edge.index)) labels.emplace_back(*l);
    auto coerced = SchemaValidator::validate_element_property(schema_->schema, ElementKind::Edge, labels, key,
                                                              std::move(value));
    if (!coerced) return std::unexpected(std::move(coerced.error()));
    value = std::move(*coerced);
  }
  compression_rules_.prepare_edge_value(edge_label_at(edge.index), key, value);
  // Both are read before ensure_edge_properties, which makes the map if there is none. The undo
  // entry needs to tell a map made by this write from one that was there, and follow() needs to
  // know whether edge_keys_ was current before the change.
  const bool had_no_map = edge_properties_at(edge.index) == nullptr;
  const bool counted = edge_keys_.current();
  PropertyMap& map = ensure_edge_properties(edge.index);
  const std::size_t had = map.size();
  const value::ResolvedKey numbered(key, value::key_table::intern(key));
  auto previous = map.insert_numbered(value::SmallString(key), numbered.id(), std::move(value));
  // A new key is appended, so it stands at the old size. Going from 2 keys to 3 passes the number
  // of the key at index 2 and a change of 1; a replaced value passes kNoKeyId and 0.
  edge_keys_.follow(counted, map.size() > had ? map.at(had).key_id : value::kNoKeyId, std::int64_t(map.size() - had));
  if (undo_log_.unit_open()) {
    PropertyBefore before{*map.position(numbered), std::move(previous)};
    undo_log_.record(
        undo::EdgeProperty{std::string(edge_id_at(edge.index)), std::move(key), std::move(before), had_no_map});
  }
  return {};
}

// Opens a run that writes one value to many elements. The value is checked here once, and a
// refused one gives no run. A value that holds compressed text leaves plain false, which sends the
// run's writes through the general property writes.
std::optional<TraversalGraph::PropertyRun> TraversalGraph::open_property_run(std::string key, ElementProperty value) {
  if (!write_checks::check_property_value(key, value)) return std::nullopt;
  PropertyRun run;
  run.plain = !value.holds_compressed_within(0);
  run.key = std::move(key);
  run.value = std::move(value);
  return run;
}

// A run without a value of its own: each write brings one, and varied carries that into the undo
// entry. Nothing is checked here, so the writes ask writes_one_by_one about their value.
TraversalGraph::PropertyRun TraversalGraph::open_property_run(std::string key) {
  PropertyRun run;
  run.key = std::move(key);
  run.varied = true;
  return run;
}

namespace {

// Writes `value` (the run's own, or a write's) in place of the key's, as PropertyMap::insert
// does, and when `recording`, records the state before in the write `record(position)` adds to
// the run's undo entry.
template <class Value, class Record>
[[gnu::always_inline]] inline void put_in_place(PropertyMap& map, TraversalGraph::PropertyRun& run, Value&& value,
                                                bool recording, Record&& record) {
  if (!run.numbered) {
    // Numbered at the first write, as the map's insert would number it.
    run.key_id = value::key_table::intern(run.key);
    run.numbered = true;
  }
  // run.guess carries the key's likely index from one element to the next, so elements laid out
  // alike need little searching.
  if (const std::size_t pos = map.index_near(value::ResolvedKey(run.key, run.key_id), run.guess);
      pos != PropertyMap::npos) {
    // The value before goes straight into the undo entry, with no copy held aside. Taken before
    // the new value is copied in: if that copy fails, the entry still restores the old one.
    ElementProperty& held = map.at_mut(pos).value;
    if (recording) {
      undo::PropertyRun::Write& w = record(static_cast<std::uint32_t>(pos));
      w.value = std::move(held);
      // Tells a replaced value from an added key: the append below records a position and leaves
      // the write as record() made it.
      w.had_value = true;
    }
    held = std::forward<Value>(value);
    return;
  }
  const auto end = static_cast<std::uint32_t>(map.size());
  // The key will stand at the old end, and that index is the guess for the next element: if each
  // one holds three other keys, the new key lands at index 3 every time.
  run.guess = end;
  // The lookup above was by number: the key is absent, and the map need not look again.
  map.append_absent(value::SmallString(run.key), run.key_id, std::forward<Value>(value));
  if (recording) record(end);
}

}  // namespace

// Returns the undo entry that gathers the writes of one run, so 500 vertices written in a row make
// one entry with 500 small writes in place of 500 entries. run.entry points into the log and is
// followed only while size, state and begun all match what was noted with it.
undo::PropertyRun& TraversalGraph::property_run_entry(PropertyRun& run, ElementRefKind kind) {
  auto& entries = undo_log_.entries;
  // Nothing added to the log and nothing taken off since the run's last write: its entry is
  // still the newest. No unit begun since keeps a unit's start from falling inside the entry.
  if (run.entry != nullptr && run.entry_kind == kind && run.log_size == entries.size() &&
      run.log_state == undo_log_.state && run.log_begun == undo_log_.begun) {
    return *run.entry;
  }
  undo_log_.record(undo::PropertyRun{kind, run.key, run.value, run.removals, undo_log_.begun, {}, run.varied});
  undo::PropertyRun& fresh = std::get<undo::Boxed<undo::PropertyRun>>(entries.back()).get();
  // Only the run's first entry takes the room: a batch that turns from vertices to edges and
  // back opens an entry at each turn.
  fresh.writes.reserve(std::exchange(run.expected_writes, 0));
  run.entry = &fresh;
  run.entry_kind = kind;
  // Noted after record(), so it counts the new entry: with 4 entries before, 5 is kept, and the
  // next write matches while the log still has 5.
  run.log_size = entries.size();
  run.log_state = undo_log_.state;
  run.log_begun = undo_log_.begun;
  return fresh;
}

// Gathers separate drops of one key as a run does. Dropping x from three vertices in a row, in one
// unit, makes one entry with three writes; dropping y next, or x from an edge, opens another. Just
// the newest entry is tried, so the order of the log is kept.
void TraversalGraph::record_property_removal(ElementRefKind kind, std::string_view id, std::string_view key,
                                             PropertyBefore before) {
  auto& entries = undo_log_.entries;
  if (!entries.empty()) {
    if (auto* newest = std::get_if<undo::Boxed<undo::PropertyRun>>(&entries.back())) {
      undo::PropertyRun& run = newest->get();
      if (run.removals && run.kind == kind && run.begun == undo_log_.begun && run.key == key) {
        run.writes.emplace_back(id, std::move(before), false);
        return;
      }
    }
  }
  undo::PropertyRun run{kind, std::string(key), {}, true, undo_log_.begun, {}};
  run.writes.emplace_back(id, std::move(before), false);
  undo_log_.record(std::move(run));
}

// Inlined into each write of a run, as the one write it was before it took a value of its own.
template <class Value>
[[gnu::always_inline]] inline GraphResult<void> TraversalGraph::write_vertex_in_run(PropertyRun& run, std::uint32_t at, Value&& value) {
  if (!run.numbered) {
    // Numbered at the first write, as the map's insert would number it.
    run.key_id = value::key_table::intern(run.key);
    run.numbered = true;
  }
  // The slot is looked up once for its map and its id; the write changes that key's values alone.
  VertexData& slot = slots_.vertex_for_key(at, run.key_id);
  if (!slot.properties) slot.properties = std::make_unique<PropertyMap>();
  // The lambda runs only while a unit is open, so a write outside one opens no undo entry.
  put_in_place(*slot.properties, run, std::forward<Value>(value), undo_log_.unit_open(),
               [&](std::uint32_t pos) __attribute__((always_inline)) -> undo::PropertyRun::Write& {
                 // The last argument says whether the write made the element's map. It is tracked
                 // for edges; vertices pass false, even when the map was made just above.
                 return property_run_entry(run, ElementRefKind::Vertex).writes.emplace_back(slot.id, pos, false);
               });
  return {};
}

// Inlined into each write of a run, as the one write it was before it took a value of its own.
template <class Value>
[[gnu::always_inline]] inline GraphResult<void> TraversalGraph::write_edge_in_run(PropertyRun& run, std::uint32_t at, Value&& value) {
  const bool had_no_map = edge_properties_at(at) == nullptr;
  const bool counted = edge_keys_.current();
  PropertyMap& map = ensure_edge_properties(at);
  const std::size_t had = map.size();
  put_in_place(map, run, std::forward<Value>(value), undo_log_.unit_open(),
               [&](std::uint32_t pos) __attribute__((always_inline)) -> undo::PropertyRun::Write& {
                 return property_run_entry(run, ElementRefKind::Edge).writes.emplace_back(slots_.edge(at).id, pos,
                                                                                            had_no_map);
               });
  // run.key_id is read only after put_in_place, which may have numbered the key just now. The
  // change is 1 for an added key and 0 for a replaced value.
  edge_keys_.follow(counted, run.key_id, std::int64_t(map.size() - had));
  return {};
}

bool TraversalGraph::writes_one_by_one(const std::string& key, const ElementProperty& value) const {
  // A schema may coerce the value per element and compression may store it otherwise; a value
  // the check refuses is reported as the plain write reports it.
  // The check passes every scalar: asked only of a container.
  return value.holds_compressed_within(0) || !schema_is_none() || compression_rules_.any() ||
         (value.is_container() && !write_checks::check_property_value(key, value));
}

// Writes the run's own value, copying it so the run can go on. The conditions are asked at each
// write, not once at opening, so a schema or compression rule that arrives between two writes
// takes effect from the next one.
GraphResult<void> TraversalGraph::set_vertex_property_in_run(PropertyRun& run, VertexHandle vertex) {
  if (!run.plain || !schema_is_none() || compression_rules_.any()) return set_vertex_property(vertex, run.key, run.value);
  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  return write_vertex_in_run(run, vertex.index, run.value);
}

GraphResult<void> TraversalGraph::set_edge_property_in_run(PropertyRun& run, EdgeHandle edge) {
  if (!run.plain || !schema_is_none() || compression_rules_.any()) return set_edge_property(edge, run.key, run.value);
  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  return write_edge_in_run(run, edge.index, run.value);
}

// Takes a slot number in place of a handle and so can test just whether the slot is occupied, not
// by which vertex. The caller must use the number while the slot still holds the vertex it meant.
GraphResult<void> TraversalGraph::set_vertex_slot_property_in_run(PropertyRun& run, std::uint32_t slot) {
  if (!run.plain || !schema_is_none() || compression_rules_.any()) {
    return set_vertex_property(vertex_handle_at(slot), run.key, run.value);
  }
  if (!slots_.vertex_occupied(slot)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  return write_vertex_in_run(run, slot, run.value);
}

GraphResult<void> TraversalGraph::set_edge_slot_property_in_run(PropertyRun& run, std::uint32_t slot) {
  if (!run.plain || !schema_is_none() || compression_rules_.any()) {
    return set_edge_property(edge_handle_at(slot), run.key, run.value);
  }
  if (!slots_.edge_slot_occupied(slot)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  return write_edge_in_run(run, slot, run.value);
}

// For a value that differs from one element to the next. It is moved into the map, and
// writes_one_by_one judges it alone, so run.plain plays no part here.
GraphResult<void> TraversalGraph::set_vertex_property_in_run(PropertyRun& run, VertexHandle vertex,
                                                             ElementProperty value) {
  if (writes_one_by_one(run.key, value)) return set_vertex_property(vertex, run.key, std::move(value));
  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  return write_vertex_in_run(run, vertex.index, std::move(value));
}

GraphResult<void> TraversalGraph::set_edge_property_in_run(PropertyRun& run, EdgeHandle edge, ElementProperty value) {
  if (writes_one_by_one(run.key, value)) return set_edge_property(edge, run.key, std::move(value));
  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  return write_edge_in_run(run, edge.index, std::move(value));
}

GraphResult<void> TraversalGraph::drop_vertex_property(VertexHandle vertex, std::string_view key) {
  return drop_vertex_property(vertex, value::ResolvedKey(key));
}

// A missing map or key counts as success and leaves no undo entry. A caller that drops the same
// key from many vertices passes guess, which makes the search start from a likely index; without
// it the key is looked up afresh.
GraphResult<void> TraversalGraph::drop_vertex_property(VertexHandle vertex, const value::ResolvedKey& resolved,
                                                       std::uint32_t* guess) {
  const std::string_view key = resolved.text();
  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  // The slot is looked up once for its map and its id.
  VertexData& slot = slots_.vertex(vertex.index);
  if (!slot.properties) return {};
  PropertyMap& map = *slot.properties;
  const std::size_t pos = guess ? map.index_near(resolved, *guess) : map.position(resolved).value_or(PropertyMap::npos);
  if (pos == PropertyMap::npos) return {};
  // Asked only once the key is known to be there, and before it goes: a refusal leaves the map
  // unchanged, and dropping an absent key is not refused.
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    auto ok = SchemaValidator::check_removal(schema_->schema, ElementKind::Vertex, labels_of(vertex.index), key);
    if (!ok) return ok;
  }
  // The key's place found above: no second lookup by its text.
  ElementProperty removed = map.remove_at(pos);
  // The old index is kept with the value: dropping b from a, b, c records 1, the place it held.
  if (undo_log_.unit_open()) {
    record_property_removal(ElementRefKind::Vertex, slot.id.view(), key, PropertyBefore{pos, std::move(removed)});
  }
  return {};
}

// The key comes already resolved, so its number is copied and run.numbered is left as it is: the
// removal writes use key_id directly and do not look at that flag.
TraversalGraph::PropertyRun TraversalGraph::open_removal_run(const value::ResolvedKey& key) {
  PropertyRun run;
  run.key = std::string(key.text());
  run.key_id = key.id();
  run.removals = true;
  return run;
}

// Removes the run's key from one vertex without asking the schema or testing the slot; the two
// callers below do that first. An absent map or key changes nothing and records nothing.
[[gnu::always_inline]] inline GraphResult<void> TraversalGraph::remove_vertex_key_in_run(PropertyRun& run, std::uint32_t at) {
  const value::ResolvedKey key(run.key, run.key_id);
  VertexData& slot = slots_.vertex_for_key(at, run.key_id);
  if (!slot.properties) return {};
  PropertyMap& map = *slot.properties;
  const std::size_t pos = map.index_near(key, run.guess);
  if (pos == PropertyMap::npos) return {};
  if (undo_log_.unit_open()) {
    // Recorded before the map changes: if the record cannot be made, the key stays.
    undo::PropertyRun::Write& w =
        property_run_entry(run, ElementRefKind::Vertex).writes.emplace_back(slot.id, std::uint32_t(pos), false);
    w.value = std::move(map.at_mut(pos).value);
    w.had_value = true;
  }
  map.erase_at(pos);
  return {};
}

// With a schema each removal needs its own check, so the general drop is used, still with the
// run's guess. Compression rules are not asked, as a removal stores no value.
GraphResult<void> TraversalGraph::drop_vertex_property_in_run(PropertyRun& run, VertexHandle vertex) {
  if (!schema_is_none()) return drop_vertex_property(vertex, value::ResolvedKey(run.key, run.key_id), &run.guess);
  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  return remove_vertex_key_in_run(run, vertex.index);
}

GraphResult<void> TraversalGraph::drop_vertex_slot_property_in_run(PropertyRun& run, std::uint32_t at) {
  if (!schema_is_none()) {
    return drop_vertex_property(vertex_handle_at(at), value::ResolvedKey(run.key, run.key_id), &run.guess);
  }
  if (!slots_.vertex_occupied(at)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  return remove_vertex_key_in_run(run, at);
}

// The edge form also keeps edge_keys_ in step. current() is asked before edge_properties_mut, and
// both ways out call follow(), with 0 when the key was absent and -1 when it went.
[[gnu::always_inline]] inline GraphResult<void> TraversalGraph::remove_edge_key_in_run(PropertyRun& run, std::uint32_t at) {
  const value::ResolvedKey key(run.key, run.key_id);
  const bool counted = edge_keys_.current();
  PropertyMap* map = edge_properties_mut(at);
  const std::size_t pos = map ? map->index_near(key, run.guess) : PropertyMap::npos;
  if (pos == PropertyMap::npos) {
    edge_keys_.follow(counted, value::kNoKeyId, 0);
    return {};
  }
  const value::KeyId dropped = map->at(pos).key_id;
  if (undo_log_.unit_open()) {
    // The last argument is false because the edge has a map: without one, pos would be npos and
    // the call would have ended above.
    undo::PropertyRun::Write& w = property_run_entry(run, ElementRefKind::Edge)
                                      .writes.emplace_back(slots_.edge(at).id, std::uint32_t(pos), false);
    w.value = std::move(map->at_mut(pos).value);
    w.had_value = true;
  }
  map->erase_at(pos);
  edge_keys_.follow(counted, dropped, -1);
  return {};
}

GraphResult<void> TraversalGraph::drop_edge_property_in_run(PropertyRun& run, EdgeHandle edge) {
  if (!schema_is_none()) return drop_edge_property(edge, value::ResolvedKey(run.key, run.key_id), &run.guess);
  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  return remove_edge_key_in_run(run, edge.index);
}

GraphResult<void> TraversalGraph::drop_edge_slot_property_in_run(PropertyRun& run, std::uint32_t at) {
  if (!schema_is_none()) {
    return drop_edge_property(edge_handle_at(at), value::ResolvedKey(run.key, run.key_id), &run.guess);
  }
  if (!slots_.edge_slot_occupied(at)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  return remove_edge_key_in_run(run, at);
}

GraphResult<void> TraversalGraph::drop_edge_property(EdgeHandle edge, std::string_view key) {
  return drop_edge_property(edge, value::ResolvedKey(key));
}

// Works as the vertex drop does, with one more case, the edge without a map, which is treated as
// an absent key.
GraphResult<void> TraversalGraph::drop_edge_property(EdgeHandle edge, const value::ResolvedKey& resolved,
                                                     std::uint32_t* guess) {
  const std::string_view key = resolved.text();
  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  const bool counted = edge_keys_.current();
  PropertyMap* map = edge_properties_mut(edge.index);
  const std::size_t pos = !map    ? PropertyMap::npos
                          : guess ? map->index_near(resolved, *guess)
                                  : map->position(resolved).value_or(PropertyMap::npos);
  // Nothing changes unless the key goes.
  edge_keys_.follow(counted, value::kNoKeyId, 0);
  if (pos == PropertyMap::npos) return {};
  if (!schema_is_none()) {
    base::SharedGuard guard(schema_->lock);
    std::vector<std::string> labels;
    if (auto l = edge_label_at(edge.index)) labels.emplace_back(*l);
    auto ok = SchemaValidator::check_removal(schema_->schema, ElementKind::Edge, labels, key);
    if (!ok) return ok;
  }
  const value::KeyId dropped = map->at(pos).key_id;
  ElementProperty removed = map->remove_at(pos);
  // The second follow() of this call: the one above stood for no change, this one takes away the
  // key that has now gone.
  edge_keys_.follow(counted, dropped, -1);
  if (undo_log_.unit_open()) {
    record_property_removal(ElementRefKind::Edge, edge_id_at(edge.index), key, PropertyBefore{pos, std::move(removed)});
  }
  return {};
}

// Writes a value inside a property, at the place path gives; the first segment names the property.
// With a schema, the whole new property value is built aside and checked before it replaces the
// old one. Without a schema, the write goes straight into the stored map.
GraphResult<void> TraversalGraph::set_vertex_property_path(VertexHandle vertex, const JsonPath& path,
                                                           ElementProperty value) {
  auto name_r = write_checks::path_property_name(path);
  if (!name_r) return std::unexpected(std::move(name_r.error()));
  const std::string name(*name_r);
  if (auto ok = write_checks::check_property_value(name, value); !ok) return ok;

  if (schema_mode() != schema::SchemaMode::None) {
    if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
    const std::vector<std::string> labels = labels_of(vertex.index);
    // Declared outside the block so the result outlives the guard, and the lock is released before
    // the map is changed.
    std::pair<std::string, ElementProperty> whole;
    {
      base::SharedGuard guard(schema_->lock);
      // The leaf is coerced first, then placed into the property's current value, or into none if
      // the key is absent, and the result is checked as a whole: a leaf that fits can still give a
      // property that does not.
      auto leaf = SchemaValidator::coerce_path_leaf(schema_->schema, ElementKind::Vertex, labels, path, std::move(value));
      if (!leaf) return std::unexpected(std::move(leaf.error()));
      auto written = write_checks::write_path(vertex_properties_at(vertex.index).get(name), path, std::move(*leaf));
      if (!written) return std::unexpected(std::move(written.error()));
      auto ok = SchemaValidator::check_element_property(schema_->schema, ElementKind::Vertex, labels, name,
                                                        written->second);
      if (!ok) return ok;
      whole = std::move(*written);
    }
    // Before the insert, while the map still holds the state the undo entry has to keep.
    record_vertex_property(vertex, name);
    vertex_properties_mut(vertex.index).insert(value::SmallString(name), std::move(whole.second));
    // Path writes do not pass through prepare_vertex_value as whole-value writes do, so the key is
    // normalized once its new value is in the map.
    compression_normalize_vertex_key(vertex, name);
    return {};
  }

  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  std::optional<PropertyBefore> before;
  // Copied beforehand because write_path_in changes the map in place; with no unit open the copy
  // is saved.
  if (undo_log_.unit_open()) before = before_state(&vertex_properties_at(vertex.index), name);
  auto ok = write_checks::write_path_in(vertex_properties_mut(vertex.index), path, std::move(value));
  if (!ok) return ok;
  if (before) {
    undo_log_.record(undo::VertexProperty{std::string(vertex_id_at(vertex.index)), name, std::move(*before)});
  }
  compression_normalize_vertex_key(vertex, name);
  return {};
}

// The edge form of set_vertex_property_path. An edge without a property map has no current value
// to read under a schema, and gets a map built aside without one.
GraphResult<void> TraversalGraph::set_edge_property_path(EdgeHandle edge, const JsonPath& path, ElementProperty value) {
  auto name_r = write_checks::path_property_name(path);
  if (!name_r) return std::unexpected(std::move(name_r.error()));
  const std::string name(*name_r);
  if (auto ok = write_checks::check_property_value(name, value); !ok) return ok;

  if (schema_mode() != schema::SchemaMode::None) {
    if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
    std::vector<std::string> labels;
    if (auto l = edge_label_at(edge.index)) labels.emplace_back(*l);
    std::pair<std::string, ElementProperty> whole;
    {
      base::SharedGuard guard(schema_->lock);
      auto leaf = SchemaValidator::coerce_path_leaf(schema_->schema, ElementKind::Edge, labels, path, std::move(value));
      if (!leaf) return std::unexpected(std::move(leaf.error()));
      const PropertyMap* map = edge_properties_at(edge.index);
      auto written = write_checks::write_path(map ? map->get(name) : nullptr, path, std::move(*leaf));
      if (!written) return std::unexpected(std::move(written.error()));
      auto ok =
          SchemaValidator::check_element_property(schema_->schema, ElementKind::Edge, labels, name, written->second);
      if (!ok) return ok;
      whole = std::move(*written);
    }
    // Before ensure_edge_properties, which may make the map, so that the entry describes the edge
    // as it was.
    record_edge_property(edge, name);
    ensure_edge_properties(edge.index).insert(value::SmallString(name), std::move(whole.second));
    compression_normalize_edge_key(edge, name);
    return {};
  }

  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  PropertyMap* map = edge_properties_mut(edge.index);
  std::optional<undo::EdgeProperty> entry;
  if (undo_log_.unit_open()) {
    // The last field notes that the edge had no map, which can no longer be seen once the write
    // below has made one.
    entry = undo::EdgeProperty{std::string(edge_id_at(edge.index)), name, before_state(map, name), map == nullptr};
  }
  if (map != nullptr) {
    auto ok = write_checks::write_path_in(*map, path, std::move(value));
    if (!ok) return ok;
  } else {
    // The edge gets its map only once the write into it has succeeded.
    PropertyMap fresh;
    auto ok = write_checks::write_path_in(fresh, path, std::move(value));
    if (!ok) return ok;
    ensure_edge_properties(edge.index) = std::move(fresh);
  }
  if (entry) undo_log_.record(std::move(*entry));
  compression_normalize_edge_key(edge, name);
  return {};
}

// A path of one name drops the whole property. A longer path takes out a part and keeps the
// property with what is left; a path that leads nowhere is a success without change.
GraphResult<void> TraversalGraph::remove_vertex_property_path(VertexHandle vertex, const JsonPath& path) {
  if (auto single = write_checks::single_segment_name(path)) return drop_vertex_property(vertex, *single);

  if (schema_mode() != schema::SchemaMode::None) {
    if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
    const PropertyMap& map = vertex_properties_at(vertex.index);
    const ElementProperty* current = path.size() > 0 && path[0].is_name() ? map.get(path[0].name.view()) : nullptr;
    auto removed = write_checks::remove_path(current, path);
    if (!removed) return {};
    {
      // What is left of the property must still suit the schema, so it is checked before the map
      // is touched.
      base::SharedGuard guard(schema_->lock);
      auto ok = SchemaValidator::check_element_property(schema_->schema, ElementKind::Vertex, labels_of(vertex.index),
                                                        removed->first, removed->second);
      if (!ok) return ok;
    }
    record_vertex_property(vertex, removed->first);
    vertex_properties_mut(vertex.index).insert(value::SmallString(removed->first), std::move(removed->second));
    return {};
  }

  if (!is_live(vertex)) return std::unexpected(storage::element_removed(GraphNodeType::Vertex));
  if (path.size() == 0 || !path[0].is_name()) return {};
  const std::string_view name = path[0].name.view();
  const PropertyMap& map = vertex_properties_at(vertex.index);
  if (!map.contains(name)) return {};
  std::optional<PropertyBefore> before;
  if (undo_log_.unit_open()) before = before_state(&map, name);
  // Depth 1, because segment 0 is the property name already followed by get_mut: for a, b, c the
  // search inside property a starts at b. The undo entry is recorded only when something was
  // removed.
  if (value::json_path::remove_below(*vertex_properties_mut(vertex.index).get_mut(name), path.segments(), 1) && before) {
    undo_log_.record(undo::VertexProperty{std::string(vertex_id_at(vertex.index)), std::string(name), std::move(*before)});
  }
  return {};
}

// As for vertices, with an edge that has no map treated as one that lacks the property.
GraphResult<void> TraversalGraph::remove_edge_property_path(EdgeHandle edge, const JsonPath& path) {
  if (auto single = write_checks::single_segment_name(path)) return drop_edge_property(edge, *single);

  if (schema_mode() != schema::SchemaMode::None) {
    if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
    const PropertyMap* map = edge_properties_at(edge.index);
    const ElementProperty* current =
        map != nullptr && path.size() > 0 && path[0].is_name() ? map->get(path[0].name.view()) : nullptr;
    auto removed = write_checks::remove_path(current, path);
    if (!removed) return {};
    {
      base::SharedGuard guard(schema_->lock);
      std::vector<std::string> labels;
      if (auto l = edge_label_at(edge.index)) labels.emplace_back(*l);
      auto ok = SchemaValidator::check_element_property(schema_->schema, ElementKind::Edge, labels, removed->first,
                                                        removed->second);
      if (!ok) return ok;
    }
    record_edge_property(edge, removed->first);
    ensure_edge_properties(edge.index).insert(value::SmallString(removed->first), std::move(removed->second));
    return {};
  }

  if (!is_live(edge)) return std::unexpected(storage::element_removed(GraphNodeType::Edge));
  PropertyMap* map = edge_properties_mut(edge.index);
  if (map == nullptr || path.size() == 0 || !path[0].is_name()) return {};
  const std::string_view name = path[0].name.view();
  ElementProperty* current = map->get_mut(name);
  if (current == nullptr) return {};
  std::optional<PropertyBefore> before;
  if (undo_log_.unit_open()) before = before_state(map, name);
  if (value::json_path::remove_below(*current, path.segments(), 1) && before) {
    // The last field is false because the map was there before, or the call would have ended
    // above.
    undo_log_.record(
        undo::EdgeProperty{std::string(edge_id_at(edge.index)), std::string(name), std::move(*before), false});
  }
  return {};
}

}  // namespace marrowvine::graph
