// Label counts and live element counts of a graph, kept in step with its slots
// so that counting queries and the statistics report need not scan them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/text_hash.hpp"

namespace marrowvine::graph {

// Label text to a count; an entry whose count reaches 0 is deleted.
using CountMap = absl::flat_hash_map<std::string, std::uint64_t, TextHash, TextEq>;

namespace statistics {

// Adds 1 to the label's count, adding the label with 1 when absent.
void increment(CountMap& map, std::string_view label);
// The same with the label's TextHash already worked out.
void increment(CountMap& map, std::string_view label, std::size_t hash);
// Takes 1 from the label's count; deletes the entry when it was 1 or 0. An absent label changes nothing.
void decrement(CountMap& map, std::string_view label);
// The (label, count) pairs in ascending byte order of the label.
std::vector<std::pair<std::string, std::uint64_t>> sorted(const CountMap& map);

}  // namespace statistics

struct GraphStatistics {
  CountMap vertex_labels;          // live vertices whose label list holds the label
  CountMap primary_vertex_labels;  // live vertices whose first label it is
  CountMap edge_labels;            // live edges with the label
  std::uint64_t vertex_count = 0;
  std::uint64_t edge_count = 0;

  std::uint64_t vertex_label_count(std::string_view label) const;
  std::uint64_t edge_label_count(std::string_view label) const;
  std::vector<std::pair<std::string, std::uint64_t>> edge_label_counts() const;
  std::vector<std::pair<std::string, std::uint64_t>> primary_vertex_label_counts() const;

  // Moves one vertex's contribution from its old label list to its new one;
  // vertex_count is not touched.
  template <class OldRange, class NewRange>
  void vertex_relabeled(const OldRange& old_labels, const NewRange& new_labels) {
    bool first = true;
    std::string_view old_first, new_first;
    for (const auto& l : old_labels) {
      if (first) old_first = l;
      first = false;
      statistics::decrement(vertex_labels, l);
    }
    if (!first) statistics::decrement(primary_vertex_labels, old_first);
    first = true;
    for (const auto& l : new_labels) {
      if (first) new_first = l;
      first = false;
      statistics::increment(vertex_labels, l);
    }
    if (!first) statistics::increment(primary_vertex_labels, new_first);
  }
};

}  // namespace marrowvine::graph
