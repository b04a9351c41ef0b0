// Sample graphs, the memory estimate and its cache, subgraph copy and the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/memory.hpp"
#include "graph/storage.hpp"
#include "graph/subgraph.hpp"

namespace mg = marrowvine::graph;
using mg::EdgeHandle;
using mg::TraversalGraph;
using mg::VertexHandle;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace {

// Lists the far ends of the out-edges in the order the graph yields them, so callers can check
// adjacency order as well as membership. The id must exist, because the result of find_vertex is
// dereferenced unchecked. Parallel edges repeat their target.
std::vector<std::string> out_neighbours(const TraversalGraph& g, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& e : g.out_edges(*g.find_vertex(id))) out.emplace_back(g.vertex_id_at(e.other));
  return out;
}

}  // namespace

TEST(Samples, Modern) {
  TraversalGraph g = TraversalGraph::tinkerpop_modern();
  EXPECT_EQ(g.vertex_count(), 6u);
  EXPECT_EQ(g.edge_count(), 6u);
  EXPECT_EQ(g.statistics().vertex_label_count("person"), 4u);
  EXPECT_EQ(g.statistics().vertex_label_count("software"), 2u);
  EXPECT_EQ(g.statistics().edge_label_count("knows"), 2u);
  EXPECT_EQ(g.statistics().edge_label_count("created"), 4u);
  // Out-edges come newest first. Edges "0", "1" and "2" lead from vertex 1 to 2, 3 and 4, so the
  // walk gives 4, 3, 2; the edge ids checked next run backwards in the same way.
  EXPECT_EQ(out_neighbours(g, "1"), (std::vector<std::string>{"4", "3", "2"}));
  std::vector<std::string> out_e;
  for (const auto& e : g.out_edges(*g.find_vertex("1"))) out_e.emplace_back(g.edge_id_at(e.edge));
  EXPECT_EQ(out_e, (std::vector<std::string>{"2", "1", "0"}));
  EXPECT_EQ(g.in_edges(*g.find_vertex("3")).size(), 3u);
  const PropertyMap& marko = *g.vertex_properties(*g.find_vertex("1"));
  // The size is asserted first because the lines below read entries by position, which also pins
  // the property order: name, then age.
  ASSERT_EQ(marko.size(), 2u);
  EXPECT_EQ(marko.at(0).key.view(), "name");
  EXPECT_EQ(marko.at(0).value.as_str(), "marko");
  EXPECT_EQ(marko.at(1).value.number(), marrowvine::value::Number::integer(29));
  const char* names[] = {"marko", "vadas", "lop", "josh", "ripple", "peter"};
  // Vertex ids start at 1 while the array starts at 0, hence i + 1: names[2], "lop", belongs to
  // vertex "3".
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g.vertex_properties(*g.find_vertex(std::to_string(i + 1)))->get("name")->as_str(), names[i]);
  }
  EXPECT_EQ(g.vertex_properties(*g.find_vertex("5"))->get("lang")->as_str(), "java");
  auto w = g.edge_properties_at(g.find_edge("5")->index)->get("weight");
  EXPECT_EQ(w->number(), marrowvine::value::Number::floating(0.2));
  // The two counters differ because vertex ids run up to "6" while edge ids start at "0" and end
  // at "5".
  EXPECT_EQ(g.node_sequence(), 6u);
  EXPECT_EQ(g.edge_sequence(), 5u);
}

TEST(Samples, FileTree) {
  TraversalGraph g = TraversalGraph::file_tree();
  EXPECT_EQ(g.vertex_count(), 37u);
  EXPECT_EQ(g.edge_count(), 38u);
  // A tree of 37 vertices needs 36 edges, one for each vertex except the root. The two points_to
  // edges come on top, which gives the total of 38.
  EXPECT_EQ(g.statistics().edge_label_count("contains"), 36u);
  EXPECT_EQ(g.statistics().edge_label_count("points_to"), 2u);
  EXPECT_TRUE(g.in_edges(*g.find_vertex("root")).size() == 1u);  // only the symlink loop
  // A name may be absent, a number or text with a slash in it, so code walking this sample can't
  // assume that every vertex has a string name or that the name is the last part of its id.
  EXPECT_TRUE(g.vertex_properties(*g.find_vertex("root/#unnamed"))->empty());
  EXPECT_EQ(g.vertex_properties(*g.find_vertex("root/#42"))->get("name")->number(),
            marrowvine::value::Number::integer(42));
  // This edge leads back to the root and closes a cycle, so a walk that follows every out-edge
  // needs its own stopping rule.
  EXPECT_EQ(out_neighbours(g, "root/y/loop"), std::vector<std::string>{"root"});
  auto slash = g.find_edge("contains:root/#slash/c.rs");
  ASSERT_TRUE(slash);
  EXPECT_EQ(g.vertex_id_at(g.edge_source_at(slash->index).index), "root/#slash");
  EXPECT_TRUE(g.find_vertex("root/docs/résumé.md"));
  EXPECT_EQ(g.vertex_properties(*g.find_vertex("root/#slash"))->get("name")->as_str(), "a/b");
}

// The source id is looked up before the target: with both missing, the message names only 'nope'.
// Neither refusal leaves an edge behind, so the id "x" is still free for the third call.
TEST(Samples, AddEdgeByIds) {
  TraversalGraph g = TraversalGraph::tinkerpop_modern();
  auto r = g.add_edge_by_ids("x", "l", "nope", "nada", PropertyMap{});
  EXPECT_EQ(r.error().message(), "Vertex with ID 'nope' was not found in the graph");
  r = g.add_edge_by_ids("x", "l", "1", "nada", PropertyMap{});
  EXPECT_EQ(r.error().message(), "Vertex with ID 'nada' was not found in the graph");
  EXPECT_EQ(g.edge_count(), 6u);
  ASSERT_TRUE(g.add_edge_by_ids("x", "l", "1", "2", PropertyMap{}));
  // Edge "0" already joins 1 to 2, so this is a parallel edge. It is the newest, which puts 2 in
  // front of 4.
  EXPECT_EQ(out_neighbours(g, "1").front(), "2");
}

TEST(Memory, EmptyGraphAndTextCharges) {
  TraversalGraph g;
  EXPECT_EQ(mg::memory::compute(g), mg::memory::MemoryUsage{});
  EXPECT_EQ(mg::memory::footprint_bytes(g), 0u);

  // The two ids differ by one byte, yet the structure charge differs by 25. A text of 24 bytes
  // adds nothing of its own, while one of 25 is charged at its full length. The label is the same
  // in both graphs and cancels out.
  TraversalGraph a, b;
  a.add_vertex(std::string(24, 'i'), {std::string(24, 'l')}, PropertyMap{});
  b.add_vertex(std::string(25, 'i'), {std::string(24, 'l')}, PropertyMap{});
  const auto ua = mg::memory::compute(a), ub = mg::memory::compute(b);
  EXPECT_EQ(ub.structure_bytes - ua.structure_bytes, 25u);
  EXPECT_EQ(ua.compressed, mg::memory::CompressedCount{});
}

TEST(Memory, CompressedCountLooksIntoNestedMapsOnly) {
  auto text = marrowvine::value::CompressedText::compress(std::string(400, 'a'));
  ASSERT_TRUE(text);
  const auto compressed = ElementProperty::compressed(*text);
  // One counter takes both adds. The compressed value inside the array is passed over and the same
  // value inside a map is counted, so the final totals come from the map alone: 400 bytes before
  // compression, and the block size as stored.
  mg::memory::CompressedCount c;
  c.add(ElementProperty::array({compressed}));
  EXPECT_EQ(c.compressed_values, 0u);
  PropertyMap nested;
  nested.insert(marrowvine::value::SmallString("k"), compressed);
  c.add(ElementProperty::property_map(std::move(nested)));
  EXPECT_EQ(c.compressed_values, 1u);
  EXPECT_EQ(c.compressed_plain_bytes, 400u);
  EXPECT_EQ(c.compressed_stored_bytes, text->block_size());
}

TEST(Memory, FootprintCacheFollowsCommits) {
  TraversalGraph g = TraversalGraph::tinkerpop_modern();
  const auto first = mg::memory::footprint_bytes(g);
  // The first footprint call fills the cache, and the repeated call must agree with it.
  ASSERT_TRUE(g.cached_footprint());
  EXPECT_EQ(g.cached_footprint()->total, first);
  EXPECT_EQ(mg::memory::footprint_bytes(g), first);
  auto pos = g.begin_undo_unit();
  g.set_vertex_property(*g.find_vertex("1"), "bio", ElementProperty::string(std::string(300, 'b')));
  const auto inside = mg::memory::footprint_bytes(g);
  EXPECT_GT(inside, first);
  // The call inside the open unit sees the new 300-byte property but leaves the cached total at
  // the committed state. If it stored its result, undoing the unit would leave a total for data
  // that is gone.
  EXPECT_EQ(g.cached_footprint()->total, first);
  ASSERT_TRUE(g.commit_undo_unit(pos));
  EXPECT_EQ(mg::memory::footprint_bytes(g), inside);
  // The entry is read after the footprint call that follows the commit. Its sequence number ties
  // the total to a commit: one unit has been committed here, so it is 1.
  EXPECT_EQ(g.cached_footprint()->commit_seq, 1u);
}

TEST(Subgraph, CopiesSharedEndpointOnceAndReusesExistingIds) {
  TraversalGraph src = TraversalGraph::tinkerpop_modern();
  TraversalGraph dst;
  PropertyMap keep;
  keep.insert(marrowvine::value::SmallString("own"), ElementProperty::boolean(true));
  dst.add_vertex("2", {"other"}, std::move(keep));
  // Edges "0" (1 to 2) and "2" (1 to 4) share vertex 1, and the target already holds a vertex "2".
  // Only 1 and 4 are new, which makes three vertices in all.
  std::vector<EdgeHandle> sel{*src.find_edge("0"), *src.find_edge("2")};
  ASSERT_TRUE(mg::subgraph::copy_edges_into(src, sel, dst));
  EXPECT_EQ(dst.vertex_count(), 3u);
  EXPECT_EQ(dst.edge_count(), 2u);
  // Vertices are matched by id alone. The existing "2" keeps its label "other" instead of taking
  // over "person" from the source.
  EXPECT_EQ(dst.vertex_labels(*dst.find_vertex("2"))->to_vec(), std::vector<std::string>{"other"});
  EXPECT_EQ(dst.vertex_properties(*dst.find_vertex("1"))->get("name")->as_str(), "marko");
  EXPECT_EQ(dst.edge_properties_at(dst.find_edge("2")->index)->get("weight")->number(),
            marrowvine::value::Number::floating(1.0));

  // An edge the target already has is skipped with its endpoints.
  TraversalGraph dst2;
  VertexHandle x = *dst2.add_vertex("x", {"n"}, PropertyMap{});
  // This edge shares only its id with edge "5" of the source; label and endpoints differ. That is
  // enough for the copy to skip it, and vertex "6" is not created.
  dst2.add_edge("5", "l", x, x, PropertyMap{});
  ASSERT_TRUE(mg::subgraph::copy_edges_into(src, std::vector<EdgeHandle>{*src.find_edge("5")}, dst2));
  EXPECT_FALSE(dst2.find_vertex("6"));
}

// The source's schema reaches a target without one, after the elements; a target's own schema stays.
TEST(Subgraph, SchemaGoesToATargetThatHasNone) {
  // Builds schemas that differ only in the title inside their meta value, so comparing two of them
  // shows which graph a schema came from.
  auto document = [](const char* title) {
    PropertyMap m;
    m.insert(marrowvine::value::SmallString("title"), ElementProperty::string(title));
    return mg::schema::GraphSchema::with_meta(ElementProperty::property_map(std::move(m)));
  };
  TraversalGraph src = TraversalGraph::tinkerpop_modern();
  ASSERT_TRUE(src.set_schema(document("source")));
  const std::vector<EdgeHandle> sel{*src.find_edge("0")};

  TraversalGraph bare;
  ASSERT_TRUE(mg::subgraph::copy_edges_into(src, sel, bare));
  ASSERT_TRUE(bare.get_schema());
  EXPECT_EQ(*bare.get_schema(), document("source"));

  TraversalGraph own;
  ASSERT_TRUE(own.set_schema(document("own")));
  ASSERT_TRUE(mg::subgraph::copy_edges_into(src, sel, own));
  EXPECT_EQ(*own.get_schema(), document("own"));

  TraversalGraph plain_src = TraversalGraph::tinkerpop_modern(), target;
  const std::vector<EdgeHandle> plain_sel{*plain_src.find_edge("0")};
  ASSERT_TRUE(mg::subgraph::copy_edges_into(plain_src, plain_sel, target));
  // With no schema on either side, the copy must not give the target a default one.
  EXPECT_FALSE(target.get_schema());
}

TEST(Subgraph, RemovedEdgeFailsAfterEarlierCopies) {
  TraversalGraph src = TraversalGraph::tinkerpop_modern();
  EdgeHandle gone = *src.find_edge("1");
  std::vector<EdgeHandle> sel{*src.find_edge("0"), gone};
  // The handle is taken before the drop and stays in the selection as a stale one. Edges are
  // copied in selection order, so "0" is already in the target when this one fails, and it stays
  // there: the copy does not roll back by itself.
  src.drop_edge(gone);
  TraversalGraph dst;
  auto r = mg::subgraph::copy_edges_into(src, sel, dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->message(),
            "The edge was removed earlier in this query; its id, label and value are no longer available");
  EXPECT_EQ(dst.edge_count(), 1u);
}

TEST(Subgraph, ListingOrderAndCap) {
  TraversalGraph g;
  for (int i = 0; i < 5; ++i) g.add_vertex(std::to_string(i), {"n"}, PropertyMap{});
  g.add_edge("e", "l", *g.find_vertex("0"), *g.find_vertex("1"), PropertyMap{});
  g.drop_vertex(*g.find_vertex("4"));
  // The cap applies to vertices and edges separately. Four vertices remain after the drop and two
  // are listed, yet the single edge still appears. Vertices come in insertion order, so the second
  // is "1".
  auto listing = mg::subgraph::graph_listing(g, 2);
  ASSERT_TRUE(listing);
  const PropertyMap& m = listing->map();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(0).key.view(), "vertices");
  EXPECT_EQ(m.at(1).key.view(), "edges");
  ASSERT_EQ(m.at(0).value.items().size(), 2u);
  EXPECT_EQ(m.at(0).value.items()[1].map().get("id")->as_str(), "1");
  EXPECT_EQ(m.at(1).value.items().size(), 1u);
  // A cap of 0 still yields both keys, each with an empty array, so a reader need not test for a
  // missing key.
  auto zero = mg::subgraph::graph_listing(g, 0);
  EXPECT_TRUE(zero->map().at(0).value.items().empty());
  EXPECT_TRUE(zero->map().at(1).value.items().empty());
  TraversalGraph empty;
  auto none = mg::subgraph::graph_listing(empty, std::nullopt);
  EXPECT_TRUE(none->map().get("vertices")->items().empty());
}

// After shrink_to_fit the adjacency arrays are compacted; later writes must
// still keep each vertex's edges newest first and close gaps in order.
TEST(Samples, AdjacencyStaysNewestFirstAfterShrinkToFit) {
  TraversalGraph g = TraversalGraph::tinkerpop_modern();
  g.shrink_to_fit();
  EXPECT_EQ(out_neighbours(g, "1"), (std::vector<std::string>{"4", "3", "2"}));

  const VertexHandle one = *g.find_vertex("1");
  ASSERT_TRUE(g.add_edge("n1", "knows", one, *g.find_vertex("6"), PropertyMap{}).has_value());
  ASSERT_TRUE(g.add_edge("n2", "knows", one, *g.find_vertex("5"), PropertyMap{}).has_value());
  // The edge to 6 was added before the edge to 5, so 5 comes first, and both stand ahead of the
  // compacted entries.
  EXPECT_EQ(out_neighbours(g, "1"), (std::vector<std::string>{"5", "6", "4", "3", "2"}));

  // The edge must leave both adjacency lists, the outgoing one of vertex 1 and the incoming one of
  // vertex 3, and the remaining entries must keep their order.
  ASSERT_TRUE(g.drop_edge(*g.find_edge("1")).has_value());  // 1 -> 3, in the middle
  EXPECT_EQ(out_neighbours(g, "1"), (std::vector<std::string>{"5", "6", "4", "2"}));
  std::vector<std::string> into_three;
  for (const auto& e : g.in_edges(*g.find_vertex("3"))) into_three.emplace_back(g.vertex_id_at(e.other));
  EXPECT_EQ(into_three, (std::vector<std::string>{"6", "4"}));

  // A second compaction keeps what the writes made.
  g.shrink_to_fit();
  EXPECT_EQ(out_neighbours(g, "1"), (std::vector<std::string>{"5", "6", "4", "2"}));
  // Six sample edges plus two added minus one dropped.
  EXPECT_EQ(g.edge_count(), 7u);
}
