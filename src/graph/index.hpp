// GraphIndex: elements by id and by label.
#pragma once

#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "graph/compact_index.hpp"
#include "graph/handle.hpp"
#include "graph/text_hash.hpp"

namespace marrowvine::graph {

template <class H>
using LabelSets = absl::flat_hash_map<std::string, HandleSet<H>, TextHash, TextEq>;

struct GraphIndex {
  IdMap vertex_ids;  // id text to vertex slot; the texts live in the slots
  IdMap edge_ids;
  LabelSets<VertexHandle> vertex_label_sets;  // a label has an entry exactly while a live vertex carries it
  absl::flat_hash_map<std::string, SlotSet, TextHash, TextEq> edge_label_sets;  // members by slot
  SlotSet::Positions edge_label_positions;  // by edge slot: its position in its label's set

  // Adds the handle at the end of the label's member set (created when absent); a member stays where it is.
  void insert_node_label(std::string_view label, VertexHandle handle) {
    insert_label(vertex_label_sets, label, TextHash{}(label), handle);
  }
  void insert_edge_label(std::string_view label, EdgeHandle handle) { insert_edge_label(label, TextHash{}(label), handle); }
  // The same with the label's TextHash already worked out.
  void insert_node_label(std::string_view label, std::size_t hash, VertexHandle handle) {
    insert_label(vertex_label_sets, label, hash, handle);
  }
  void insert_edge_label(std::string_view label, std::size_t hash, EdgeHandle handle) {
    auto it = edge_label_sets.find(label, hash);
    if (it == edge_label_sets.end()) it = edge_label_sets.emplace(std::string(label), SlotSet{}).first;
    it->second.insert(handle.index, edge_label_positions);
  }
  // Fetches ahead the place of the label's member set that inserting the handle reads (a hint).
  void prefetch_node_label_member(std::string_view label, VertexHandle handle) const {
    auto it = vertex_label_sets.find(label);
    if (it != vertex_label_sets.end()) it->second.prefetch(handle);
  }
  // Removes the handle (the last member takes its place); an emptied set loses its label entry.
  void remove_node_label(std::string_view label, VertexHandle handle) { remove_label(vertex_label_sets, label, handle); }
  void remove_edge_label(std::string_view label, EdgeHandle handle) {
    auto it = edge_label_sets.find(label);
    if (it == edge_label_sets.end()) return;
    it->second.remove(handle.index, edge_label_positions);
    if (it->second.empty()) edge_label_sets.erase(it);
  }

  // The members of a label, or null for a label no element carries.
  const HandleSet<VertexHandle>* vertex_members(std::string_view label) const { return members(vertex_label_sets, label); }
  const SlotSet* edge_members(std::string_view label) const { return members(edge_label_sets, label); }

 private:
  template <class Sets, class H>
  static void insert_label(Sets& sets, std::string_view label, std::size_t hash, H handle) {
    auto it = sets.find(label, hash);
    if (it == sets.end()) it = sets.emplace(std::string(label), typename Sets::mapped_type{}).first;
    it->second.insert(handle);
  }
  template <class Sets, class H>
  static void remove_label(Sets& sets, std::string_view label, H handle) {
    auto it = sets.find(label);
    if (it == sets.end()) return;
    it->second.remove(handle);
    if (it->second.empty()) sets.erase(it);
  }
  template <class Sets>
  static const typename Sets::mapped_type* members(const Sets& sets, std::string_view label) {
    auto it = sets.find(label);
    return it == sets.end() ? nullptr : &it->second;
  }
};

}  // namespace marrowvine::graph
