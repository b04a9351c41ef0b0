#include "graph/edge_label_degrees.hpp"

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {
namespace {

// An entry's tag below this is its label's number (the tags above stand for none and wide).
static_assert(EdgeLabelDegrees::kNumbers < kAdjNoLabel && EdgeLabelDegrees::kNumbers < kAdjWideLabel);

// How many occupied slots' arrays are read to choose the columns.
constexpr std::uint32_t kChoosingSlots = 4096;

// Gives the first labels met a column each, up to the most columns; false when none is met.
bool choose_label_columns(const TraversalGraph& graph, EdgeLabelDegrees& made) {
  made.column_of.fill(EdgeLabelDegrees::kNoColumn);
  const auto note = [&](AdjRange range) {
    for (const AdjEntry& e : range) {
      if (e.label >= EdgeLabelDegrees::kNumbers || made.column_of[e.label] != EdgeLabelDegrees::kNoColumn) continue;
      if (made.width == EdgeLabelDegrees::kColumns) return;
      made.column_of[e.label] = std::uint8_t(made.width++);
    }
  };
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0; i < graph.vertex_slot_count() && seen < kChoosingSlots; ++i) {
    if (!graph.vertex_slot_occupied(i)) continue;
    ++seen;
    note(graph.out_edges_at(i));
    note(graph.in_edges_at(i));
  }
  return made.width > 0;
}

void count_labels_into(const EdgeLabelDegrees& made, AdjRange range, std::uint32_t* row) {
  for (const AdjEntry& e : range) {
    if (e.label < EdgeLabelDegrees::kNumbers && made.column_of[e.label] != EdgeLabelDegrees::kNoColumn) {
      ++row[made.column_of[e.label]];
    }
  }
}

std::shared_ptr<const EdgeLabelDegrees> make_label_degrees(const TraversalGraph& graph, std::uint64_t stamp) {
  auto made = std::make_shared<EdgeLabelDegrees>();
  made->stamp = stamp;
  if (!choose_label_columns(graph, *made)) return nullptr;
  const std::uint32_t n = graph.vertex_slot_count();
  made->slots = n;
  made->out.assign(std::size_t{n} * made->width, 0);
  made->in.assign(std::size_t{n} * made->width, 0);
  // An array longer than a count holds could not be told apart: keep none.
  const bool whole = each_occupied_slot(graph, [&](std::uint32_t i, AdjRange outs, AdjRange ins) {
    if (outs.size() >= UINT32_MAX || ins.size() >= UINT32_MAX) return false;
    count_labels_into(*made, outs, &made->out[std::size_t{i} * made->width]);
    count_labels_into(*made, ins, &made->in[std::size_t{i} * made->width]);
    return true;
  });
  if (!whole) return nullptr;
  return made;
}

}  // namespace

std::shared_ptr<const EdgeLabelDegrees> EdgeLabelDegreeKeeper::get(const TraversalGraph& graph) {
  const std::uint64_t stamp = graph.slots().adjacency_stamp();
  return kept_.get(stamp, [&] { return make_label_degrees(graph, stamp); });
}

}  // namespace marrowvine::graph
