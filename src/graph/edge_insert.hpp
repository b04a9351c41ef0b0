// The edge insert under every edge write: slots, generation, counts, id map and label members.
//
// In a header so that the storage interface's edge insert (a load's every row) inlines it,
// while the raw insert of undo and replay shares the same code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

namespace generations {

// Slots past the list start at generation 1.
template <class Generations>
inline void ensure(Generations& gens, std::uint32_t slot) {
  while (gens.size() <= slot) gens.push_back(1);
}

}  // namespace generations

inline EdgeHandle TraversalGraph::insert_edge_slots(std::string_view id, std::uint64_t id_hash,
                                                    const std::optional<std::uint64_t>& number,
                                                    const std::optional<std::string>& label, PropertyMap* properties,
                                                    std::uint32_t from, std::uint32_t to, bool by_number,
                                                    Slots::DeferredEdge* deferred) {
  // Edges of a label met lately take its number, count and member set from its hint.
  const EdgeLabelHint* hint = label ? edge_label_hint_for(*label) : nullptr;
  const std::size_t label_hash = label && hint == nullptr ? TextHash{}(*label) : 0;
  EdgeData data{IdText(id)};
  if (label) data.label = hint != nullptr ? hint->number : labels_.intern(*label, label_hash);
  const std::uint32_t label_number = data.label;
  const std::uint32_t slot =
      deferred == nullptr
          ? slots_.add_edge(from, to, std::move(data), label_number)
          : (*deferred = slots_.add_edge_deferred(from, to, std::move(data), label_number)).edge;
  generations::ensure(edge_generations_, slot);
  const EdgeHandle handle{slot, edge_generations_[slot]};
  if (properties) {
    const bool counted = edge_keys_.current();
    edge_keys_.changed();
    edge_keys_.follow_map(counted, edge_props_.put(slot, std::move(*properties)), 1);
  }

  ++statistics_.edge_count;
  std::uint64_t* count = nullptr;
  if (label) {
    if (hint != nullptr) {
      count = hint->count;
    } else {
      auto c = statistics_.edge_labels.find(*label, label_hash);
      if (c == statistics_.edge_labels.end()) c = statistics_.edge_labels.emplace(*label, 0).first;
      count = &c->second;
    }
    ++*count;
  }
  if (by_number) {
    index_.edge_ids.insert_taken_numbered(slot);
  } else {
    index_.edge_ids.insert_numbered(id_hash, number, slot, edge_key_of());
  }
  if (label) {
    SlotSet* members = hint != nullptr ? hint->members : nullptr;
    if (hint == nullptr) {
      auto m = index_.edge_label_sets.find(*label, label_hash);
      if (m == index_.edge_label_sets.end()) m = index_.edge_label_sets.emplace(*label, SlotSet{}).first;
      members = &m->second;
    }
    members->insert(slot, index_.edge_label_positions);
    if (hint == nullptr) {
      const std::uint32_t number = slots_.edge(slot).label;
      remember_edge_label_hint(EdgeLabelHint{labels_.name(number), number, count, members,
                                             statistics_.edge_labels.size(), index_.edge_label_sets.size()});
    }
  }
  return handle;
}

}  // namespace marrowvine::graph
