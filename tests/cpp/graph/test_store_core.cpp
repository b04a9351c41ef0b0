// Slots, handles, generations, adjacency order, id maps, label index and statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "graph/bulk_load.hpp"
#include "graph/slot_pages.hpp"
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
  for (const auto& img : removed->edges) order.emplace_back(img.id.view());
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "c"}));
  EXPECT_EQ(removed->edges[3].source.view(), "w");
  EXPECT_EQ(removed->edges[3].target.view(), "v");
  EXPECT_EQ(removed->image.id.view(), "v");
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

// Edge insert hints only fetch: removed, never used and out-of-range handles are ignored, and
// the inserts that follow take the ids and array places they take without hints, also after
// removals and explicit decimal ids moved the sequence.
TEST(AutoIds, EdgeInsertHintsChangeNothing) {
  TraversalGraph empty;
  empty.prefetch_edge_insert(VertexHandle{0, 1}, VertexHandle{3, 1});

  TraversalGraph g;
  const VertexHandle a = add_v(g, "a"), b = add_v(g, "b"), gone = add_v(g, "gone");
  g.remove_vertex_raw(gone, false);
  const std::vector<std::pair<VertexHandle, VertexHandle>> hints = {
      {a, b}, {gone, a}, {b, gone}, {VertexHandle{2, 1}, VertexHandle{2, 1}}, {VertexHandle{1000000, 1}, a},
      {a, VertexHandle{0xFFFFFFFFu, 0xFFFFFFFFu}}, {VertexHandle{}, VertexHandle{}}};
  auto auto_edge = [&](VertexHandle from, VertexHandle to) {
    for (const auto& [f, t] : hints) g.prefetch_edge_insert(f, t);
    g.prefetch_edge_insert(from, to);
    auto h = g.add_edge(std::nullopt, std::string("l"), from, to, PropertyMap{});
    return h ? std::string(g.edge_id_at(h->index)) : h.error().message();
  };
  add_e(g, "2", a, b);
  EXPECT_EQ(auto_edge(a, b), "1");
  EXPECT_EQ(auto_edge(b, a), "3");
  EXPECT_EQ(auto_edge(gone, a), TraversalGraph().add_edge(std::nullopt, std::nullopt, gone, a, {}).error().message());
  ASSERT_TRUE(g.add_edge(std::string("9"), std::string("l"), a, a, PropertyMap{}));
  EXPECT_EQ(auto_edge(a, b), "10");
  g.remove_edge_raw(*g.find_edge("10"), false);
  g.remove_edge_raw(*g.find_edge("3"), false);
  EXPECT_EQ(auto_edge(a, b), "11");
  EXPECT_EQ(auto_edge(b, b), "12");
  EXPECT_EQ(out_ids(g, a), (std::vector<std::string>{"11", "9", "1", "2"}));
  EXPECT_EQ(in_ids(g, b), (std::vector<std::string>{"12", "11", "1", "2"}));
  EXPECT_EQ(out_ids(g, b), (std::vector<std::string>{"12"}));
  EXPECT_EQ(g.edge_ids_in_order(), (std::vector<std::string_view>{"2", "1", "9", "11", "12"}));
  EXPECT_EQ(g.edge_sequence(), 12u);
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

namespace {

// Counts its live instances, so that a test sees every item destroyed.
struct Counted {
  static inline int live = 0;
  int value;
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted& o) : value(o.value) { ++live; }
  Counted(Counted&& o) noexcept : value(o.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
};

}  // namespace

// An array emptied over and over keeps its first segment's room while that is small enough,
// and never its items: each refill starts empty and reads back what it was given.
TEST(SegVecRoom, ClearKeepsTheFirstSegmentsRoomOnlyUpToTheLimit) {
  struct Case {
    const char* name;
    int items;
    std::size_t max_room;
    bool kept;
  };
  const Case cases[] = {
      {"small array kept", 6, 8, true},
      {"room over the limit released", 7, 4, false},
      {"full first segment kept, later ones released", 20, 16, true},
      {"empty array", 0, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mg::SegVec<Counted, 4> v;  // 16-item segments
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < c.items; ++i) v.emplace_back(i * 3 + round);
      ASSERT_EQ(v.size(), static_cast<std::size_t>(c.items));
      for (int i = 0; i < c.items; ++i) ASSERT_EQ(v[i].value, i * 3 + round) << i;
      const std::size_t first_room = v.empty() ? 0 : std::min<std::size_t>(v.capacity(), 16);
      v.clear_keeping_room(c.max_room);
      EXPECT_EQ(v.size(), 0u);
      EXPECT_EQ(Counted::live, 0);
      EXPECT_EQ(v.capacity(), c.kept ? first_room : 0u);
    }
  }
}

// Copies (made, and assigned over larger, smaller and empty arrays) and shrinking keep every
// item exactly once; a copy and a shrunk array keep no spare room.
TEST(SegVecRoom, CopiesAndShrinkingKeepEveryItemOnce) {
  struct Case {
    const char* name;
    int from;
    int onto;
  };
  const Case cases[] = {
      {"onto empty", 20, 0},   {"onto larger", 5, 40},        {"onto smaller", 40, 5},
      {"empty onto full", 0, 12}, {"within the first segment", 9, 3}, {"onto the same size", 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      mg::SegVec<Counted, 4> a, b;  // 16-item segments
      for (int i = 0; i < c.from; ++i) a.emplace_back(i);
      for (int i = 0; i < c.onto; ++i) b.emplace_back(100 + i);
      const mg::SegVec<Counted, 4> copy(a);
      b = a;
      for (const mg::SegVec<Counted, 4>* v : {&std::as_const(a), &copy, &std::as_const(b)}) {
        ASSERT_EQ(v->size(), static_cast<std::size_t>(c.from));
        for (int i = 0; i < c.from; ++i) EXPECT_EQ((*v)[i].value, i) << i;
      }
      EXPECT_EQ(copy.capacity(), copy.size());
      EXPECT_EQ(Counted::live, 3 * c.from);
      b.emplace_back(-1);
      EXPECT_EQ(b[static_cast<std::size_t>(c.from)].value, -1);
      a.shrink_to_fit();
      EXPECT_EQ(a.capacity(), a.size());
      for (int i = 0; i < c.from; ++i) EXPECT_EQ(a[i].value, i) << i;
    }
    EXPECT_EQ(Counted::live, 0);
  }
}

// A move (made, and assigned over fuller and empty arrays) hands every item over once and
// leaves the source empty: length 0, no room, nothing to visit, and fit to fill, assign to and drop.
TEST(SegVecRoom, AMovedFromArrayIsEmpty) {
  struct Case {
    const char* name;
    int from;
    int onto;  // -1: move-construct instead of assigning
  };
  const Case cases[] = {
      {"constructed, several segments", 40, -1}, {"constructed, empty", 0, -1},
      {"assigned onto larger", 5, 40},           {"assigned onto empty", 20, 0},
      {"empty assigned onto full", 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      mg::SegVec<Counted, 4> a, b;  // 16-item segments
      for (int i = 0; i < c.from; ++i) a.emplace_back(i);
      for (int i = 0; i < c.onto; ++i) b.emplace_back(100 + i);
      if (c.onto < 0) {
        mg::SegVec<Counted, 4> moved(std::move(a));
        b = std::move(moved);
        EXPECT_EQ(moved.size(), 0u);
      } else {
        b = std::move(a);
      }
      EXPECT_EQ(a.size(), 0u);
      EXPECT_TRUE(a.empty());
      EXPECT_EQ(a.capacity(), 0u);
      int visited = 0;
      a.for_each([&](const Counted&) { ++visited; });
      EXPECT_EQ(visited, 0);
      ASSERT_EQ(b.size(), static_cast<std::size_t>(c.from));
      for (int i = 0; i < c.from; ++i) EXPECT_EQ(b[i].value, i) << i;
      EXPECT_EQ(Counted::live, c.from);
      for (int i = 0; i < 3; ++i) a.emplace_back(-i);
      ASSERT_EQ(a.size(), 3u);
      EXPECT_EQ(a[2].value, -2);
      a = std::move(b);
      EXPECT_EQ(b.size(), 0u);
      EXPECT_EQ(a.size(), static_cast<std::size_t>(c.from));
      EXPECT_EQ(Counted::live, c.from);
    }
    EXPECT_EQ(Counted::live, 0);
  }
}

namespace {

// The graph's label counts and member sets against a count of its live edges.
void expect_edge_labels_match_edges(const TraversalGraph& g, const std::string& where) {
  std::map<std::string, std::vector<std::uint32_t>> expected;
  g.for_each_edge([&](EdgeHandle e) {
    if (auto l = g.edge_label_at(e.index)) expected[std::string(*l)].push_back(e.index);
  });
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  for (auto& [label, slots] : expected) counts.emplace_back(label, slots.size());
  EXPECT_EQ(g.statistics().edge_label_counts(), counts) << where;
  EXPECT_EQ(g.graph_index().edge_label_sets.size(), expected.size()) << where;
  for (auto& [label, slots] : expected) {
    std::vector<std::uint32_t> members;
    for (EdgeHandle h : g.edges_by_label(label)) {
      EXPECT_TRUE(g.is_live(h)) << where << " " << label;
      members.push_back(h.index);
    }
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, slots) << where << " " << label;
  }
}

}  // namespace

// Runs of edges of one label reuse that label's entries; everything that removes, renames,
// rolls back or bulk-loads labels in between must leave counts and member sets exact.
TEST(LabelIndex, EdgeLabelRunsStayExactThroughRemovalRenamingRollbackAndBulkLoads) {
  enum Op { Add, DropLast, DropFirst, Rename, RolledBackAdds, BulkLabels, Shrink };
  struct Step {
    Op op;
    const char* label;
    int n;
  };
  const std::vector<std::vector<Step>> cases = {
      {{Add, "a", 5}, {DropLast, "", 5}, {Add, "a", 3}},  // the label's entries go and come back
      {{Add, "a", 4}, {Add, "b", 2}, {Add, "a", 2}, {DropLast, "", 1}, {Add, "b", 3}},
      {{Add, "a", 3}, {Rename, "b", 1}, {Add, "a", 2}, {Rename, "a", 3}, {Add, "b", 1}},
      {{Add, "a", 2}, {RolledBackAdds, "c", 40}, {Add, "c", 1}, {Add, "a", 1}},
      {{Add, "a", 2}, {BulkLabels, "", 60}, {Add, "a", 3}, {Add, "x7", 1}},  // new labels grow both maps
      {{Add, "a", 2}, {Shrink, "", 0}, {Add, "a", 2}},
      // The label's entries go, a bulk load adds as many as went, then the label comes back.
      {{Add, "b", 2}, {Add, "a", 1}, {DropLast, "", 1}, {BulkLabels, "", 1}, {Add, "a", 2}},
      // Removals of the oldest through a label's hint, of both labels in turn, down to the last.
      {{Add, "a", 4}, {Add, "b", 2}, {DropFirst, "", 5}, {Add, "a", 1}, {DropFirst, "", 2}, {Add, "b", 1}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    TraversalGraph g;
    const VertexHandle v = *g.add_vertex(std::string("v"), {}, PropertyMap{});
    const VertexHandle w = *g.add_vertex(std::string("w"), {}, PropertyMap{});
    std::vector<EdgeHandle> added;
    for (std::size_t s = 0; s < cases[c].size(); ++s) {
      const Step& step = cases[c][s];
      const std::string where = "case " + std::to_string(c) + " step " + std::to_string(s);
      for (int i = 0; i < step.n || (step.op == Shrink && i == 0); ++i) {
        switch (step.op) {
          case Add: added.push_back(*g.add_edge(std::nullopt, std::string(step.label), v, w, PropertyMap{})); break;
          case DropLast:
            ASSERT_TRUE(g.drop_edge(added.back()));
            added.pop_back();
            break;
          case DropFirst:
            ASSERT_TRUE(g.drop_edge(added.front()));
            added.erase(added.begin());
            break;
          case Rename: ASSERT_TRUE(g.set_edge_label(added[added.size() - 1 - i], step.label)); break;
          case RolledBackAdds: {
            const std::uint64_t pos = g.begin_undo_unit();
            for (int k = 0; k < step.n; ++k)
              (void)g.add_edge(std::nullopt, std::string(k % 2 ? step.label : "a"), w, v, PropertyMap{});
            g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
            i = step.n;
            break;
          }
          case BulkLabels: {
            mg::EdgeLoader loader(g);
            for (int k = 0; k < step.n; ++k) {
              const std::string label = "x" + std::to_string(k);
              loader.add("bulk" + std::to_string(k), loader.label_number(label), v.index, w.index, nullptr);
            }
            i = step.n;
            break;
          }
          case Shrink: g.shrink_to_fit(); break;
        }
      }
      expect_edge_labels_match_edges(g, where);
    }
  }
}

namespace {

// The graph's vertex label counts, primary label counts and member sets against its live vertices.
void expect_vertex_labels_match_vertices(const TraversalGraph& g, const std::string& where) {
  std::map<std::string, std::vector<std::uint32_t>> expected;
  std::map<std::string, std::uint64_t> primary;
  g.for_each_vertex([&](VertexHandle v) {
    const auto labels = g.vertex_labels_at(v.index);
    for (std::string_view l : labels) expected[std::string(l)].push_back(v.index);
    if (!labels.empty()) ++primary[std::string(labels[0])];
  });
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  for (auto& [label, slots] : expected) counts.emplace_back(label, slots.size());
  EXPECT_EQ(mg::statistics::sorted(g.statistics().vertex_labels), counts) << where;
  EXPECT_EQ(g.statistics().primary_vertex_label_counts(),
            (std::vector<std::pair<std::string, std::uint64_t>>(primary.begin(), primary.end())))
      << where;
  EXPECT_EQ(g.graph_index().vertex_label_sets.size(), expected.size()) << where;
  for (auto& [label, slots] : expected) {
    std::vector<std::uint32_t> members;
    for (VertexHandle h : g.vertices_by_label(label)) {
      EXPECT_TRUE(g.is_live(h)) << where << " " << label;
      EXPECT_TRUE(g.vertex_labels_at(h.index).contains(label)) << where << " " << label;
      members.push_back(h.index);
    }
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, slots) << where << " " << label;
  }
}

}  // namespace

// Runs of vertices of a few labels reuse those labels' entries; everything that removes,
// relabels, rolls back or bulk-loads vertices in between must leave counts and member sets
// exact, and a label first met as a second label must count as primary once it comes first.
TEST(LabelIndex, VertexLabelRunsStayExactThroughRemovalRelabelingRollbackAndBulkLoads) {
  enum Op { Add, AddSecond, DropLast, DropFirst, AddLabel, RemoveLabel, RolledBackAdds, BulkLabels, Shrink };
  struct Step {
    Op op;
    const char* label;
    int n;
  };
  const std::vector<std::vector<Step>> cases = {
      {{Add, "a", 5}, {DropLast, "", 5}, {Add, "a", 3}},  // the label's entries go and come back
      {{Add, "a", 4}, {Add, "b", 2}, {Add, "a", 2}, {DropLast, "", 1}, {Add, "b", 3}},
      // A label's entries go and another label's come in their place, so the maps keep their sizes.
      {{Add, "a", 1}, {DropLast, "", 1}, {Add, "b", 1}, {Add, "a", 2}},
      {{Add, "a", 1}, {RemoveLabel, "a", 1}, {Add, "b", 1}, {Add, "a", 2}},
      {{AddSecond, "s", 2}, {Add, "s", 2}, {Add, "z", 1}, {Add, "s", 1}},  // second label, then first
      {{Add, "a", 3}, {AddLabel, "b", 2}, {Add, "b", 2}, {RemoveLabel, "b", 4}, {Add, "b", 1}, {Add, "a", 1}},
      {{Add, "a", 3}, {RemoveLabel, "a", 3}, {Add, "a", 2}},  // relabeling empties the label
      {{Add, "a", 2}, {RolledBackAdds, "c", 40}, {Add, "c", 1}, {Add, "a", 1}},
      {{Add, "a", 2}, {BulkLabels, "", 60}, {Add, "a", 3}, {Add, "x7", 1}},  // new labels grow the maps
      {{Add, "a", 2}, {Shrink, "", 0}, {Add, "a", 2}},
      // The label's entries go, a bulk load adds as many as went, then the label comes back.
      {{Add, "b", 2}, {Add, "a", 1}, {DropLast, "", 1}, {BulkLabels, "", 1}, {Add, "a", 2}},
      {{Add, "a", 1}, {Add, "b", 1}, {Add, "c", 1}, {Add, "d", 1}, {Add, "e", 1}, {Add, "a", 2}, {Add, "e", 2}},
      // Removals of the oldest through the labels' hints: a second label's count goes down with
      // the first's, and a label that is first on one vertex alone loses its primary entry.
      {{AddSecond, "s", 3}, {Add, "s", 2}, {DropFirst, "", 4}, {Add, "s", 1}, {DropFirst, "", 2}},
      {{Add, "s", 1}, {AddSecond, "s", 2}, {DropFirst, "", 1}, {Add, "p", 1}, {DropFirst, "", 2}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    TraversalGraph g;
    std::vector<VertexHandle> added;
    int next_id = 0;
    const auto add = [&](std::vector<std::string> labels) {
      // Numbered ids, as a load gives them, with a text id now and then.
      const std::string id = next_id % 7 == 6 ? "t" + std::to_string(next_id) : std::to_string(next_id);
      ++next_id;
      return g.add_vertex(id, std::move(labels), PropertyMap{});
    };
    for (std::size_t s = 0; s < cases[c].size(); ++s) {
      const Step& step = cases[c][s];
      const std::string where = "case " + std::to_string(c) + " step " + std::to_string(s);
      for (int i = 0; i < step.n || (step.op == Shrink && i == 0); ++i) {
        switch (step.op) {
          case Add: added.push_back(*add({step.label})); break;
          case AddSecond: added.push_back(*add({"p", step.label})); break;
          case DropLast:
            ASSERT_TRUE(g.drop_vertex(added.back()));
            added.pop_back();
            break;
          case DropFirst:
            ASSERT_TRUE(g.drop_vertex(added.front()));
            added.erase(added.begin());
            break;
          case AddLabel: ASSERT_TRUE(*g.add_vertex_label(added[added.size() - 1 - i], step.label)); break;
          case RemoveLabel: (void)g.remove_vertex_label(added[added.size() - 1 - i], step.label); break;
          case RolledBackAdds: {
            const std::uint64_t pos = g.begin_undo_unit();
            for (int k = 0; k < step.n; ++k) (void)add({k % 2 ? step.label : "a"});
            g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
            i = step.n;
            break;
          }
          case BulkLabels: {
            mg::VertexLoader loader(g, static_cast<std::uint64_t>(step.n));
            for (int k = 0; k < step.n; ++k)
              added.push_back(loader.add("bulk" + std::to_string(k) + "_" + std::to_string(s),
                                         {"x" + std::to_string(k)}, PropertyMap{}));
            i = step.n;
            break;
          }
          case Shrink: g.shrink_to_fit(); break;
        }
      }
      expect_vertex_labels_match_vertices(g, where);
    }
  }
}

// Ids the id map takes by their number skip the hash; every other id, and a number met again,
// must still be found, refused or counted exactly as before.
TEST(IdMap, VertexIdsTakenByNumberStayFoundAndRefused) {
  struct Case {
    std::vector<std::string> ids;  // inserted in order; "!" marks one the graph must refuse
    std::uint64_t sequence;        // the node sequence after them
  };
  const std::vector<Case> cases = {
      {{"0", "1", "2", "3", "!2", "4"}, 4},
      {{"5", "6", "7", "!5", "!7", "8"}, 8},
      {{"0", "1", "01", "+2", "!1", "!01", "3"}, 3},  // decimal but not numbered: hashed, still counted
      {{"0", "1", "x", "2", "!x", "!2", "3"}, 3},     // a text id breaks nothing
      {{"1", "2", "10", "3", "!10", "11"}, 11},        // a number out of turn is hashed
      {{"99999999999999999999", "0", "1", "!99999999999999999999"}, 1},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    TraversalGraph g;
    std::vector<std::string> kept;
    for (std::string id : cases[c].ids) {
      const bool refused = id[0] == '!';
      if (refused) id.erase(0, 1);
      auto v = g.add_vertex(id, {"n"}, PropertyMap{});
      EXPECT_EQ(v.has_value(), !refused) << "case " << c << " id " << id;
      if (v) kept.push_back(id);
    }
    EXPECT_EQ(g.node_sequence(), cases[c].sequence) << "case " << c;
    EXPECT_EQ(g.vertex_count(), kept.size()) << "case " << c;
    for (const std::string& id : kept) {
      auto h = g.find_vertex(id);
      ASSERT_TRUE(h) << "case " << c << " id " << id;
      EXPECT_EQ(g.vertex_id_at(h->index), id) << "case " << c;
    }
    // Automatic ids after them skip every text in use.
    auto a = g.add_vertex(std::nullopt, {"n"}, PropertyMap{});
    ASSERT_TRUE(a) << "case " << c;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), std::string(g.vertex_id_at(a->index))), 0) << "case " << c;
    expect_vertex_labels_match_vertices(g, "case " + std::to_string(c));
  }
}

// Edge arrays grow through blocks other arrays released: every array keeps its edges newest
// first through growth, removals, rollbacks and compaction, and the live-byte count of the
// thread returns exactly to where it started once the graph is gone.
TEST(Adjacency, GrowthThroughKeptBlocksKeepsOrderAndCountsBalance) {
  namespace at = marrowvine::base::alloc_tracking;
  const std::int64_t before = at::thread_live_bytes();
  {
    constexpr int kVertices = 40;
    TraversalGraph g;
    std::vector<VertexHandle> vs;
    for (int i = 0; i < kVertices; ++i) vs.push_back(add_v(g, "v" + std::to_string(i)));
    // The expected arrays, oldest first, as edge ids.
    std::vector<std::vector<std::string>> out(kVertices), in(kVertices);
    std::uint64_t seed = 12345;
    auto draw = [&](int n) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(n));
    };
    int next_id = 0;
    auto add_some = [&](int n) {
      for (int k = 0; k < n; ++k) {
        const int a = draw(kVertices), b = draw(kVertices / 4);  // some arrays grow far faster than others
        const std::string id = "e" + std::to_string(next_id++);
        ASSERT_TRUE(g.add_edge(id, std::string("l"), vs[a], vs[b], PropertyMap{}));
        out[a].push_back(id);
        in[b].push_back(id);
      }
    };
    auto expect_arrays = [&](const std::string& where) {
      for (int i = 0; i < kVertices; ++i) {
        EXPECT_EQ(out_ids(g, vs[i]), std::vector<std::string>(out[i].rbegin(), out[i].rend())) << where << " v" << i;
        EXPECT_EQ(in_ids(g, vs[i]), std::vector<std::string>(in[i].rbegin(), in[i].rend())) << where << " v" << i;
      }
    };
    add_some(1500);
    expect_arrays("grown");
    for (int k = 0; k < 300; ++k) {  // drops from the middle of arrays
      const int a = draw(kVertices);
      if (out[a].empty()) continue;
      const std::size_t at_pos = static_cast<std::size_t>(draw(static_cast<int>(out[a].size())));
      const std::string id = out[a][at_pos];
      ASSERT_TRUE(g.drop_edge(*g.find_edge(id)));
      out[a].erase(out[a].begin() + static_cast<std::ptrdiff_t>(at_pos));
      for (auto& l : in) std::erase(l, id);
    }
    expect_arrays("after drops");
    {
      const auto saved_out = out, saved_in = in;
      const std::uint64_t pos = g.begin_undo_unit();
      add_some(700);
      g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
      out = saved_out;
      in = saved_in;
    }
    expect_arrays("after rollback");
    g.shrink_to_fit();
    expect_arrays("compacted");
    add_some(900);  // compacted arrays move back to blocks of their own
    expect_arrays("grown after compaction");
  }
  EXPECT_EQ(at::thread_live_bytes(), before);
}

// Automatic ids step through their decimal texts, carries included, and skip texts in use.
TEST(AutoIds, EdgeIdsCarryAcrossDigitsAndSkipTextsInUse) {
  struct Case {
    std::uint64_t start;  // the sequence before the first automatic id
    std::vector<std::string> taken;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {7, {}, {"8", "9", "10", "11"}},
      {97, {"99"}, {"98", "100", "101"}},
      {998, {"1000", "1001"}, {"999", "1002"}},
      {1999, {}, {"2000", "2001"}},
      {18446744073709551612ULL, {}, {"18446744073709551613", "18446744073709551614", "18446744073709551615"}},
  };
  for (const Case& c : cases) {
    TraversalGraph g;
    const VertexHandle a = add_v(g, "a");
    for (const auto& t : c.taken) add_e(g, t, a, a);
    g.raise_edge_sequence(c.start);
    for (const auto& want : c.expected) {
      auto h = g.add_edge(std::nullopt, std::string("l"), a, a, PropertyMap{});
      ASSERT_TRUE(h) << c.start;
      EXPECT_EQ(g.edge_id_at(h->index), want) << c.start;
      EXPECT_EQ(g.find_edge(want), *h) << want;
    }
  }
}

// Edge ids, automatic and given, where the id map takes numbers without hashing them and where it
// stops doing so (a text id, a number out of turn, a removal that moves an entry, a rolled-back
// unit): every id stays found, a taken one is refused, and automatic ids follow the sequence and
// skip every id in use, as a model of the ids in use and the sequence says.
TEST(IdMap, EdgeIdsTakenByNumberFollowTheSequenceAndStayFound) {
  // "a": an automatic id; "-": drop the oldest live edge; "<": drop the newest; "r": a rolled-back
  // unit of automatic ids and a removal; anything else is given as the id.
  const std::vector<std::vector<std::string>> cases = {
      {"a", "a", "a", "a"},
      {"a", "a", "2", "a", "a"},           // a taken number is refused
      {"1", "2", "3", "a", "a", "5"},      // given numbers counted up, then automatic ones
      {"a", "a", "x", "a", "x", "a"},      // a text id breaks nothing
      {"a", "a", "9", "a", "a", "a", "a"},  // a number out of turn: automatic ids skip it
      {"a", "a", "-", "a", "a", "1"},      // the oldest goes: the last entry moves into its place
      {"a", "r", "a", "a", "r", "a"},
      {"01", "a", "+4", "a", "a"},         // decimal, not numbered: hashed, still counted
      {"99999999999999999999", "a", "a"},  // too long to be numbered
      {"a", "a", "3", "4", "a", "<", "a"},  // given numbers in turn join the numbered run
      {"a", "<", "<", "a", "a", "2"},       // the newest goes: the run shrinks and grows again
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    TraversalGraph g;
    const VertexHandle a = *g.add_vertex(std::string("va"), {"n"}, PropertyMap{});
    const VertexHandle b = *g.add_vertex(std::string("vb"), {"n"}, PropertyMap{});
    // The model: live edges oldest first, and the sequence.
    std::vector<std::string> live;
    std::uint64_t sequence = 0;
    bool only_grown = true;
    const auto in_use = [&](const std::string& id) { return std::count(live.begin(), live.end(), id) > 0; };
    const auto next_auto = [&] {
      std::string id;
      do id = std::to_string(++sequence);
      while (in_use(id));
      return id;
    };
    const auto add_auto = [&](const std::string& where) {
      const std::string expected = next_auto();
      auto e = g.add_edge(std::nullopt, std::string("l"), a, b, PropertyMap{});
      ASSERT_TRUE(e) << where;
      EXPECT_EQ(g.edge_id_at(e->index), expected) << where;
      live.push_back(expected);
    };
    for (std::size_t s = 0; s < cases[c].size(); ++s) {
      const std::string& op = cases[c][s];
      const std::string where = "case " + std::to_string(c) + " step " + std::to_string(s);
      if (op == "a") {
        add_auto(where);
      } else if (op == "-") {
        ASSERT_TRUE(g.drop_edge(*g.find_edge(live.front())));
        live.erase(live.begin());
      } else if (op == "<") {
        if (live.empty()) continue;
        ASSERT_TRUE(g.drop_edge(*g.find_edge(live.back())));
        live.pop_back();
      } else if (op == "r") {
        const std::uint64_t pos = g.begin_undo_unit();
        const std::vector<std::string> kept = live;
        for (int k = 0; k < 3; ++k) add_auto(where);
        ASSERT_TRUE(g.drop_edge(*g.find_edge(live.front())));
        g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
        live = kept;  // the sequence stays raised: ids once handed out are not handed out again
      } else {
        auto e = g.add_edge(op, std::string("l"), a, b, PropertyMap{});
        EXPECT_EQ(e.has_value(), !in_use(op)) << where << " id " << op;
        if (e) {
          live.push_back(op);
          std::string_view digits = op;
          if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
          if (digits.size() <= 19 && std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            sequence = std::max<std::uint64_t>(sequence, std::stoull(std::string(digits)));
        }
      }
      EXPECT_EQ(g.edge_sequence(), sequence) << where;
      EXPECT_EQ(g.edge_count(), live.size()) << where;
      for (const std::string& id : live) {
        auto h = g.find_edge(id);
        ASSERT_TRUE(h) << where << " id " << id;
        EXPECT_EQ(g.edge_id_at(h->index), id) << where;
      }
      EXPECT_EQ(g.statistics().edge_count, live.size()) << where;
      // Ids counted up from a first number, each at its slot, are all taken by their number
      // while no removal moved an entry or rolled back a unit.
      only_grown = only_grown && op != "-" && op != "r";
      const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
      const bool first_numbered = only_grown && !live.empty() && live[0].size() < 19 && live[0][0] != '0' &&
                                  std::all_of(live[0].begin(), live[0].end(), digit);
      bool numbered = first_numbered;
      for (std::size_t i = 0; numbered && i < live.size(); ++i)
        numbered = live[i] == std::to_string(std::stoull(live[0]) + i) && g.find_edge(live[i])->index == i;
      if (numbered) {
        EXPECT_EQ(g.graph_index().edge_ids.numbered_entries(), live.size()) << where;
      }
    }
  }
}

// The edges' property maps: put, made and erased over several pages of slots and blocks of
// cells (and one slot far beyond the rest), each slot keeps its own map, a freed cell is taken
// again, and a moved store holds every map while the one it came from and a cleared one hold none.
TEST(SlotPages, MapsAcrossPagesAndBlocksKeepTheirSlots) {
  using Pages = mg::SlotPages<PropertyMap>;
  const auto map_of = [](std::uint32_t i) {
    PropertyMap m;
    m.insert(marrowvine::value::SmallString("k"), marrowvine::value::ElementProperty::integer(i));
    return m;
  };
  const auto value_at = [](const Pages& p, std::uint32_t i) -> std::int64_t {
    const PropertyMap* m = p.get(i);
    return m == nullptr ? -1 : m->get("k")->number().as_int();
  };
  Pages pages;
  EXPECT_TRUE(pages.never_held());
  const std::uint32_t n = 3 * Pages::kPage + 5;
  const std::uint32_t far = 1000 * Pages::kPage + 7;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i % 2 == 0) pages.put(i, map_of(i));
    else pages.ensure(i).insert(marrowvine::value::SmallString("k"), marrowvine::value::ElementProperty::integer(i));
  }
  pages.put(far, map_of(far));
  for (std::uint32_t i = 0; i < n; i += 3) pages.erase(i);
  const PropertyMap* freed_last = nullptr;
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(value_at(pages, i), i % 3 == 0 ? -1 : std::int64_t(i)) << i;
  pages.erase(far);
  EXPECT_EQ(pages.get(far), nullptr);
  // The cell given back last is the next one taken.
  pages.put(far, map_of(far));
  freed_last = pages.get(far);
  pages.erase(far);
  EXPECT_EQ(&pages.ensure(n + 1), freed_last);
  EXPECT_TRUE(pages.get(n + 1)->empty());
  for (std::uint32_t i = 0; i < n; i += 3) pages.put(i, map_of(i + 1));
  Pages moved(std::move(pages));
  EXPECT_EQ(pages.get(1), nullptr);
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(value_at(moved, i), i % 3 == 0 ? std::int64_t(i) + 1 : std::int64_t(i)) << i;
  EXPECT_EQ(moved.get(far), nullptr);
  EXPECT_EQ(moved.get(n), nullptr);
  moved.clear();
  EXPECT_TRUE(moved.never_held());
  EXPECT_EQ(moved.get(1), nullptr);
  moved.put(2, map_of(2));
  EXPECT_EQ(value_at(moved, 2), 2);
}
