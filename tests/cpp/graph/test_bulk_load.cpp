// Bulk edge loading leaves the graph exactly as one-by-one raw inserts do; vertex ids resolve
// the same through the decimal table as through the id map.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "test_live_bytes_support.hpp"
#include "base/alloc_tracking.hpp"
#include "graph/bulk_load.hpp"
#include "graph/huge_array.hpp"
#include "graph/memory.hpp"
#include "graph/traversal_graph.hpp"

namespace mg = marrowvine::graph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using mg::TraversalGraph;

namespace {

struct BulkEdge {
  std::string id;
  std::optional<std::string> label;
  int from;
  int to;
  bool with_property;
};

const std::vector<std::string> kBulkVertexIds = {"1", "2", "007", "x", "99999999999", "3"};

// Edges between the vertices above, with self-loops, repeats, no label and two labels.
std::vector<BulkEdge> bulk_edges() {
  std::vector<BulkEdge> out;
  for (int i = 0; i < 40; ++i) {
    std::optional<std::string> label;
    if (i % 5 != 0) label = i % 3 == 0 ? "b" : "a";
    out.push_back({"e" + std::to_string(100 + i), label, (i * 7) % 6, (i * 5 + 1) % 6, i % 2 == 0});
  }
  return out;
}

TraversalGraph bulk_vertices() {
  TraversalGraph g;
  for (const auto& id : kBulkVertexIds) (void)g.insert_vertex_raw(id, {"v"}, PropertyMap{});
  return g;
}

PropertyMap bulk_props(const BulkEdge& e) {
  if (!e.with_property) return PropertyMap{};
  return PropertyMap{{"w", ElementProperty::integer(static_cast<std::int64_t>(e.id.size()))}};
}

// Everything of the edges a reader can see, in order.
std::vector<std::string> bulk_view(const TraversalGraph& g) {
  std::vector<std::string> out;
  for (auto id : g.edge_ids_in_order()) {
    auto h = g.find_edge(id);
    if (!h) {
      out.push_back("missing " + std::string(id));
      continue;
    }
    const auto* p = g.edge_properties_at(h->index);
    out.push_back(std::string(id) + "@" + std::to_string(h->index) + "/" + std::to_string(h->generation) + " " +
                  std::string(g.edge_label_at(h->index).value_or("-")) + " " +
                  std::string(g.vertex_id_at(g.edge_source_at(h->index).index)) + ">" +
                  std::string(g.vertex_id_at(g.edge_target_at(h->index).index)) + " " +
                  (p ? std::to_string(p->get("w")->number().as_int()) : "none"));
  }
  g.for_each_vertex([&](mg::VertexHandle v) {
    std::string line = std::string(g.vertex_id_at(v.index)) + " out";
    for (const auto& e : g.out_edges(v)) line += " " + std::string(g.edge_id_at(e.edge));
    line += " in";
    for (const auto& e : g.in_edges(v)) line += " " + std::string(g.edge_id_at(e.edge));
    out.push_back(line);
  });
  for (const char* label : {"a", "b", "c"}) {
    std::string line = std::string(label) + " members";
    for (auto h : g.edges_by_label(label)) line += " " + std::string(g.edge_id_at(h.index));
    line += " count " + std::to_string(g.statistics().edge_label_count(label));
    out.push_back(line);
  }
  out.push_back("edges " + std::to_string(g.edge_count()) + " stat " + std::to_string(g.statistics().edge_count));
  return out;
}

// Inserts the edges through an EdgeLoader given the true degrees plus `extra` (negative: fewer).
void bulk_load(TraversalGraph& g, const std::vector<BulkEdge>& edges, int extra) {
  std::vector<std::uint32_t> out(g.vertex_slot_count()), in(out.size());
  for (const auto& e : edges) {
    ++out[static_cast<std::size_t>(e.from)];
    ++in[static_cast<std::size_t>(e.to)];
  }
  for (auto* d : {&out, &in})
    for (auto& n : *d) n = static_cast<std::uint32_t>(std::max(0, static_cast<int>(n) + extra));
  mg::EdgeLoader loader(g, out, in);
  for (const auto& e : edges) {
    PropertyMap p = bulk_props(e);
    loader.add(e.id, e.label ? loader.label_number(*e.label) : mg::kNoLabel, static_cast<std::uint32_t>(e.from),
               static_cast<std::uint32_t>(e.to), &p);
  }
  loader.finish();
}

// Finishing on several threads, forced even for small batches, gives the same graph as one.
class BulkLoadThreads : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { mg::EdgeLoader::set_threads(GetParam()); }
  void TearDown() override { mg::EdgeLoader::set_threads(0); }
};

INSTANTIATE_TEST_SUITE_P(Threads, BulkLoadThreads, ::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{8}));

TEST_P(BulkLoadThreads, EdgeLoaderMatchesOneByOneInserts) {
  const auto edges = bulk_edges();
  TraversalGraph one = bulk_vertices();
  for (const auto& e : edges) {
    std::optional<PropertyMap> p;
    if (e.with_property) p = bulk_props(e);
    (void)one.insert_edge_raw(e.id, e.label, std::move(p), one.vertex_handle_at(static_cast<std::uint32_t>(e.from)),
                              one.vertex_handle_at(static_cast<std::uint32_t>(e.to)));
  }
  const auto expected = bulk_view(one);
  one.shrink_to_fit();
  const auto expected_bytes = mg::memory::compute(one).total();

  // Exact room (laid out in one block), too little and too much room, and a second batch
  // into vertices that already have edges.
  for (int extra : {0, -1, 2}) {
    SCOPED_TRACE(extra);
    TraversalGraph g = bulk_vertices();
    bulk_load(g, edges, extra);
    EXPECT_EQ(bulk_view(g), expected);
    g.shrink_to_fit();
    EXPECT_EQ(bulk_view(g), expected);
    EXPECT_EQ(mg::memory::compute(g).total(), expected_bytes);
  }
  TraversalGraph g = bulk_vertices();
  const std::vector<BulkEdge> first(edges.begin(), edges.begin() + 15), rest(edges.begin() + 15, edges.end());
  bulk_load(g, first, 0);
  bulk_load(g, rest, 0);
  EXPECT_EQ(bulk_view(g), expected);

  // Degrees counted while adding: into vertices without edges (laid out in one block), then a
  // second batch into vertices that have edges; both through the checked insert.
  for (std::size_t split : {edges.size(), std::size_t{15}}) {
    SCOPED_TRACE(split);
    TraversalGraph d = bulk_vertices();
    const std::pair<std::size_t, std::size_t> batches[] = {{0, split}, {split, edges.size()}};
    for (const auto& [start, end] : batches) {
      if (start == end) continue;
      mg::EdgeLoader loader(d);
      for (std::size_t i = start; i < end; ++i) {
        const auto& e = edges[i];
        auto added = loader.add_checked(e.id, e.label, static_cast<std::uint32_t>(e.from),
                                        static_cast<std::uint32_t>(e.to), bulk_props(e), false);
        ASSERT_TRUE(added);
      }
      // A repeat of an earlier batch's id, or one the caller says repeats, is refused and changes nothing.
      EXPECT_FALSE(loader.add_checked(start == 0 ? std::string_view("zz") : std::string_view("e100"), std::nullopt,
                                      0, 1, PropertyMap{}, start == 0));
    }
    EXPECT_EQ(bulk_view(d), expected);
    d.shrink_to_fit();
    EXPECT_EQ(bulk_view(d), expected);
    if (split == edges.size()) {
      EXPECT_EQ(mg::memory::compute(d).total(), expected_bytes);
    }
  }

  // The loaded graph takes ordinary writes afterwards.
  auto h = g.find_edge("e100");
  ASSERT_TRUE(h);
  ASSERT_TRUE(g.drop_edge(*h));
  auto added = g.add_edge(std::string_view("e999"), std::string("a"), g.vertex_handle_at(0), g.vertex_handle_at(0),
                          PropertyMap{});
  ASSERT_TRUE(added);
  EXPECT_FALSE(g.find_edge("e100"));
  EXPECT_EQ(g.statistics().edge_label_count("a"), one.statistics().edge_label_count("a") + 1);
}

TEST_P(BulkLoadThreads, ManyIdsAreIndexedInOneBatch) {
  // Enough edges for the index to be filled stretch by stretch.
  TraversalGraph g = bulk_vertices();
  std::vector<BulkEdge> edges;
  for (int i = 0; i < 20000; ++i) edges.push_back({std::to_string(i * 7919 % 100003), std::nullopt, i % 6, 0, false});
  bulk_load(g, edges, 0);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    auto h = g.find_edge(edges[i].id);
    ASSERT_TRUE(h) << edges[i].id;
    EXPECT_EQ(g.edge_id_at(h->index), edges[i].id);
  }
  EXPECT_FALSE(g.find_edge("100004"));
  EXPECT_EQ(g.in_edges(g.vertex_handle_at(0)).size(), edges.size());
  // Removals keep every other id findable, however the batch was placed.
  for (std::size_t i = 0; i < edges.size(); i += 3) ASSERT_TRUE(g.drop_edge(*g.find_edge(edges[i].id)));
  for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(g.find_edge(edges[i].id).has_value(), i % 3 != 0) << i;
}

// Everything of the vertices a reader can see, in order.
std::vector<std::string> bulk_vertex_view(const TraversalGraph& g) {
  std::vector<std::string> out;
  for (auto id : g.vertex_ids_in_order()) {
    auto h = g.find_vertex(id);
    if (!h) {
      out.push_back("missing " + std::string(id));
      continue;
    }
    std::string line = std::string(id) + "@" + std::to_string(h->index) + "/" + std::to_string(h->generation);
    for (auto l : g.vertex_labels_at(h->index)) line += " " + std::string(l);
    if (const auto* w = g.vertex_properties_at(h->index).get("w")) line += " w" + std::to_string(w->number().as_int());
    out.push_back(line);
  }
  for (const char* label : {"p", "q", "r"}) {
    std::string line = std::string(label) + " members";
    for (auto h : g.vertices_by_label(label)) line += " " + std::string(g.vertex_id_at(h.index));
    line += " count " + std::to_string(g.statistics().vertex_label_count(label));
    out.push_back(line);
  }
  for (const auto& [label, n] : g.statistics().primary_vertex_label_counts())
    out.push_back("primary " + label + " " + std::to_string(n));
  out.push_back("vertices " + std::to_string(g.vertex_count()) + " stat " + std::to_string(g.statistics().vertex_count));
  return out;
}

TEST(BulkLoad, VertexLoaderMatchesOneByOneInserts) {
  const std::vector<std::vector<std::string>> label_lists = {{"p"}, {}, {"q", "p"}, {"r", "q", "p"}, {"q"}};
  auto props = [](int i) {
    return i % 2 ? PropertyMap{{"w", ElementProperty::integer(i)}} : PropertyMap{};
  };
  TraversalGraph one;
  (void)one.insert_vertex_raw("first", {"p"}, PropertyMap{});
  for (int i = 0; i < 5000; ++i) (void)one.insert_vertex_raw(std::to_string(i), label_lists[i % 5], props(i));
  const auto expected = bulk_vertex_view(one);
  one.shrink_to_fit();
  const auto expected_bytes = mg::memory::compute(one).total();

  TraversalGraph g;
  (void)g.insert_vertex_raw("first", {"p"}, PropertyMap{});
  {
    mg::VertexLoader loader(g, 5000);
    for (int i = 0; i < 5000; ++i) (void)loader.add(std::to_string(i), label_lists[i % 5], props(i));
  }
  EXPECT_EQ(bulk_vertex_view(g), expected);
  g.shrink_to_fit();
  EXPECT_EQ(mg::memory::compute(g).total(), expected_bytes);
  ASSERT_TRUE(g.drop_vertex(*g.find_vertex("3")));
  EXPECT_EQ(g.statistics().vertex_label_count("r"), one.statistics().vertex_label_count("r") - 1);
  EXPECT_FALSE(g.find_vertex("3"));
}

TEST(BulkLoad, VertexSlotFinderAgreesWithTheIdMap) {
  TraversalGraph g = bulk_vertices();
  ASSERT_TRUE(g.drop_vertex(*g.find_vertex("2")));
  mg::VertexSlotFinder finder(g);
  for (const char* id : {"1", "2", "3", "007", "7", "x", "99999999999", "0", "01", "", "4", "x2", "123456789012345678901"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(finder.find(id), g.find_vertex_slot(id));
  }
  TraversalGraph decimal_only;
  for (const char* id : {"5", "10"}) (void)decimal_only.insert_vertex_raw(id, {}, PropertyMap{});
  mg::VertexSlotFinder only(decimal_only);
  EXPECT_EQ(only.find("10"), decimal_only.find_vertex_slot("10"));
  EXPECT_FALSE(only.find("x"));
  EXPECT_FALSE(only.find("100000"));
}

// A snapshot's load adds vertices in the byte order of their ids. While those ids are exactly
// the decimals lo..hi, each one's slot is guessed from its digits (the guess names the slot the
// id map gives); any other run still finds every id, through the map.
TEST(BulkLoad, VerticesInIdTextOrderAreFoundByTheirDigits) {
  struct Case {
    std::uint64_t lo, hi;
    bool before;     // a vertex inserted one by one ahead of the load
    std::uint64_t gap;  // an id of the range left out (0: none)
    bool swapped;    // two neighbours added out of byte order
    bool guessed;    // every id's guess names its slot
  };
  const std::vector<Case> cases = {
      {0, 1234, false, 0, false, true},   {1, 1000, true, 0, false, true},  {95, 130, false, 0, false, true},
      {7, 7, false, 0, false, true},      {98, 10050, false, 0, false, true}, {0, 300, false, 17, false, false},
      {0, 300, false, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
    std::vector<std::string> ids;
    for (std::uint64_t n = c.lo; n <= c.hi; ++n)
      if (n != c.gap || c.gap == 0) ids.push_back(std::to_string(n));
    std::sort(ids.begin(), ids.end());
    if (c.swapped) std::swap(ids[10], ids[11]);
    TraversalGraph g;
    if (c.before) (void)g.insert_vertex_raw("first", {"p"}, PropertyMap{});
    {
      mg::VertexLoader loader(g, ids.size());
      for (const auto& id : ids) (void)loader.add(id, {"p"}, PropertyMap{});
    }
    auto check = [&](const std::vector<std::string>& present) {
      for (const auto& id : present) {
        SCOPED_TRACE(id);
        const auto slot = g.find_vertex_slot(id);
        ASSERT_TRUE(slot);
        EXPECT_EQ(g.vertex_id_at(*slot), id);
        const auto found = g.find_vertex(id);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->index, *slot);
        if (c.guessed) {
          EXPECT_EQ(g.prefetch_vertex_guess(id, false).slot, *slot);
        }
      }
      std::vector<std::string_view> views(present.begin(), present.end());
      std::vector<std::string> listed;
      g.find_vertices(views, [&](std::span<const mg::VertexHandle> block) {
        for (const auto& h : block) listed.emplace_back(g.vertex_id_at(h.index));
        return true;
      });
      EXPECT_EQ(listed, present);
    };
    check(ids);
    for (std::string id : {std::to_string(c.hi + 1), std::to_string(c.hi * 10 + 1), std::string("0") + ids.back(),
                           std::string("x"), std::string("")}) {
      SCOPED_TRACE(id);
      EXPECT_FALSE(g.find_vertex(id));
      EXPECT_FALSE(g.find_vertex_slot(id));
    }
    if (c.lo > 0) {
      EXPECT_FALSE(g.find_vertex(std::to_string(c.lo - 1)));
    }
    if (c.gap != 0) {
      EXPECT_FALSE(g.find_vertex(std::to_string(c.gap)));
    }
    // A removed vertex's slot taken by a vertex of another id, and a new id of the range's next number.
    if (ids.size() > 2) {
      const std::string gone = ids[ids.size() / 2];
      ASSERT_TRUE(g.drop_vertex(*g.find_vertex(gone)));
      (void)g.insert_vertex_raw("y", {"p"}, PropertyMap{});
      (void)g.insert_vertex_raw(std::to_string(c.hi + 1), {"p"}, PropertyMap{});
      EXPECT_FALSE(g.find_vertex(gone));
      EXPECT_FALSE(g.find_vertex_slot(gone));
      ASSERT_TRUE(g.find_vertex("y"));
      EXPECT_EQ(g.vertex_id_at(g.find_vertex("y")->index), "y");
      ASSERT_TRUE(g.find_vertex(std::to_string(c.hi + 1)));
      std::vector<std::string> left;
      for (const auto& id : ids)
        if (id != gone) left.push_back(id);
      for (const auto& id : left) {
        const auto slot = g.find_vertex_slot(id);
        ASSERT_TRUE(slot) << id;
        EXPECT_EQ(g.vertex_id_at(*slot), id);
      }
    }
  }
}

}  // namespace

// The load's big arrays are mapped outside the allocator; they still count toward the
// module's live bytes (which memory budgets read) while they live, and stop counting after.
TEST(HugeArrayAccounting, MappedAndSmallArraysCountWhileTheyLive) {
  const LiveBytesFloor floor;
  using marrowvine::base::alloc_tracking::global_live_bytes;
  for (const std::size_t items : {std::size_t{100}, std::size_t{3} << 20}) {
    SCOPED_TRACE(items);
    const std::uint64_t before = global_live_bytes();
    {
      mg::HugeArray<std::uint32_t> a(items);
      EXPECT_EQ(a[items - 1], 0u);
      EXPECT_GE(global_live_bytes(), before + items * sizeof(std::uint32_t));
      mg::HugeArray<std::uint32_t> moved = std::move(a);
      EXPECT_GE(global_live_bytes(), before + items * sizeof(std::uint32_t));
    }
    EXPECT_EQ(global_live_bytes(), before);
  }
}

// Edge lists are allocated outside operator new; their blocks count toward the live bytes
// while they grow, move between sizes and after a borrowed list takes a block of its own.
TEST(AdjListAccounting, GrowingAndReleasedListsCount) {
  const LiveBytesFloor floor;
  using marrowvine::base::alloc_tracking::global_live_bytes;
  const std::uint64_t before = global_live_bytes();
  {
    mg::AdjList list;
    for (std::uint32_t i = 0; i < 500; ++i) list.push(mg::AdjEntry{i, i, mg::kAdjNoLabel});
    EXPECT_GE(global_live_bytes(), before + 500 * sizeof(mg::AdjEntry));
    mg::AdjEntry borrowed_room[2];
    mg::AdjList borrowing;
    borrowing.borrow(borrowed_room, 2);
    for (std::uint32_t i = 0; i < 3; ++i) borrowing.push(mg::AdjEntry{i, i, mg::kAdjNoLabel});
    EXPECT_EQ(borrowing.size(), 3u);
    EXPECT_TRUE(list.erase(7));
  }
  EXPECT_EQ(global_live_bytes(), before);
}
