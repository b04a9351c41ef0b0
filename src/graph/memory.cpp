/*
 * Estimates the bytes a graph takes by walking its slots, index and compression rules and adding
 * fixed charges and text sizes, without asking the allocator. compute() does the full walk and
 * sorts the bytes into structure, index, property and dictionary sums. footprint_bytes() returns
 * the total and keeps it with the graph under the commit position and the element counts, so a
 * later call can skip the walk while these are the same and the undo log is empty.
 */
#include "graph/memory.hpp"

#include <algorithm>
#include <vector>

namespace marrowvine::graph::memory {

namespace {

// Bytes charged per item. They are plain numbers, not sizeof expressions, so a change to a slot's
// layout does not reach them by itself.
constexpr std::uint64_t kVertexSlot = 120;
constexpr std::uint64_t kEdgeSlot = 136;
constexpr std::uint64_t kGeneration = 4;
constexpr std::uint64_t kLabelListItem = 24;
constexpr std::uint64_t kIdMapEntry = 32;
constexpr std::uint64_t kLabelSetTableEntry = 80;
constexpr std::uint64_t kLabelSetMember = 8;
constexpr std::uint64_t kPropertyMapEntry = 64;

// Multiplied before it is divided, to round down only once: 15 slots give 105 / 8 = 13, where
// dividing first would give 7.
template <class Map>
std::uint64_t table_capacity(const Map& m) {
  // Entries the table holds before it grows: its slots at the maximum load of 7/8.
  return static_cast<std::uint64_t>(m.capacity()) * 7 / 8;
}

std::uint64_t property_map_bytes(const PropertyMap& map) {
  std::uint64_t n = kPropertyMapEntry * map.capacity();
  for (const auto& entry : map) n += entry.key.heap_capacity() + entry.value.estimated_heap_bytes();
  return n;
}

template <class Sets>
std::uint64_t label_set_bytes(const Sets& sets) {
  std::uint64_t n = kLabelSetTableEntry * table_capacity(sets);
  for (const auto& [label, set] : sets) n += text_heap_bytes(label.size()) + kLabelSetMember * set.capacity();
  return n;
}

}  // namespace

void CompressedCount::add(const ElementProperty& value) {
  if (value.is_compressed()) {
    ++compressed_values;
    compressed_plain_bytes += value.compressed_text().length();
    compressed_stored_bytes += value.compressed_text().block_size();
  } else if (value.kind() == value::PropertyKind::PropertyMap) {
    for (const auto& entry : value.map()) add(entry.value);
  }
}

MemoryUsage compute(const TraversalGraph& g) {
  MemoryUsage u;
  const auto& slots = g.slots();

  // By capacity, so free slots count too; the loops below add text and properties for occupied
  // slots alone.
  u.structure_bytes += kVertexSlot * slots.vertex_capacity() + kEdgeSlot * slots.edge_capacity();
  u.structure_bytes += kGeneration * (g.vertex_generation_capacity() + g.edge_generation_capacity());
  const std::uint32_t nv = g.vertex_slot_count();
  for (std::uint32_t v = 0; v < nv; ++v) {
    if (!g.vertex_slot_occupied(v)) continue;
    const auto& labels = slots.vertex(v).labels;
    u.structure_bytes += text_heap_bytes(g.vertex_id_at(v).size()) + kLabelListItem * labels.capacity();
    // Charged at each vertex that carries the label: the same text on three vertices is added
    // three times.
    for (std::string_view l : g.vertex_labels_at(v)) u.structure_bytes += text_heap_bytes(l.size());
    u.property_bytes += property_map_bytes(g.vertex_properties_at(v));
  }
  const std::uint32_t ne = g.edge_slot_count();
  for (std::uint32_t e = 0; e < ne; ++e) {
    if (!g.edge_slot_occupied(e)) continue;
    u.structure_bytes += text_heap_bytes(g.edge_id_at(e).size());
    if (auto l = g.edge_label_at(e)) u.structure_bytes += text_heap_bytes(l->size());
    if (const PropertyMap* p = g.edge_properties_at(e)) u.property_bytes += property_map_bytes(*p);
  }

  const GraphIndex& index = g.graph_index();
  u.index_bytes += kIdMapEntry * (index.vertex_ids.capacity() + index.edge_ids.capacity());
  u.index_bytes += label_set_bytes(index.vertex_label_sets) + label_set_bytes(index.edge_label_sets);

  // Without rules the counts stay zero. total() leaves them out, so skipping this walk does not
  // alter the footprint.
  if (g.compression_rules().any()) {
    for (std::uint32_t v = 0; v < nv; ++v) {
      if (!g.vertex_slot_occupied(v)) continue;
      for (const auto& entry : g.vertex_properties_at(v)) u.compressed.add(entry.value);
    }
    for (std::uint32_t e = 0; e < ne; ++e) {
      if (!g.edge_slot_occupied(e)) continue;
      if (const PropertyMap* p = g.edge_properties_at(e))
        for (const auto& entry : *p) u.compressed.add(entry.value);
    }
  }
  // Each distinct dictionary once, however many rules share it.
  std::vector<const value::CompressionDictionary*> seen;
  // Told apart by address: two dictionaries with equal bytes in separate objects both count.
  g.compression_rules().for_each_rule([&](const compression::Rule& r) {
    if (!r.dictionary || std::find(seen.begin(), seen.end(), r.dictionary.get()) != seen.end()) return;
    seen.push_back(r.dictionary.get());
    u.compression_dictionary_bytes += r.dictionary->bytes.size();
  });
  return u;
}

std::uint64_t footprint_bytes(const TraversalGraph& g) {
  // Entries in the undo log are changes the commit position does not show yet, so the cache is
  // neither read nor filled.
  if (!g.undo_log().entries.empty()) return compute(g).total();
  const FootprintCache key{g.undo_log().commit_seq, g.vertex_count(), g.edge_count(), 0};
  if (auto cached = g.cached_footprint()) {
    if (cached->commit_seq == key.commit_seq && cached->vertices == key.vertices && cached->edges == key.edges) {
      return cached->total;
    }
  }
  FootprintCache fresh = key;
  fresh.total = compute(g).total();
  g.store_footprint(fresh);
  return fresh.total;
}

}  // namespace marrowvine::graph::memory
