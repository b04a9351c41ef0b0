// Raw insertion and removal: keep the generation lists, id maps, label member
// sets and statistics in step with the slots. They check nothing; callers do.
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "graph/auto_ids.hpp"
#include "graph/edge_insert.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

VertexHandle TraversalGraph::insert_vertex_raw(std::string_view id, const std::vector<std::string>& labels,
                                               PropertyMap properties) {
  const absl::InlinedVector<std::string_view, 2> views(labels.begin(), labels.end());
  return insert_vertex_hashed(id, text_hash(id), numbered_id(id), views, std::move(properties));
}

VertexHandle TraversalGraph::insert_vertex_hashed(std::string_view id, std::uint64_t id_hash,
                                                  std::optional<std::uint64_t> number,
                                                  std::span<const std::string_view> labels,
                                                  PropertyMap&& properties) {
  const std::uint32_t slot = slots_.next_vertex_slot();
  generations::ensure(vertex_generations_, slot);
  const VertexHandle handle{slot, vertex_generations_[slot]};

  // Labels met lately take their number, counts and member set from their hints; one that
  // has none (or, as the primary label, no primary count yet) sends the vertex the long way.
  absl::InlinedVector<const VertexLabelHint*, 2> hints;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const VertexLabelHint* h = vertex_label_hint_for(labels[i]);
    if (h == nullptr || (i == 0 && h->primary == nullptr)) {
      hints.clear();
      break;
    }
    hints.push_back(h);
  }
  const bool hinted = hints.size() == labels.size();

  // Each label's hash once, for the label table, the statistics and the member sets.
  absl::InlinedVector<std::size_t, 2> hashes;
  VertexData data;
  data.id = IdText(id);
  data.labels.reserve(labels.size());
  if (hinted) {
    for (const VertexLabelHint* h : hints) data.labels.push_back(h->number);
  } else {
    hashes.reserve(labels.size());
    for (std::string_view l : labels) hashes.push_back(TextHash{}(l));
    for (std::size_t i = 0; i < labels.size(); ++i) data.labels.push_back(labels_.intern(labels[i], hashes[i]));
  }
  if (!properties.empty()) data.properties = std::make_unique<PropertyMap>(std::move(properties));
  const std::uint32_t tag = vertex_tag_of(data.labels.data(), data.labels.size());
  slots_.add_vertex(std::move(data), tag, vertex_id_key_of(number));
  index_.vertex_ids.insert_numbered(id_hash, number, slot, vertex_key_of());
  learn_vertex_slot(number, slot);

  ++statistics_.vertex_count;
  if (hinted) {
    for (const VertexLabelHint* h : hints) ++*h->count;
    if (!hints.empty()) ++*hints.front()->primary;
    for (const VertexLabelHint* h : hints) h->members->insert(handle);
    return handle;
  }
  if (!labels.empty()) {
    for (std::size_t i = 0; i < labels.size(); ++i) statistics::increment(statistics_.vertex_labels, labels[i], hashes[i]);
    statistics::increment(statistics_.primary_vertex_labels, labels.front(), hashes.front());
  }
  for (std::size_t i = 0; i < labels.size(); ++i) index_.insert_node_label(labels[i], hashes[i], handle);
  remember_vertex_label_hints(labels, std::as_const(slots_).vertex(slot).labels, hashes);
  return handle;
}

void TraversalGraph::remember_vertex_label_hints(std::span<const std::string_view> labels, const LabelNumbers& numbers,
                                                 const absl::InlinedVector<std::size_t, 2>& hashes) {
  const std::size_t n = labels.size() < kVertexLabelHints ? labels.size() : kVertexLabelHints;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = statistics_.vertex_labels.find(labels[i], hashes[i]);
    const auto m = index_.vertex_label_sets.find(labels[i], hashes[i]);
    if (c == statistics_.vertex_labels.end() || m == index_.vertex_label_sets.end()) continue;
    const auto p = statistics_.primary_vertex_labels.find(labels[i], hashes[i]);
    VertexLabelHint hint{labels_.name(numbers[i]),
                         numbers[i],
                         &c->second,
                         p == statistics_.primary_vertex_labels.end() ? nullptr : &p->second,
                         &m->second,
                         statistics_.vertex_labels.size(),
                         statistics_.primary_vertex_labels.size(),
                         index_.vertex_label_sets.size()};
    // A label keeps one hint: a stale one of the same text is replaced in place.
    VertexLabelHint* at = nullptr;
    for (VertexLabelHint& h : vertex_label_hints_)
      if (h.count != nullptr && h.text == hint.text) at = &h;
    if (at == nullptr) at = &vertex_label_hints_[next_vertex_label_hint_++ % kVertexLabelHints];
    *at = hint;
  }
}

EdgeHandle TraversalGraph::insert_edge_raw(std::string_view id, const std::optional<std::string>& label,
                                           std::optional<PropertyMap> properties, VertexHandle from,
                                           VertexHandle to) {
  return insert_edge_slots(id, text_hash(id), numbered_id(id), label, properties ? &*properties : nullptr, from.index,
                           to.index);
}

std::optional<undo::VertexRemoved> TraversalGraph::remove_vertex_raw(VertexHandle handle, bool record) {
  if (!is_live(handle)) return std::nullopt;
  if (!record) {
    remove_vertex_into(handle, nullptr);
    return std::nullopt;
  }
  std::optional<undo::VertexRemoved> removed(std::in_place);
  remove_vertex_into(handle, &*removed);
  return removed;
}

void TraversalGraph::remove_vertex_into(VertexHandle handle, undo::VertexRemoved* removed) {
  const std::uint32_t v = handle.index;
  const bool record = removed != nullptr;

  // Newest outgoing first, then newest incoming; a self-loop was already met among the outgoing.
  absl::InlinedVector<EdgeHandle, 8> incident;
  const AdjRange out = slots_.out_edges(v);
  const AdjRange in = slots_.in_edges(v);
  incident.reserve(out.size() + in.size());
  for (const AdjEntry& e : out) incident.push_back(edge_handle_at(e.edge));
  for (const AdjEntry& e : in)
    if (e.other != v) incident.push_back(edge_handle_at(e.edge));

  std::vector<EdgeImage> images;
  if (record) images.reserve(incident.size());
  for (const EdgeHandle& e : incident) {
    if (!record) {
      remove_edge_into(e.index, e, nullptr);
    } else if (!remove_edge_into(e.index, e, &images.emplace_back())) {
      images.pop_back();
    }
  }

  index_.vertex_ids.remove(vertex_id_at(v), vertex_key_of());
  VertexData data = slots_.remove_vertex(v);

  if (statistics_.vertex_count > 0) --statistics_.vertex_count;
  // Each label's counts and member set. Through the label's hint where none of them loses its
  // map entry, so the hints stay good; else the long way, and the hints go, as entries may.
  for (std::size_t i = 0; i < data.labels.size(); ++i) {
    const std::string_view l = labels_.name(data.labels[i]);
    const VertexLabelHint* h = vertex_label_hint_for(l);
    if (h != nullptr && *h->count > 1 && (i > 0 || (h->primary != nullptr && *h->primary > 1)) &&
        h->members->size() > 1) {
      --*h->count;
      if (i == 0) --*h->primary;
      h->members->remove(handle);
      continue;
    }
    forget_vertex_label_hints();
    statistics::decrement(statistics_.vertex_labels, l);
    if (i == 0) statistics::decrement(statistics_.primary_vertex_labels, l);
    index_.remove_node_label(l, handle);
  }
  vertex_generations_[v] = next_generation(vertex_generations_[v]);

  if (!record) return;
  // The slot's own id and label numbers: the image takes them as they are.
  removed->image.id = std::move(data.id);
  removed->image.labels = std::move(data.labels);
  if (data.properties) removed->image.properties = std::move(*data.properties);
  removed->edges = std::move(images);
}

std::optional<EdgeImage> TraversalGraph::remove_edge_raw(EdgeHandle handle, bool record) {
  if (!is_live(handle)) return std::nullopt;
  return remove_edge_at(handle.index, handle, record);
}

std::optional<EdgeImage> TraversalGraph::remove_edge_at(std::uint32_t slot, EdgeHandle handle, bool record) {
  if (!record) {
    remove_edge_into(slot, handle, nullptr);
    return std::nullopt;
  }
  std::optional<EdgeImage> image(std::in_place);
  if (!remove_edge_into(slot, handle, &*image)) image.reset();
  return image;
}

bool TraversalGraph::remove_edge_into(std::uint32_t slot, EdgeHandle handle, EdgeImage* into) {
  if (!slots_.edge_occupied(slot)) return false;
  const std::uint32_t src = slots_.source(slot), tgt = slots_.target(slot);

  EdgeImage* image = nullptr;
  if (into != nullptr && slots_.vertex_occupied(src) && slots_.vertex_occupied(tgt)) {
    image = into;
    // Copied, then moved in: a copy of a short id is its eight bytes.
    image->source = IdText(std::as_const(slots_).vertex(src).id);
    image->target = IdText(std::as_const(slots_).vertex(tgt).id);
  }

  const std::optional<std::string_view> label = edge_label_at(slot);
  index_.edge_ids.remove(edge_id_at(slot), edge_key_of());
  if (image) {
    const EdgeData& edge = std::as_const(slots_).edge(slot);
    image->id = IdText(edge.id);
    image->label = edge.label;
    const bool counted = edge_keys_.current();
    if (PropertyMap* p = edge_properties_mut(slot)) {
      edge_keys_.follow_map(counted, *p, -1);
      image->properties = std::move(*p);
    }
  }
  remove_edge_properties(slot);
  slots_.remove_edge(slot);

  if (statistics_.edge_count > 0) --statistics_.edge_count;
  if (label) {
    // Through the label's hint where neither its count nor its set loses its map entry, as
    // for a vertex's labels.
    const EdgeLabelHint* h = edge_label_hint_for(*label);
    if (h != nullptr && *h->count > 1 && h->members->size() > 1) {
      --*h->count;
      h->members->remove(handle.index, index_.edge_label_positions);
    } else {
      forget_edge_label_hint();  // the label's entries may go
      statistics::decrement(statistics_.edge_labels, *label);
      index_.remove_edge_label(*label, handle);
    }
  }
  edge_generations_[slot] = next_generation(edge_generations_[slot]);
  return image != nullptr;
}


GraphResult<std::string> TraversalGraph::next_value_node_sequence() {
  std::uint64_t hash = 0;
  return next_node_auto_id(hash);
}

GraphResult<std::string> TraversalGraph::next_value_edge_sequence() {
  std::uint64_t hash = 0;
  return next_edge_auto_id(hash);
}

// No slot is next for these ids, so each is hashed.
GraphResult<std::string> TraversalGraph::next_node_auto_id(std::uint64_t& hash) {
  char text[24];
  NewAutoId id;
  if (auto made = next_node_auto_text_at(kNoIndex, text, id); !made) return std::unexpected(std::move(made.error()));
  hash = id.hash;
  return std::string(id.text);
}

GraphResult<std::string> TraversalGraph::next_edge_auto_id(std::uint64_t& hash) {
  char text[24];
  NewAutoId id;
  if (auto made = next_edge_auto_text_at(kNoIndex, text, id); !made) return std::unexpected(std::move(made.error()));
  hash = id.hash;
  return std::string(id.text);
}

}  // namespace marrowvine::graph
