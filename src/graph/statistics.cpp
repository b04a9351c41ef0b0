/*
 * Keeps label counts in maps where an absent label stands for zero: an increment adds it at 1, a
 * decrement drops it at its last use, and readers get 0 or a list in label order.
 */
#include "graph/statistics.hpp"

#include <algorithm>

namespace marrowvine::graph {

namespace statistics {

void increment(CountMap& map, std::string_view label) { increment(map, label, TextHash{}(label)); }

// `hash` must be the TextHash of this same `label`, as the form above passes; it serves the lookup
// only.
void increment(CountMap& map, std::string_view label, std::size_t hash) {
  auto it = map.find(label, hash);
  if (it == map.end()) {
    map.emplace(std::string(label), 1);
  } else {
    ++it->second;
  }
}

void decrement(CountMap& map, std::string_view label) {
  auto it = map.find(label);
  if (it == map.end()) return;
  // A count of 2 goes to 1, but 1 loses its entry, so spent labels stay out of the sorted lists.
  if (it->second <= 1) {
    map.erase(it);
  } else {
    --it->second;
  }
}

std::vector<std::pair<std::string, std::uint64_t>> sorted(const CountMap& map) {
  // Copies the entries, so later changes to the map leave the result as it was.
  std::vector<std::pair<std::string, std::uint64_t>> out(map.begin(), map.end());
  // std::string compares as unsigned bytes (char_traits<char>::lt), prefix first.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace statistics

std::uint64_t GraphStatistics::vertex_label_count(std::string_view label) const {
  auto it = vertex_labels.find(label);
  return it == vertex_labels.end() ? 0 : it->second;
}

std::uint64_t GraphStatistics::edge_label_count(std::string_view label) const {
  auto it = edge_labels.find(label);
  return it == edge_labels.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, std::uint64_t>> GraphStatistics::edge_label_counts() const {
  return statistics::sorted(edge_labels);
}

std::vector<std::pair<std::string, std::uint64_t>> GraphStatistics::primary_vertex_label_counts() const {
  return statistics::sorted(primary_vertex_labels);
}

}  // namespace marrowvine::graph
