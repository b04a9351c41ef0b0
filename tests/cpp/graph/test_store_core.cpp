// Slots, handles, generations, adjacency order, id maps, label index and statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "graph/traversal_graph.hpp"

namespace mg = marrowvine::graph;
using mg::EdgeHandle;
using mg::TraversalGraph;
using mg::VertexHandle;
using marrowvine::value::PropertyMap;

namespace {

VertexHandle add_v(TraversalGraph& g, std::string id, std::vector<std::string> labels = {"x"}) {
  return g.insert_vertex_raw(id, labels, PropertyMap{});
}

EdgeHandle add_e(TraversalGraph& g, std::string id, VertexHandle a, VertexHandle b,
                 std::optional<std::string> label = std::string("l")) {
  return g.insert_edge_raw(id, label, std::nullopt, a, b);
}

std::vector<std::string> out_ids(const TraversalGraph& g, VertexHandle v) {
  std::vector<std::string> ids;
  for (const auto& e : g.out_edges(v)) ids.emplace_back(g.edge_id_at(e.edge));
  return ids;
}

std::vector<std::string> in_ids(const TraversalGraph& g, VertexHandle v) {
  std::vector<std::string> ids;
  for (const auto& e : g.in_edges(v)) ids.emplace_back(g.edge_id_at(e.edge));
  return ids;
}

std::vector<std::string> strs(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(Handles, DebugFormsAndHash) {
  EXPECT_EQ(VertexHandle({3, 1}).debug(), "v[3#1]");
  EXPECT_EQ(EdgeHandle({0, 7}).debug(), "e[0#7]");
  EXPECT_EQ(std::string(marrowvine::error::debug_name(mg::GraphNodeType::Vertex)), "Vertex");
  // FNV-1a over index then generation bytes, little endian, no trailing byte.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : {3, 0, 0, 0, 1, 0, 0, 0}) h = (h ^ b) * 0x100000001b3ULL;
  EXPECT_EQ(VertexHandle({3, 1}).hash(), h);
  EXPECT_EQ(mg::text_hash(""), 0xaf64724c8602eb6eULL);
}

TEST(Generations, WrapToOneNeverZero) {
  EXPECT_EQ(mg::next_generation(1), 2u);
  EXPECT_EQ(mg::next_generation(0xFFFFFFFFu), 1u);
}

TEST(Slots, NewGraphIsEmpty) {
  TraversalGraph g;
  EXPECT_EQ(g.vertex_slot_count(), 0u);
  EXPECT_EQ(g.edge_slot_count(), 0u);
  EXPECT_EQ(g.vertex_generation_count(), 0u);
  EXPECT_EQ(g.edge_generation_count(), 0u);
  EXPECT_EQ(g.node_sequence(), 0u);
  EXPECT_EQ(g.edge_sequence(), 0u);
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  EXPECT_FALSE(g.graph_id_if_set().has_value());
  EXPECT_FALSE(g.get_schema().has_value());
}

TEST(Slots, RemovedSlotIsReusedWithNextGeneration) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a");
  EXPECT_EQ(a, (VertexHandle{0, 1}));
  ASSERT_TRUE(g.remove_vertex_raw(a, false) == std::nullopt);
  EXPECT_FALSE(g.is_live(a));
  VertexHandle b = add_v(g, "b");
  EXPECT_EQ(b, (VertexHandle{0, 2}));
  EXPECT_FALSE(g.is_live(a));
  EXPECT_TRUE(g.is_live(b));
  EXPECT_FALSE(g.is_live(VertexHandle{5, 1}));
}

TEST(Slots, FreeListIsLastInFirstOut) {
  TraversalGraph g;
  std::vector<VertexHandle> v;
  for (int i = 0; i < 7; ++i) v.push_back(add_v(g, std::to_string(i)));
  g.remove_vertex_raw(v[2], false);
  g.remove_vertex_raw(v[5], false);
  EXPECT_EQ(add_v(g, "p").index, 5u);
  EXPECT_EQ(add_v(g, "q").index, 2u);
  EXPECT_EQ(add_v(g, "r").index, 7u);
}

TEST(Adjacency, NewestEdgeFirstAndRemovalKeepsOrder) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a"), b = add_v(g, "b"), c = add_v(g, "c");
  add_e(g, "e1", a, b);
  EdgeHandle e2 = add_e(g, "e2", a, c);
  add_e(g, "e3", a, b);
  add_e(g, "e4", c, a);
  EXPECT_EQ(out_ids(g, a), (std::vector<std::string>{"e3", "e2", "e1"}));
  EXPECT_EQ(in_ids(g, b), (std::vector<std::string>{"e3", "e1"}));
  g.remove_edge_raw(e2, false);
  EXPECT_EQ(out_ids(g, a), (std::vector<std::string>{"e3", "e1"}));
  EXPECT_EQ(in_ids(g, a), (std::vector<std::string>{"e4"}));
  EXPECT_TRUE(in_ids(g, c).empty());
  auto gens = g.edge_generations_at(g.find_edge("e4")->index);
  EXPECT_EQ(gens.source, c.generation);
  EXPECT_EQ(gens.target, a.generation);
}

TEST(Adjacency, SelfLoopInBothListsRemovedFromBoth) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a");
  EdgeHandle loop = add_e(g, "loop", a, a);
  EXPECT_EQ(out_ids(g, a), std::vector<std::string>{"loop"});
  EXPECT_EQ(in_ids(g, a), std::vector<std::string>{"loop"});
  EXPECT_EQ(g.statistics().edge_count, 1u);
  g.remove_edge_raw(loop, false);
  EXPECT_TRUE(out_ids(g, a).empty());
  EXPECT_TRUE(in_ids(g, a).empty());
}

TEST(RawRemoval, VertexTakesIncidentEdgesInOrderWithImages) {
  TraversalGraph g;
  VertexHandle v = add_v(g, "v"), w = add_v(g, "w");
  add_e(g, "a", v, w);
  add_e(g, "b", v, w);
  add_e(g, "c", w, v);
  add_e(g, "d", v, v);
  g.undo_log().depth = 1;
  auto removed = g.remove_vertex_raw(v, true);
  ASSERT_TRUE(removed.has_value());
  std::vector<std::string> order;
  for (const auto& img : removed->edges) order.push_back(img.id);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "c"}));
  EXPECT_EQ(removed->edges[3].source, "w");
  EXPECT_EQ(removed->edges[3].target, "v");
  EXPECT_EQ(removed->image.id, "v");
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_EQ(g.statistics().edge_count, 0u);
  EXPECT_EQ(g.vertex_count(), 1u);
  EXPECT_TRUE(g.remove_vertex_raw(w, true)->edges.empty());
}

TEST(RawRemoval, StaleHandleChangesNothing) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a");
  g.remove_vertex_raw(a, false);
  const auto gen = g.vertex_generation(0);
  EXPECT_FALSE(g.remove_vertex_raw(a, true).has_value());
  EXPECT_EQ(g.vertex_generation(0), gen);
  EXPECT_FALSE(g.remove_edge_at(0, EdgeHandle{0, 1}, true).has_value());
  EXPECT_EQ(g.edge_generation_count(), 0u);
  VertexHandle b = add_v(g, "b"), c = add_v(g, "c");
  EdgeHandle e = add_e(g, "e", b, c);
  g.remove_edge_raw(e, false);
  EXPECT_EQ(g.edge_generation(0), 2u);
  EXPECT_FALSE(g.remove_edge_at(0, e, false).has_value());
  EXPECT_EQ(g.edge_generation(0), 2u);
}

TEST(IdMap, RemovalMovesLastEntryIntoGap) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a");
  add_v(g, "b");
  add_v(g, "c");
  g.remove_vertex_raw(a, false);
  EXPECT_EQ(strs(g.vertex_ids_in_order()), (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(g.find_vertex("a").has_value());
  EXPECT_EQ(g.find_vertex("c")->index, 2u);
}

TEST(IdMap, ManyInsertionsAndRemovalsStayConsistent) {
  TraversalGraph g;
  std::vector<VertexHandle> hs;
  for (int i = 0; i < 5000; ++i) hs.push_back(add_v(g, "id-" + std::to_string(i) + std::string(i % 3 ? 30 : 0, 'x')));
  for (int i = 0; i < 5000; i += 3) g.remove_vertex_raw(hs[i], false);
  for (int i = 0; i < 5000; ++i) {
    auto found = g.find_vertex("id-" + std::to_string(i) + std::string(i % 3 ? 30 : 0, 'x'));
    if (i % 3 == 0) {
      EXPECT_FALSE(found.has_value()) << i;
    } else {
      ASSERT_TRUE(found.has_value()) << i;
      EXPECT_EQ(*found, hs[i]);
    }
  }
  EXPECT_EQ(g.vertex_ids_in_order().size(), g.vertex_count());
  g.shrink_to_fit();
  EXPECT_TRUE(g.find_vertex("id-1" + std::string(30, 'x')).has_value());
}

TEST(LabelIndex, MemberSetsFollowTheOrderingRule) {
  mg::HandleSet<VertexHandle> set;
  VertexHandle first{0, 1}, second{1, 1}, third{2, 1};
  for (auto h : {first, second, third}) set.insert(h);
  EXPECT_FALSE(set.insert(second));
  EXPECT_EQ(set.size(), 3u);
  auto copy = set;
  set.remove(first);
  EXPECT_EQ(std::vector<VertexHandle>(set.begin(), set.end()), (std::vector<VertexHandle>{third, second}));
  copy.remove(third);
  EXPECT_EQ(std::vector<VertexHandle>(copy.begin(), copy.end()), (std::vector<VertexHandle>{first, second}));
}

TEST(LabelIndex, LastMemberRemovalDeletesLabel) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a", {"x", "y"});
  add_v(g, "b", {"y"});
  EXPECT_EQ(g.statistics().vertex_label_count("x"), 1u);
  EXPECT_EQ(g.statistics().vertex_label_count("y"), 2u);
  EXPECT_EQ(g.statistics().primary_vertex_labels.at("x"), 1u);
  g.remove_vertex_raw(a, false);
  EXPECT_EQ(g.statistics().vertex_label_count("x"), 0u);
  EXPECT_FALSE(g.statistics().vertex_labels.contains("x"));
  EXPECT_FALSE(g.statistics().primary_vertex_labels.contains("x"));
  EXPECT_FALSE(g.graph_index().vertex_label_sets.contains("x"));
  EXPECT_TRUE(g.vertices_by_label("x").empty());
  EXPECT_EQ(g.vertices_by_label("y").size(), 1u);
  EXPECT_TRUE(g.vertices_by_label("never").empty());
}

TEST(Statistics, CountMapOperations) {
  mg::CountMap m;
  mg::statistics::decrement(m, "absent");
  EXPECT_TRUE(m.empty());
  for (auto l : {"a", "ab", "B", "a"}) mg::statistics::increment(m, l);
  auto sorted = mg::statistics::sorted(m);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].first, "B");
  EXPECT_EQ(sorted[1], (std::pair<std::string, std::uint64_t>{"a", 2}));
  EXPECT_EQ(sorted[2].first, "ab");
  mg::statistics::decrement(m, "ab");
  EXPECT_FALSE(m.contains("ab"));
}

TEST(Statistics, VertexRelabeled) {
  mg::GraphStatistics s;
  s.vertex_relabeled(std::vector<std::string>{}, std::vector<std::string>{"a", "b"});
  s.vertex_relabeled(std::vector<std::string>{}, std::vector<std::string>{"a"});
  s.vertex_relabeled(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b", "c"});
  EXPECT_EQ(s.vertex_label_count("a"), 1u);
  EXPECT_EQ(s.vertex_label_count("b"), 1u);
  EXPECT_EQ(s.vertex_label_count("c"), 1u);
  EXPECT_EQ(s.primary_vertex_labels.at("a"), 1u);
  EXPECT_EQ(s.primary_vertex_labels.at("b"), 1u);
  s.vertex_relabeled(std::vector<std::string>{"a"}, std::vector<std::string>{});
  EXPECT_EQ(s.vertex_label_count("a"), 0u);
  EXPECT_FALSE(s.primary_vertex_labels.contains("a"));
  EXPECT_EQ(s.vertex_count, 0u);
}

TEST(AutoIds, SkipTextsInUse) {
  TraversalGraph g;
  add_v(g, "1");
  add_v(g, "2");
  EXPECT_EQ(*g.next_value_node_sequence(), "3");
  EXPECT_EQ(g.node_sequence(), 3u);
  g.raise_node_sequence(5);
  add_v(g, "6");
  add_v(g, "7");
  add_v(g, "07");
  EXPECT_EQ(*g.next_value_node_sequence(), "8");
  EXPECT_EQ(g.node_sequence(), 8u);
}

TEST(AutoIds, OverflowLeavesCounterAtMaximum) {
  TraversalGraph g;
  g.raise_node_sequence(18446744073709551614ULL);
  add_v(g, "18446744073709551615");
  auto r = g.next_value_node_sequence();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "The vertex auto-id sequence of this graph is exhausted: it reached 18446744073709551615 and cannot advance");
  EXPECT_EQ(g.node_sequence(), 18446744073709551615ULL);
  EXPECT_FALSE(g.next_value_node_sequence().has_value());
}

TEST(Construction, GraphIdAndShrink) {
  TraversalGraph g = TraversalGraph().with_graph_id(7);
  g = std::move(g).with_graph_id(9);
  EXPECT_EQ(*g.graph_id_if_set(), 9u);
  TraversalGraph empty;
  empty.shrink_to_fit();
  VertexHandle a = add_v(empty, "a");
  EXPECT_TRUE(empty.is_live(a));
  EXPECT_EQ(*empty.find_vertex("a"), a);
}

TEST(LabelIndex, ReusedEdgeSlotUnderTheSameLabelYieldsOnlyTheLiveHandle) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a"), b = add_v(g, "b");
  EdgeHandle first = add_e(g, "first", a, b);
  EdgeHandle second = add_e(g, "second", a, b);
  g.remove_edge_raw(first, false);
  EdgeHandle third = add_e(g, "third", a, b);
  std::vector<EdgeHandle> members;
  for (EdgeHandle h : g.edges_by_label("l")) members.push_back(h);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_NE(std::find(members.begin(), members.end(), second), members.end());
  EXPECT_NE(std::find(members.begin(), members.end(), third), members.end());
  EXPECT_EQ(std::find(members.begin(), members.end(), first), members.end());
  for (EdgeHandle h : members) EXPECT_TRUE(g.is_live(h));
}

// The id and label indexes grow by doubling their table, not more: a large graph
// pays for every spare bucket.
TEST(CompactIndex, GrowsByDoublingAndFindsEveryEntry) {
  mg::CompactIndex index;
  std::vector<std::uint64_t> hashes;
  auto hash_at = [&](std::uint32_t q) { return hashes[q]; };
  std::size_t last = 0;
  for (std::uint32_t p = 0; p < 5000; ++p) {
    hashes.push_back(mg::text_hash(std::to_string(p)));
    index.insert(hashes.back(), p, p + 1, hash_at);
    const std::size_t cap = index.capacity();
    ASSERT_GE(cap, p + 1);
    if (cap != last) {
      if (last != 0) {
        EXPECT_EQ(cap, last * 2) << "at " << p;
      }
      last = cap;
    }
  }
  for (std::uint32_t p = 0; p < 5000; ++p) {
    EXPECT_EQ(index.find(hashes[p], [&](std::uint32_t q) { return q == p; }), p);
  }
}

// Past a few thousand ids the index is rebuilt stretch by stretch; every id must still be found
// through every growth, and removals must keep the rest reachable.
TEST(IdMap, LargeGraphFindsEveryIdThroughGrowthAndRemoval) {
  TraversalGraph g;
  const auto a = *g.add_vertex("a", {}, PropertyMap{});
  constexpr int kEdges = 40000;
  for (int i = 0; i < kEdges; ++i) ASSERT_TRUE(g.add_edge("edge-" + std::to_string(i), "l", a, a, PropertyMap{}));
  for (int i = 0; i < kEdges; ++i) ASSERT_TRUE(g.find_edge("edge-" + std::to_string(i))) << i;
  EXPECT_FALSE(g.find_edge("edge-" + std::to_string(kEdges)));
  for (int i = 0; i < kEdges; i += 3) ASSERT_TRUE(g.drop_edge(*g.find_edge("edge-" + std::to_string(i))));
  for (int i = 0; i < kEdges; ++i) EXPECT_EQ(g.find_edge("edge-" + std::to_string(i)).has_value(), i % 3 != 0) << i;
  EXPECT_EQ(g.edge_count(), static_cast<std::uint64_t>(kEdges - (kEdges + 2) / 3));
}

TEST(Slots, EdgeFreeListIsLastInFirstOutAndReuseBumpsTheGeneration) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a"), b = add_v(g, "b");
  std::vector<EdgeHandle> e;
  for (int i = 0; i < 5; ++i) e.push_back(add_e(g, "e" + std::to_string(i), a, b));
  g.remove_edge_raw(e[1], false);
  g.remove_edge_raw(e[3], false);
  const EdgeHandle p = add_e(g, "p", a, b), q = add_e(g, "q", a, b), r = add_e(g, "r", a, b);
  EXPECT_EQ(p, (EdgeHandle{3, 2}));
  EXPECT_EQ(q, (EdgeHandle{1, 2}));
  EXPECT_EQ(r, (EdgeHandle{5, 1}));
  EXPECT_FALSE(g.is_live(e[3]));
  EXPECT_TRUE(g.is_live(p));
  EXPECT_EQ(g.edge_id_at(3), "p");
}

// Edge property maps sit beside the slots: a reused slot must not see the map
// of the edge that held it before, wherever the slot lies.
TEST(Slots, ReusedEdgeSlotStartsWithoutTheOldPropertyMap) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a"), b = add_v(g, "b");
  for (int i = 0; i < 5000; ++i) add_e(g, std::to_string(i), a, b);
  for (const char* id : {"7", "4999"}) {
    const EdgeHandle old = *g.find_edge(id);
    PropertyMap props;
    props.insert(marrowvine::value::SmallString("w"), marrowvine::value::ElementProperty::boolean(true));
    g.remove_edge_raw(old, false);
    const EdgeHandle with = g.insert_edge_raw(std::string("m") + id, std::string("l"), std::move(props), a, b);
    ASSERT_EQ(with.index, old.index);
    ASSERT_NE(g.edge_properties_at(with.index), nullptr);
    EXPECT_EQ(g.edge_properties_at(with.index)->size(), 1u);
    g.remove_edge_raw(with, false);
    const EdgeHandle without = add_e(g, std::string("n") + id, a, b);
    ASSERT_EQ(without.index, old.index);
    EXPECT_EQ(g.edge_properties_at(without.index), nullptr) << id;
  }
  EXPECT_EQ(g.edge_properties_at(100), nullptr);
}

TEST(LabelIndex, EdgeMemberSetsMoveTheLastMemberIntoTheGap) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a"), b = add_v(g, "b");
  std::vector<EdgeHandle> e;
  for (int i = 0; i < 4; ++i) e.push_back(add_e(g, "e" + std::to_string(i), a, b));
  auto members = [&] {
    std::vector<std::string> ids;
    for (EdgeHandle h : g.edges_by_label("l")) ids.emplace_back(g.edge_id_at(h.index));
    return ids;
  };
  g.remove_edge_raw(e[1], false);
  EXPECT_EQ(members(), (std::vector<std::string>{"e0", "e3", "e2"}));
  g.remove_edge_raw(e[2], false);
  EXPECT_EQ(members(), (std::vector<std::string>{"e0", "e3"}));
  add_e(g, "e4", a, b);
  EXPECT_EQ(members(), (std::vector<std::string>{"e0", "e3", "e4"}));
}

TEST(AutoIds, EdgeIdsSkipTextsInUse) {
  TraversalGraph g;
  VertexHandle a = add_v(g, "a");
  add_e(g, "1", a, a);
  add_e(g, "3", a, a);
  auto auto_id = [&] {
    auto h = g.add_edge(std::nullopt, std::string("l"), a, a, PropertyMap{});
    return h ? std::string(g.edge_id_at(h->index)) : h.error().message();
  };
  EXPECT_EQ(auto_id(), "2");
  EXPECT_EQ(auto_id(), "4");
  EXPECT_EQ(g.edge_sequence(), 4u);
  EXPECT_EQ(g.node_sequence(), 0u);
}

// Large tables lie in memory mapped apart (huge pages where granted): items must survive
// every growth, and the counting allocator must see those blocks come and go exactly.
TEST(HugePages, LargeSegmentsKeepTheirItemsAndTheirCountsBalance) {
  namespace at = marrowvine::base::alloc_tracking;
  const std::int64_t before = at::thread_live_bytes();
  {
    mg::SegVec<std::uint32_t, 19, mg::HugePageAllocator<std::uint32_t>> v;  // 2 MiB segments
    constexpr std::uint32_t kItems = (3u << 19) + 5;
    for (std::uint32_t i = 0; i < kItems; ++i) v.push_back(i * 7);
    ASSERT_EQ(v.size(), kItems);
    EXPECT_GE(at::thread_live_bytes() - before, std::int64_t{kItems} * 4);
    for (std::uint32_t i = 0; i < kItems; ++i) ASSERT_EQ(v[i], i * 7) << i;
    for (std::uint32_t i = 0; i < (1u << 19) + 10; ++i) v.pop_back();
    for (std::uint32_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 7) << i;

    std::vector<std::uint32_t, mg::HugePageAllocator<std::uint32_t>> table(std::size_t{1} << 20, 0xFFFFFFFFu);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % (std::uintptr_t{2} << 20), 0u);
    table.assign(100, 1);
    table.shrink_to_fit();
    EXPECT_EQ(table.size(), 100u);
  }
  EXPECT_EQ(at::thread_live_bytes(), before);
}
