// Edge label degrees: made on the second ask in one state of the edge arrays, holding for each
// live slot the entries of each label that got a column; the first labels met on the leading
// slots' arrays get one, up to the most columns; a label met only later, one past the columns,
// an unlabelled edge and a label number too wide for a tag are counted nowhere.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "graph/storage.hpp"

namespace mg = marrowvine::graph;
using mg::EdgeLabelDegrees;
using mg::TraversalGraph;
using mg::VertexHandle;

namespace {

struct LabelDegrees : ::testing::Test {
  TraversalGraph g;

  VertexHandle add(std::string id) {
    auto h = g.add_vertex(std::string_view(id), {"v"}, {});
    if (!h) throw std::runtime_error(h.error().message());
    return *h;
  }
  void link(VertexHandle from, VertexHandle to, std::optional<std::string> label) {
    auto e = g.add_edge(std::nullopt, std::move(label), from, to, {});
    if (!e) throw std::runtime_error(e.error().message());
  }
  std::shared_ptr<const EdgeLabelDegrees> degrees() {
    if (auto kept = g.edge_label_degrees()) return kept;
    return g.edge_label_degrees();
  }
  // Each column agrees with the entries of its label, slot by slot, both arrays.
  void agree(const EdgeLabelDegrees& d) {
    ASSERT_EQ(d.size(), g.vertex_slot_count());
    for (std::uint32_t number = 0; number < EdgeLabelDegrees::kNumbers; ++number) {
      const auto column = d.column(number);
      if (!column) continue;
      for (std::uint32_t i = 0; i < d.size(); ++i) {
        if (!g.vertex_slot_occupied(i)) continue;
        const auto count = [&](mg::AdjRange range) {
          std::uint32_t n = 0;
          for (const mg::AdjEntry& e : range) n += g.entry_label(e) == number;
          return n;
        };
        EXPECT_EQ(d.out[std::size_t{i} * d.width + *column], count(g.out_edges_at(i))) << number << " " << i;
        EXPECT_EQ(d.in[std::size_t{i} * d.width + *column], count(g.in_edges_at(i))) << number << " " << i;
      }
    }
  }
  bool has_column(std::string_view label) {
    const auto number = g.label_number(label);
    return number && degrees()->column(*number).has_value();
  }
};

TEST_F(LabelDegrees, TheFirstLabelsMetGetColumnsAndAgreeWithTheArrays) {
  const VertexHandle a = add("a"), b = add("b"), c = add("c");
  // Six labels on the leading arrays, a self loop, parallel edges, an unlabelled edge.
  for (const char* label : {"l0", "l1", "l2", "l3", "l4", "l5"}) link(a, b, std::string(label));
  link(a, b, std::string("l1"));
  link(c, c, std::string("l2"));
  link(b, a, std::nullopt);
  // A label met only on slots past those the columns are chosen from.
  VertexHandle last = c;
  for (int i = 0; i < 5000; ++i) last = add("n" + std::to_string(i));
  link(last, a, std::string("late"));
  EXPECT_EQ(g.edge_label_degrees(), nullptr);
  const auto d = g.edge_label_degrees();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g.edge_label_degrees(), d);
  EXPECT_EQ(d->width, EdgeLabelDegrees::kColumns);
  agree(*d);
  std::uint32_t columned = 0;
  for (const char* label : {"l0", "l1", "l2", "l3", "l4", "l5"}) columned += has_column(label);
  EXPECT_EQ(columned, EdgeLabelDegrees::kColumns);
  EXPECT_FALSE(has_column("late"));
  EXPECT_FALSE(has_column("v"));  // a vertex label
}

TEST_F(LabelDegrees, AChangeToTheArraysRetiresThemAndNoLabelsKeepNone) {
  const VertexHandle a = add("a"), b = add("b");
  link(a, b, std::nullopt);
  EXPECT_EQ(degrees(), nullptr);  // no labelled entry: nothing to count
  link(b, a, std::string("e"));
  const auto before = degrees();
  ASSERT_NE(before, nullptr);
  link(a, a, std::string("e"));
  EXPECT_EQ(g.edge_label_degrees(), nullptr);
  const auto after = g.edge_label_degrees();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  agree(*after);
  EXPECT_EQ(after->out[std::size_t{a.index} * after->width + *after->column(*g.label_number("e"))], 1u);
  EXPECT_EQ(after->in[std::size_t{a.index} * after->width + *after->column(*g.label_number("e"))], 2u);
}

}  // namespace
