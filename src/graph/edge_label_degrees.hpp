// Edge label degrees: for each vertex slot, how many entries of each of a few edge labels its
// outgoing and its incoming edge arrays hold, 4 bytes a label and array. A whole-graph count
// of a labelled walk (g.v().has("x").out("f").count()) then reads a few bytes a vertex from
// dense arrays instead of testing every entry of its arrays.
//
// The labels counted are the first few numbers met on the entries of the leading vertices'
// arrays (most graphs have few edge labels, and every vertex has some of them): a walk naming
// a label without a column is not answered here and tests its entries. Kept for one state of
// the edge arrays and made on the second ask in that state, as the degrees are (stamp_kept.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graph/stamp_kept.hpp"

namespace marrowvine::graph {

class TraversalGraph;

struct EdgeLabelDegrees {
  // At most this many labels get a column.
  static constexpr std::uint32_t kColumns = 4;
  // Label numbers below this may get a column (an entry's label tag is its number there).
  static constexpr std::uint32_t kNumbers = 32;
  static constexpr std::uint8_t kNoColumn = 0xFF;

  std::uint64_t stamp = 0;
  std::uint32_t width = 0;  // the columns a slot has
  std::array<std::uint8_t, kNumbers> column_of{};
  // By slot times width plus the label's column: the entries of that label in the array.
  std::vector<std::uint32_t> out;
  std::vector<std::uint32_t> in;
  std::uint32_t slots = 0;

  std::uint32_t size() const noexcept { return slots; }
  // The column of a label number; none for a number without one.
  std::optional<std::uint32_t> column(std::uint32_t number) const noexcept {
    if (number >= kNumbers || column_of[number] == kNoColumn) return std::nullopt;
    return column_of[number];
  }
};

class EdgeLabelDegreeKeeper {
 public:
  // The degrees for the graph as it stands; null on the first ask in this state, and for a
  // graph whose leading arrays hold no labelled entry. The graph must not change while they are read.
  std::shared_ptr<const EdgeLabelDegrees> get(const TraversalGraph& graph);

 private:
  StampKept<EdgeLabelDegrees> kept_;
};

}  // namespace marrowvine::graph
