// The label tags of adjacency entries and the dense vertex tags, checked against the
// edge and vertex slots through every write that changes them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graph/bulk_load.hpp"
#include "graph/traversal_graph.hpp"

namespace mg = marrowvine::graph;
using mg::EdgeHandle;
using mg::TraversalGraph;
using mg::VertexHandle;
using marrowvine::value::PropertyMap;

namespace {

// Every vertex slot's tag and every entry of every edge array against the slots: each live
// edge once in its source's outgoing and its target's incoming array, with its label's tag.
void expect_tags_match_slots(const TraversalGraph& g, const std::string& where) {
  const auto& slots = g.slots();
  for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
    if (!g.vertex_slot_occupied(v)) {
      EXPECT_EQ(g.vertex_tag_at(v), mg::kTagVacant) << where << " slot " << v;
      EXPECT_EQ(slots.vertex_label_byte(v), mg::kByteVacant) << where << " slot " << v;
      continue;
    }
    const auto& labels = slots.vertex(v).labels;
    EXPECT_EQ(g.vertex_tag_at(v), mg::vertex_tag_of(labels.data(), labels.size())) << where << " slot " << v;
    EXPECT_EQ(slots.vertex_label_byte(v), mg::label_byte_of(g.vertex_tag_at(v))) << where << " slot " << v;
  }
  EXPECT_EQ(g.vertex_tag_at(g.vertex_slot_count()), mg::kTagVacant) << where;
  EXPECT_EQ(slots.vertex_label_byte(g.vertex_slot_count()), mg::kByteVacant) << where;
  // Each edge slot's label byte against the slot itself (the source marks an occupied one):
  // liveness and label are read from the byte alone.
  for (std::uint32_t e = 0; e < g.edge_slot_count(); ++e) {
    if (slots.source(e) == mg::kNoIndex) {
      EXPECT_EQ(slots.edge_label_byte(e), mg::kByteVacant) << where << " edge slot " << e;
      EXPECT_FALSE(g.edge_slot_occupied(e)) << where << " edge slot " << e;
      continue;
    }
    const std::uint32_t label = slots.edge(e).label;
    EXPECT_EQ(slots.edge_label_byte(e), mg::edge_label_byte_of(label)) << where << " edge slot " << e;
    EXPECT_TRUE(g.edge_slot_occupied(e)) << where << " edge slot " << e;
    EXPECT_EQ(g.edge_label_number_at(e), label) << where << " edge slot " << e;
  }
  EXPECT_EQ(slots.edge_label_byte(g.edge_slot_count()), mg::kByteVacant) << where;
  EXPECT_FALSE(g.edge_slot_occupied(g.edge_slot_count())) << where;
  std::map<std::uint32_t, int> seen_out, seen_in;
  for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
    if (!g.vertex_slot_occupied(v)) continue;
    for (const bool out : {true, false}) {
      for (const mg::AdjEntry& e : out ? g.out_edges_at(v) : g.in_edges_at(v)) {
        ASSERT_TRUE(g.edge_slot_occupied(e.edge)) << where;
        EXPECT_EQ(out ? slots.source(e.edge) : slots.target(e.edge), v) << where;
        EXPECT_EQ(e.other, out ? slots.target(e.edge) : slots.source(e.edge)) << where;
        const std::uint32_t label = slots.edge(e.edge).label;
        EXPECT_EQ(e.label, mg::adj_label_tag(label)) << where << " edge " << e.edge;
        EXPECT_EQ(g.entry_label(e), label) << where << " edge " << e.edge;
        ++(out ? seen_out : seen_in)[e.edge];
      }
    }
  }
  std::uint64_t live = 0;
  g.for_each_edge([&](EdgeHandle h) {
    ++live;
    EXPECT_EQ(seen_out[h.index], 1) << where << " edge " << h.index;
    EXPECT_EQ(seen_in[h.index], 1) << where << " edge " << h.index;
  });
  EXPECT_EQ(seen_out.size(), live) << where;
  EXPECT_EQ(seen_in.size(), live) << where;
}

std::vector<std::string> vertex_labels_passing(const TraversalGraph& g, std::uint32_t slot) {
  std::vector<std::string> out;
  g.any_vertex_label(slot, [&](std::uint32_t n) {
    out.emplace_back(g.label_text(n));
    return false;
  });
  return out;
}

}  // namespace

TEST(AdjacencyTags, TagEncodings) {
  EXPECT_EQ(mg::adj_label_tag(0), 0);
  EXPECT_EQ(mg::adj_label_tag(0xFD), 0xFD);
  EXPECT_EQ(mg::adj_label_tag(0xFE), mg::kAdjWideLabel);
  EXPECT_EQ(mg::adj_label_tag(70000), mg::kAdjWideLabel);
  EXPECT_EQ(mg::adj_label_tag(mg::kNoLabel), mg::kAdjNoLabel);
  const std::uint32_t one[] = {7}, two[] = {7, 8}, wide[] = {mg::kTagReadSlot};
  EXPECT_EQ(mg::vertex_tag_of(one, 0), mg::kTagUnlabelled);
  EXPECT_EQ(mg::vertex_tag_of(one, 1), 7u);
  EXPECT_EQ(mg::vertex_tag_of(two, 2), mg::kTagReadSlot);
  EXPECT_EQ(mg::vertex_tag_of(wide, 1), mg::kTagReadSlot);
  // A label byte holds a tag below its three marks and sends the others to the tag.
  EXPECT_EQ(mg::label_byte_of(0), 0u);
  EXPECT_EQ(mg::label_byte_of(mg::kByteReadTag - 1), mg::kByteReadTag - 1);
  for (const std::uint32_t tag : {std::uint32_t{mg::kByteReadTag}, 0xFEu, 0xFFu, 70000u, mg::kTagReadSlot}) {
    EXPECT_EQ(mg::label_byte_of(tag), mg::kByteReadTag) << tag;
  }
  EXPECT_EQ(mg::label_byte_of(mg::kTagUnlabelled), mg::kByteUnlabelled);
  EXPECT_EQ(mg::label_byte_of(mg::kTagVacant), mg::kByteVacant);
  // An edge's byte: its number below the marks, "read the slot" from there on, never vacant.
  EXPECT_EQ(mg::edge_label_byte_of(0), 0u);
  EXPECT_EQ(mg::edge_label_byte_of(mg::kByteReadTag - 1), mg::kByteReadTag - 1);
  for (const std::uint32_t label : {std::uint32_t{mg::kByteReadTag}, 0xFEu, 0xFFu, 70000u, mg::kNoLabel - 1}) {
    EXPECT_EQ(mg::edge_label_byte_of(label), mg::kByteReadTag) << label;
  }
  EXPECT_EQ(mg::edge_label_byte_of(mg::kNoLabel), mg::kByteUnlabelled);
}

// Each case runs its writes on a graph of three vertices ("p" labelled "a", "q" with no label,
// "r" labelled "a" and "b"), checking the tags after every step.
TEST(AdjacencyTags, FollowEveryWrite) {
  enum Op { AddEdge, AddUnlabelled, DropFirstEdge, DropVertexP, AddVertexP, Relabel, Unlabel, RenameEdges,
            RolledBackDrops, BulkEdges, BulkVertices, RolledBackAdds, RolledBackRename, DropAllEdges };
  const std::vector<std::vector<Op>> cases = {
      {AddEdge, AddUnlabelled, AddEdge, DropFirstEdge, AddEdge},
      {AddEdge, AddEdge, DropVertexP, AddVertexP, AddEdge},  // p's slot is reused by the next vertex
      {AddEdge, Relabel, Unlabel, Relabel, AddEdge},
      {AddEdge, AddUnlabelled, RenameEdges, AddEdge, DropFirstEdge},
      {AddEdge, AddEdge, AddUnlabelled, RolledBackDrops, AddEdge},
      {AddEdge, BulkEdges, DropFirstEdge, BulkVertices, AddEdge, DropVertexP},
      // Slots vacated by a rollback, then reused by later inserts of other labels.
      {AddEdge, RolledBackAdds, AddUnlabelled, AddEdge, RolledBackRename, DropAllEdges, BulkEdges, AddEdge},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    TraversalGraph g;
    VertexHandle p = *g.add_vertex(std::string("p"), {"a"}, PropertyMap{});
    const VertexHandle q = *g.add_vertex(std::string("q"), {}, PropertyMap{});
    const VertexHandle r = *g.add_vertex(std::string("r"), {"a", "b"}, PropertyMap{});
    int made = 0;
    for (std::size_t s = 0; s < cases[c].size(); ++s) {
      const std::string where = "case " + std::to_string(c) + " step " + std::to_string(s);
      const auto add = [&](std::optional<std::string> label, VertexHandle from, VertexHandle to) {
        ASSERT_TRUE(g.add_edge("e" + std::to_string(made++), label, from, to, PropertyMap{}));
      };
      switch (cases[c][s]) {
        case AddEdge:
          add("x", p, q);
          add("y", r, p);
          add("x", q, q);  // a self-loop: in both arrays of q
          break;
        case AddUnlabelled: add(std::nullopt, r, q); break;
        case DropFirstEdge: {
          std::optional<EdgeHandle> first;
          g.for_each_edge([&](EdgeHandle h) {
            if (!first) first = h;
          });
          ASSERT_TRUE(first) << where;
          ASSERT_TRUE(g.drop_edge(*first)) << where;
          break;
        }
        case DropVertexP: ASSERT_TRUE(g.drop_vertex(p)) << where; break;
        case AddVertexP: p = *g.add_vertex(std::string("p2"), {"c"}, PropertyMap{}); break;
        case Relabel: ASSERT_TRUE(g.add_vertex_label(q, "b")) << where; break;
        case Unlabel: ASSERT_TRUE(g.remove_vertex_label(r, "a")) << where; break;
        case RenameEdges:
          g.for_each_edge([&](EdgeHandle h) { ASSERT_TRUE(g.set_edge_label(h, "z")) << where; });
          break;
        case RolledBackDrops: {
          // Undo puts dropped edges back as new inserts: their entries take their labels again.
          const std::uint64_t pos = g.begin_undo_unit();
          ASSERT_TRUE(g.drop_vertex(p)) << where;
          std::optional<EdgeHandle> any;
          g.for_each_edge([&](EdgeHandle h) { any = h; });
          if (any) {
            ASSERT_TRUE(g.set_edge_label(*any, "w")) << where;
          }
          g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
          p = *g.find_vertex("p");
          break;
        }
        case BulkEdges: {
          mg::EdgeLoader loader(g);
          for (int k = 0; k < 20; ++k) {
            const std::uint32_t label = k % 3 == 0 ? mg::kNoLabel : loader.label_number(k % 2 ? "x" : "bulk");
            loader.add("bulk" + std::to_string(k), label, k % 2 ? p.index : r.index, q.index, nullptr);
          }
          break;
        }
        case RolledBackAdds: {
          const std::uint64_t pos = g.begin_undo_unit();
          add("x", q, p);
          add(std::nullopt, p, r);
          add("late", r, r);
          g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
          break;
        }
        case RolledBackRename: {
          const std::uint64_t pos = g.begin_undo_unit();
          g.for_each_edge([&](EdgeHandle h) { ASSERT_TRUE(g.set_edge_label(h, "renamed")) << where; });
          g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
          break;
        }
        case DropAllEdges: {
          std::vector<EdgeHandle> all;
          g.for_each_edge([&](EdgeHandle h) { all.push_back(h); });
          for (const EdgeHandle h : all) ASSERT_TRUE(g.drop_edge(h)) << where;
          EXPECT_EQ(g.edge_count(), 0u) << where;
          break;
        }
        case BulkVertices: {
          mg::VertexLoader loader(g, 3);
          loader.add("bv0", {}, PropertyMap{});
          loader.add("bv1", {"a"}, PropertyMap{});
          loader.add("bv2", {"a", "c"}, PropertyMap{});
          break;
        }
      }
      expect_tags_match_slots(g, where);
    }
  }
}

TEST(AdjacencyTags, VerticesOfSeveralLabelsReadTheirSlots) {
  TraversalGraph g;
  const VertexHandle one = *g.add_vertex(std::string("1"), {"a"}, PropertyMap{});
  const VertexHandle none = *g.add_vertex(std::string("2"), {}, PropertyMap{});
  const VertexHandle two = *g.add_vertex(std::string("3"), {"b", "a"}, PropertyMap{});
  EXPECT_EQ(vertex_labels_passing(g, one.index), (std::vector<std::string>{"a"}));
  EXPECT_EQ(vertex_labels_passing(g, none.index), (std::vector<std::string>{}));
  EXPECT_EQ(vertex_labels_passing(g, two.index), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(g.any_vertex_label(two.index, [&](std::uint32_t n) { return g.label_text(n) == "a"; }));
  ASSERT_TRUE(g.drop_vertex(two));
  EXPECT_FALSE(g.any_vertex_label(two.index, [](std::uint32_t) { return true; }));
  EXPECT_FALSE(g.is_live(two));
}

// A vertex label number past what the label byte holds: the byte says so and the tag answers,
// also once the vertex takes a narrow label instead.
TEST(AdjacencyTags, WideVertexLabelsAreReadFromTheTag) {
  TraversalGraph g;
  {
    mg::EdgeLoader loader(g);
    for (int k = 0; k < 0x100; ++k) (void)loader.label_number("pad" + std::to_string(k));
  }
  const VertexHandle far = *g.add_vertex(std::string("1"), {"far"}, PropertyMap{});
  const VertexHandle near = *g.add_vertex(std::string("2"), {"pad3"}, PropertyMap{});
  const auto& slots = g.slots();
  EXPECT_EQ(slots.vertex_label_byte(far.index), mg::kByteReadTag);
  EXPECT_LT(slots.vertex_label_byte(near.index), mg::kByteReadTag);
  EXPECT_EQ(vertex_labels_passing(g, far.index), (std::vector<std::string>{"far"}));
  EXPECT_EQ(vertex_labels_passing(g, near.index), (std::vector<std::string>{"pad3"}));
  expect_tags_match_slots(g, "wide");
  ASSERT_TRUE(g.add_vertex_label(far, "pad4"));
  ASSERT_TRUE(g.remove_vertex_label(far, "far"));
  EXPECT_LT(slots.vertex_label_byte(far.index), mg::kByteReadTag);
  EXPECT_EQ(vertex_labels_passing(g, far.index), (std::vector<std::string>{"pad4"}));
  expect_tags_match_slots(g, "narrowed");
}

// Label numbers past what an entry holds: the entries say so and the edge slot answers,
// also after a rename between a narrow and a wide label.
TEST(AdjacencyTags, WideLabelNumbersAreReadFromTheEdgeSlot) {
  TraversalGraph g;
  const VertexHandle a = *g.add_vertex(std::string("a"), {"v"}, PropertyMap{});
  const VertexHandle b = *g.add_vertex(std::string("b"), {"v"}, PropertyMap{});
  {
    mg::EdgeLoader loader(g);
    for (int k = 0; k < 0x100; ++k) (void)loader.label_number("pad" + std::to_string(k));
  }
  const EdgeHandle wide = *g.add_edge(std::string("w"), std::string("far"), a, b, PropertyMap{});
  const EdgeHandle narrow = *g.add_edge(std::string("n"), std::string("v"), b, a, PropertyMap{});
  expect_tags_match_slots(g, "added");
  EXPECT_EQ(g.slots().edge_label_byte(wide.index), mg::kByteReadTag);
  EXPECT_EQ(g.label_text(g.edge_label_number_at(wide.index)), "far");
  EXPECT_EQ(g.edge_label(wide), std::optional<std::string_view>("far"));
  EXPECT_EQ(g.out_edges(a)[0].label, mg::kAdjWideLabel);
  EXPECT_EQ(g.label_text(g.entry_label(g.in_edges(b)[0])), "far");
  ASSERT_TRUE(g.set_edge_label(wide, "v"));
  ASSERT_TRUE(g.set_edge_label(narrow, "far"));
  expect_tags_match_slots(g, "renamed");
  EXPECT_EQ(g.label_text(g.entry_label(g.out_edges(b)[0])), "far");
  EXPECT_EQ(g.label_text(g.entry_label(g.out_edges(a)[0])), "v");
  EXPECT_EQ(g.edge_label(narrow), std::optional<std::string_view>("far"));
  EXPECT_EQ(g.edge_label(wide), std::optional<std::string_view>("v"));
}

// A load that knows its degrees enters the edges in one pass at its end: their label bytes
// are set as the slots are filled. A graph moved away leaves no byte behind.
TEST(AdjacencyTags, EdgeLabelBytesOfLoadsWithKnownDegreesAndMovedGraphs) {
  TraversalGraph g;
  const VertexHandle a = *g.add_vertex(std::string("a"), {"v"}, PropertyMap{});
  const VertexHandle b = *g.add_vertex(std::string("b"), {}, PropertyMap{});
  const std::vector<std::uint32_t> out = {3, 2}, in = {2, 3};
  {
    mg::EdgeLoader loader(g, out, in);
    const std::uint32_t x = loader.label_number("x"), y = loader.label_number("y");
    loader.add("1", x, a.index, b.index, nullptr);
    loader.add("2", mg::kNoLabel, a.index, a.index, nullptr);
    loader.add("3", y, b.index, b.index, nullptr);
    loader.add("4", x, a.index, b.index, nullptr);
    loader.add("5", y, b.index, a.index, nullptr);
  }
  expect_tags_match_slots(g, "loaded");
  EXPECT_EQ(g.edge_label(*g.find_edge("2")), std::nullopt);
  EXPECT_EQ(g.edge_label(*g.find_edge("5")), std::optional<std::string_view>("y"));
  TraversalGraph moved(std::move(g));
  expect_tags_match_slots(moved, "moved");
  EXPECT_EQ(moved.slots().edge_label_byte(0), mg::edge_label_byte_of(moved.slots().edge(0).label));
  EXPECT_EQ(g.slots().edge_label_byte(0), mg::kByteVacant);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_FALSE(g.edge_slot_occupied(0));  // NOLINT(bugprone-use-after-move)
  expect_tags_match_slots(g, "moved from");  // NOLINT(bugprone-use-after-move)
}
