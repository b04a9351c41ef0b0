#include "graph/bulk_load.hpp"

namespace marrowvine::graph {

EdgeLoader::EdgeLoader(TraversalGraph& graph, const std::vector<std::uint32_t>& out_degree,
                       const std::vector<std::uint32_t>& in_degree)
    : graph_(graph) {
  std::uint64_t total = 0;
  for (std::uint32_t d : out_degree) total += d;
  const std::size_t n = std::min(out_degree.size(), in_degree.size());
  if (!graph_.slots_.lay_out_adjacency(out_degree.data(), in_degree.data(), n)) {
    for (std::uint32_t v = 0; v < n; ++v)
      if (out_degree[v] > 0 || in_degree[v] > 0) graph_.slots_.reserve_adjacency(v, out_degree[v], in_degree[v]);
  }
  auto& ids = graph_.index_.edge_ids;
  if (total > 0) ids.reserve(ids.size() + total, graph_.edge_key_of());
  first_ = ids.size();
}

void EdgeLoader::add(std::string_view id, std::uint32_t label, std::uint32_t from, std::uint32_t to,
                     value::PropertyMap* properties) {
  EdgeData data;
  data.id = IdText(id);
  data.label = label;
  const std::uint32_t slot = graph_.slots_.add_edge(from, to, std::move(data));
  auto& gens = graph_.edge_generations_;
  while (gens.size() <= slot) gens.push_back(1);
  if (properties && !properties->empty()) graph_.edge_props_.put(slot, std::move(*properties));
  graph_.index_.edge_ids.append_unindexed(slot);
  if (label != kNoLabel) {
    if (label >= label_counts_.size()) label_counts_.resize(std::size_t{label} + 1, 0);
    if (label_counts_[label]++ == 0) label_order_.push_back(label);
  }
  ++added_;
}

void EdgeLoader::finish() {
  auto& ids = graph_.index_.edge_ids;
  if (added_ == 0 && !ids.has_unindexed()) return;
  ids.index_appended(graph_.edge_key_of());
  graph_.statistics_.edge_count += added_;
  added_ = 0;
  // The label entries in order of first use, as one-by-one inserts make them.
  std::vector<SlotSet*> sets(label_counts_.size(), nullptr);
  for (std::uint32_t l : label_order_) {
    const std::string_view name = graph_.labels_.name(l);
    auto c = graph_.statistics_.edge_labels.find(name);
    if (c == graph_.statistics_.edge_labels.end())
      graph_.statistics_.edge_labels.emplace(std::string(name), label_counts_[l]);
    else
      c->second += label_counts_[l];
    if (graph_.index_.edge_label_sets.find(name) == graph_.index_.edge_label_sets.end())
      graph_.index_.edge_label_sets.emplace(std::string(name), SlotSet{});
  }
  for (std::uint32_t l : label_order_) sets[l] = &graph_.index_.edge_label_sets.find(graph_.labels_.name(l))->second;
  if (!label_order_.empty()) {
    for (std::size_t p = first_; p < ids.size(); ++p) {
      const std::uint32_t slot = ids.at(p);
      const std::uint32_t l = graph_.slots_.edge(slot).label;
      if (l != kNoLabel) sets[l]->insert(slot, graph_.index_.edge_label_positions);
    }
  }
  label_counts_.clear();
  label_order_.clear();
  first_ = ids.size();
}

VertexSlotFinder::VertexSlotFinder(const TraversalGraph& graph) : graph_(graph) {
  const std::uint32_t n = graph.vertex_slot_count();
  // Automatic ids run from 1 up; a table a few times the vertex count covers them and more.
  const std::uint64_t bound = std::uint64_t{graph.vertex_count()} * 2 + 1024;
  std::uint64_t top = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!graph.vertex_slot_occupied(v)) continue;
    std::uint64_t d;
    if (!decimal(graph.vertex_id_at(v), d)) {
      other_ = true;
    } else if (d >= bound) {
      large_ = true;
    } else if (d + 1 > top) {
      top = d + 1;
    }
  }
  table_.assign(static_cast<std::size_t>(top), kNoIndex);
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!graph.vertex_slot_occupied(v)) continue;
    std::uint64_t d;
    if (decimal(graph.vertex_id_at(v), d) && d < top) table_[static_cast<std::size_t>(d)] = v;
  }
}

}  // namespace marrowvine::graph
