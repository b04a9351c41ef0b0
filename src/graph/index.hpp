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
  LabelSets<EdgeHandle> edge_label_sets;

  // Adds the handle at the end of the label's member set (created when absent); a member stays where it is.
  void insert_node_label(std::string_view label, VertexHandle handle) { insert_label(vertex_label_sets, label, handle); }
  void insert_edge_label(std::string_view label, EdgeHandle handle) { insert_label(edge_label_sets, label, handle); }
  // Removes the handle (the last member takes its place); an emptied set loses its label entry.
  void remove_node_label(std::string_view label, VertexHandle handle) { remove_label(vertex_label_sets, label, handle); }
  void remove_edge_label(std::string_view label, EdgeHandle handle) { remove_label(edge_label_sets, label, handle); }

  // The members of a label, or null for a label no element carries.
  const HandleSet<VertexHandle>* vertex_members(std::string_view label) const { return members(vertex_label_sets, label); }
  const HandleSet<EdgeHandle>* edge_members(std::string_view label) const { return members(edge_label_sets, label); }

 private:
  template <class H>
  static void insert_label(LabelSets<H>& sets, std::string_view label, H handle) {
    auto it = sets.find(label);
    if (it == sets.end()) it = sets.emplace(std::string(label), HandleSet<H>{}).first;
    it->second.insert(handle);
  }
  template <class H>
  static void remove_label(LabelSets<H>& sets, std::string_view label, H handle) {
    auto it = sets.find(label);
    if (it == sets.end()) return;
    it->second.remove(handle);
    if (it->second.empty()) sets.erase(it);
  }
  template <class H>
  static const HandleSet<H>* members(const LabelSets<H>& sets, std::string_view label) {
    auto it = sets.find(label);
    return it == sets.end() ? nullptr : &it->second;
  }
};

}  // namespace marrowvine::graph
