// Vertex degrees: made on the second ask in one state of the edge arrays, holding
// each live slot's array lengths and a mark for vacant slots, and never handed out
// again once an edge or vertex is added or dropped, or a change is rolled back.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/storage.hpp"

namespace mg = marrowvine::graph;
using mg::TraversalGraph;
using mg::VertexDegrees;
using mg::VertexHandle;

namespace {

// Member initialisers run in order of declaration, so the graph has to stay declared ahead of the
// vertices that add() puts into it.
struct Degrees : ::testing::Test {
  TraversalGraph g;
  VertexHandle a = add("a");
  VertexHandle b = add("b");
  VertexHandle c = add("c");

  VertexHandle add(std::string id) {
    auto h = g.add_vertex(std::string_view(id), {"v"}, {});
    // Throws because GoogleTest's ASSERT macros return without a value and cannot stand in a
    // function that returns a handle.
    if (!h) throw std::runtime_error(h.error().message());
    return *h;
  }
  mg::EdgeHandle link(VertexHandle from, VertexHandle to) {
    auto e = g.add_edge(std::nullopt, std::string("e"), from, to, {});
    if (!e) throw std::runtime_error(e.error().message());
    return *e;
  }
  // Gives the degrees whether or not this state was asked before: a null first ask is followed by
  // a second, which makes them.
  std::shared_ptr<const VertexDegrees> degrees() {
    if (auto kept = g.vertex_degrees()) return kept;
    return g.vertex_degrees();
  }
  // The kept degrees agree with the arrays, slot by slot.
  void agree(const VertexDegrees& d, const std::string& name) {
    // Fatal, since the loop indexes the arrays up to d.size(); it leaves only agree(), and the
    // calling test goes on.
    ASSERT_EQ(d.size(), g.vertex_slot_count()) << name;
    std::uint64_t longest = 0;
    for (std::uint32_t i = 0; i < d.size(); ++i) {
      if (!g.vertex_slot_occupied(i)) {
        EXPECT_EQ(d.out[i], VertexDegrees::kVacant) << name << " " << i;
        EXPECT_EQ(d.in[i], VertexDegrees::kVacant) << name << " " << i;
        continue;
      }
      EXPECT_EQ(d.out[i], g.out_edges_at(i).size()) << name << " " << i;
      EXPECT_EQ(d.in[i], g.in_edges_at(i).size()) << name << " " << i;
      // Widened first so the sum is made in 64 bits. A self-loop counts on both sides: c with one
      // loop gives 1 + 1 = 2.
      longest = std::max(longest, std::uint64_t{d.out[i]} + d.in[i]);
    }
    EXPECT_EQ(d.longest.both, longest) << name;
  }
};

TEST_F(Degrees, MadeOnTheSecondAskWithSelfLoopsAndParallelEdges) {
  link(a, b);
  link(a, b);
  link(c, c);
  EXPECT_EQ(g.vertex_degrees(), nullptr);
  const auto d = g.vertex_degrees();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g.vertex_degrees(), d);
  agree(*d, "made");
  EXPECT_EQ(d->out[a.index], 2u);
  EXPECT_EQ(d->in[b.index], 2u);
  EXPECT_EQ(d->out[c.index], 1u);
  EXPECT_EQ(d->in[c.index], 1u);
  EXPECT_EQ(d->longest.out, 2u);
  EXPECT_EQ(d->longest.in, 2u);
}

TEST_F(Degrees, EveryChangeToTheArraysRetiresThem) {
  const auto e = link(a, b);
  link(b, c);
  // The changes share one graph and run in this order: the first needs c alive, the sixth the slot
  // that dropping c freed.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"add edge", [&] { link(c, a); }},
      {"add self loop", [&] { link(b, b); }},
      {"drop edge", [&] { ASSERT_TRUE(g.drop_edge(e)); }},
      {"add vertex", [&] { add("n"); }},
      {"drop vertex", [&] { ASSERT_TRUE(g.drop_vertex(c)); }},
      {"vertex into a freed slot", [&] { link(add("m"), a); }},
      {"rolled back", [&] {
         const auto pos = g.begin_undo_unit();
         link(a, a);
         // Makes degrees that count the a-to-a loop, so the rollback has something outdated to
         // retire.
         agree(*degrees(), "inside");
         g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
       }},
  };
  for (const auto& [name, change] : changes) {
    // Held to the end of the turn, so its address cannot be reused and the later pointer
    // comparison means something.
    const auto before = degrees();
    ASSERT_NE(before, nullptr) << name;
    change();
    EXPECT_EQ(g.vertex_degrees(), nullptr) << name;
    const auto after = g.vertex_degrees();
    ASSERT_NE(after, nullptr) << name;
    EXPECT_NE(after, before) << name;
    agree(*after, name);
  }
}

}  // namespace
