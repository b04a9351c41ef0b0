// Element writes, the read-only reference, lookups and undo of element writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "graph/storage.hpp"
#include "graph/write_checks.hpp"

namespace mg = marrowvine::graph;
using mg::EdgeHandle;
using mg::TraversalGraph;
using mg::VertexHandle;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace {

// Runs the checked writes of a TraversalGraph on a fresh graph per test, so both id sequences
// start at 0 unless a test raises them. Refused writes are checked twice: by their whole error
// text, and often by the counts or sequences that must not have moved. Some tests plant ids with
// insert_vertex_raw, which leaves the sequence alone, to set up collisions that add_vertex then
// meets. Undo tests open a unit, write, and commit or roll back with the position begin_undo_unit
// returned.
PropertyMap one(std::string_view key, ElementProperty v) {
  PropertyMap m;
  m.insert(marrowvine::value::SmallString(key), std::move(v));
  return m;
}

ElementProperty vertex_ref() { return ElementProperty::vertex_ref(one("id", ElementProperty::string("1"))); }
ElementProperty edge_ref() { return ElementProperty::edge_ref(one("id", ElementProperty::string("e"))); }

// Dereferences the result unchecked, so use it only with an id that is still free in the graph;
// the label "n" is always valid.
VertexHandle v(TraversalGraph& g, std::string_view id) { return *g.add_vertex(id, {"n"}, PropertyMap{}); }

std::vector<std::string> labels(const TraversalGraph& g, VertexHandle h) { return g.vertex_labels(h)->to_vec(); }

}  // namespace

TEST(AddVertex, NormalizesLabels) {
  TraversalGraph g;
  auto h = g.add_vertex(std::nullopt, {"person", "employee", "person"}, PropertyMap{});
  ASSERT_TRUE(h);
  // The second "person" is dropped and the first occurrence keeps its place; the order matters
  // because the first label counts as the primary one.
  EXPECT_EQ(labels(g, *h), (std::vector<std::string>{"person", "employee"}));
  EXPECT_EQ(*g.vertex_id(*h), "1");
  auto none = g.add_vertex("x", {}, PropertyMap{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(labels(g, *none).empty());
}

TEST(AddVertex, InvalidLabelChangesNothing) {
  TraversalGraph g;
  auto r = g.add_vertex(std::nullopt, {"ok", "a::b", "c::d"}, PropertyMap{});
  ASSERT_FALSE(r);
  // Two labels are bad, and the message must name the first in argument order.
  EXPECT_EQ(r.error().message(),
            "Vertex label 'a::b' is invalid: it contains \"::\", which GraphSON and GraphML vertex label export "
            "reserve as the multi-label delimiter");
  EXPECT_EQ(g.vertex_count(), 0u);
  // A refused add must not use up an automatic id, so the sequence is still 0.
  EXPECT_EQ(g.node_sequence(), 0u);
}

TEST(AddVertex, NumericIdsRaiseTheCounter) {
  struct Case {
    const char* id;
    std::uint64_t after;
  };
  // Every case starts at 10. "42" raises the sequence, while "+7" and "007" are at most 7 and must
  // not lower it. "12a" would give 12 if its leading digits were read, so 10 shows that the whole
  // text has to be a number. 18446744073709551616 is one more than 64 bits can hold and leaves the
  // sequence alone; one less still fits.
  const Case cases[] = {{"42", 42}, {"+7", 10}, {"007", 10}, {"-3", 10}, {"", 10}, {"+", 10}, {"12a", 10},
                        {"18446744073709551616", 10}, {"18446744073709551615", 18446744073709551615ULL}};
  for (const auto& c : cases) {
    TraversalGraph g;
    g.raise_node_sequence(10);
    ASSERT_TRUE(g.add_vertex(c.id, {"n"}, PropertyMap{})) << c.id;
    EXPECT_EQ(g.node_sequence(), c.after) << c.id;
  }
  TraversalGraph g;
  g.raise_node_sequence(10);
  v(g, "42");
  EXPECT_EQ(*g.vertex_id(*g.add_vertex(std::nullopt, {"n"}, PropertyMap{})), "43");
}

TEST(AddVertex, DuplicateIdRestoresCounter) {
  TraversalGraph h;
  // The raw insert takes "100" without raising the sequence, so the 0 expected below shows that
  // the refused add did not leave it at 100.
  h.insert_vertex_raw("100", {"n"}, PropertyMap{});
  auto r = h.add_vertex("100", {"n"}, PropertyMap{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Vertex with ID '100' already exists in the graph");
  EXPECT_EQ(h.node_sequence(), 0u);
}

TEST(AddVertex, AutoIdSkipsIdsInUse) {
  TraversalGraph g;
  g.insert_vertex_raw("1", {"n"}, PropertyMap{});
  g.insert_vertex_raw("2", {"n"}, PropertyMap{});
  // The sequence steps through 1 and 2, finds both texts taken and stops at 3, which is also where
  // it stays.
  auto h = g.add_vertex(std::nullopt, {"n"}, PropertyMap{});
  EXPECT_EQ(*g.vertex_id(*h), "3");
  EXPECT_EQ(g.node_sequence(), 3u);
}

TEST(AddVertex, RefusesElementValuesAtAnyDepth) {
  TraversalGraph g;
  PropertyMap props;
  props.insert(marrowvine::value::SmallString("fine"), ElementProperty::integer(1));
  // The vertex sits inside an array behind a valid item, so the check has to descend into it; the
  // message still names the outer key.
  props.insert(marrowvine::value::SmallString("bad"), ElementProperty::array({ElementProperty::integer(2), vertex_ref()}));
  auto r = g.add_vertex(std::nullopt, {"n"}, std::move(props));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Property 'bad' cannot hold a vertex: vertices and edges are not property values");
  EXPECT_EQ(g.node_sequence(), 0u);
  EXPECT_EQ(g.vertex_count(), 0u);
}

TEST(AddEdge, ChecksInOrderAndRaisesOnlyEdgeCounter) {
  TraversalGraph g;
  VertexHandle a = v(g, "a"), b = v(g, "b");
  ASSERT_TRUE(g.drop_vertex(b));
  // A removed endpoint is reported before the property check.
  auto r = g.add_edge(std::nullopt, "l", a, b, one("x", edge_ref()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "The vertex was removed earlier in this query; its id, label and value are no longer available");
  VertexHandle c = v(g, "c");
  r = g.add_edge(std::nullopt, "l", a, c, one("x", ElementProperty::array({edge_ref()})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Property 'x' cannot hold an edge: vertices and edges are not property values");
  // Edge labels may contain "::", unlike vertex labels. The id "5" raises the edge sequence alone,
  // and the refused duplicate below does not move it, so the next automatic id is 6.
  ASSERT_TRUE(g.add_edge("5", "has::colons", a, c, PropertyMap{}));
  EXPECT_EQ(g.edge_sequence(), 5u);
  EXPECT_EQ(g.node_sequence(), 0u);
  r = g.add_edge("5", "l", a, c, PropertyMap{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Edge with ID '5' already exists in the graph");
  EXPECT_EQ(*g.edge_id(*g.add_edge(std::nullopt, std::nullopt, a, c, PropertyMap{})), "6");
}

TEST(AddEdge, EdgeWithoutPropertiesHasNoMap) {
  TraversalGraph g;
  VertexHandle a = v(g, "a");
  EdgeHandle e = *g.add_edge(std::nullopt, std::nullopt, a, a, PropertyMap{});
  // An empty map is not stored for an edge, so readers of edge_properties_at must be ready for a
  // null pointer.
  EXPECT_EQ(g.edge_properties_at(e.index), nullptr);
  EXPECT_FALSE(g.edge_label(e).has_value());
}

TEST(Drop, StaleHandlesAreSilentAndUnrecorded) {
  TraversalGraph g;
  VertexHandle a = v(g, "a"), b = v(g, "b");
  EdgeHandle e = *g.add_edge("e", "l", a, b, PropertyMap{});
  ASSERT_TRUE(g.drop_edge(e));
  g.begin_undo_unit();
  // Dropping an edge that is already gone succeeds, but it must add no undo entry, since there is
  // nothing to bring back.
  EXPECT_TRUE(g.drop_edge(e));
  EXPECT_TRUE(g.undo_log().entries.empty());
  // The only edge of this vertex went before the unit began, so the drop records exactly one
  // entry.
  ASSERT_TRUE(g.drop_vertex(a));
  EXPECT_EQ(g.undo_log().entries.size(), 1u);
  EXPECT_TRUE(g.drop_vertex(a));
  EXPECT_EQ(g.undo_log().entries.size(), 1u);
}

TEST(Units, OutsideAUnitNothingIsRecorded) {
  TraversalGraph g;
  v(g, "a");
  EXPECT_TRUE(g.undo_log().entries.empty());
}

TEST(Units, RollbackRestoresDroppedVertexWithEdges) {
  TraversalGraph g;
  VertexHandle a = v(g, "a"), b = v(g, "b");
  ASSERT_TRUE(g.set_vertex_property(a, "z", ElementProperty::integer(1)));
  ASSERT_TRUE(g.set_vertex_property(a, "y", ElementProperty::integer(2)));
  g.add_edge("ab", "l", a, b, PropertyMap{});
  g.add_edge("ba", "m", b, a, one("w", ElementProperty::floating(0.5)));
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.drop_vertex(a));
  EXPECT_EQ(g.edge_count(), 0u);
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("test"));
  // Looked up by id, so the test does not rely on the restored vertex having its old handle.
  auto back = g.find_vertex("a");
  ASSERT_TRUE(back);
  const PropertyMap& props = *g.vertex_properties(*back);
  ASSERT_EQ(props.size(), 2u);
  // "z" was set before "y", so finding it first shows that rollback keeps insertion order rather
  // than sorting the keys.
  EXPECT_EQ(props.at(0).key.view(), "z");
  EXPECT_EQ(g.edge_count(), 2u);
  EXPECT_EQ(*g.edge_label(*g.find_edge("ba")), "m");
  EXPECT_TRUE(g.edge_properties_at(g.find_edge("ba")->index)->contains("w"));
  EXPECT_EQ(g.statistics().edge_label_count("l"), 1u);
  EXPECT_EQ(g.undo_log().depth, 0u);
}

TEST(Units, CommitAdvancesOnlyWithEntries) {
  TraversalGraph g;
  auto pos = g.begin_undo_unit();
  // A unit without entries commits successfully but leaves commit_seq at 0; only the second unit,
  // which adds a vertex, moves it to 1.
  ASSERT_TRUE(g.commit_undo_unit(pos));
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  pos = g.begin_undo_unit();
  v(g, "a");
  ASSERT_TRUE(g.commit_undo_unit(pos));
  EXPECT_EQ(g.undo_log().commit_seq, 1u);
  EXPECT_GT(g.undo_log().last_commit_at, 0);
  EXPECT_TRUE(g.find_vertex("a"));
}

TEST(Units, UndoneAddKeepsCounters) {
  TraversalGraph g;
  const auto pos = g.begin_undo_unit();
  v(g, "7");
  g.add_vertex(std::nullopt, {"n"}, PropertyMap{});
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
  EXPECT_EQ(g.vertex_count(), 0u);
  // "7" raises the sequence to 7 and the automatic id takes 8. Rollback removes both vertices but
  // not the raise, so an id once handed out is not given again.
  EXPECT_EQ(g.node_sequence(), 8u);
}

TEST(SharedRef, RefusesBeforeAnyCheck) {
  TraversalGraph g;
  VertexHandle a = v(g, "a");
  mg::SharedGraphRef ref(g);
  const std::string refusal = "Invalid element state: Cannot mutate immutable graph reference";
  // These arguments would also fail on a writable graph: a label with "::", and below a handle
  // that was never issued with a vertex as value. Getting the same refusal each time shows that it
  // comes before any other check.
  EXPECT_EQ(ref.add_vertex(std::nullopt, {"a::b"}, PropertyMap{}).error().message(), refusal);
  EXPECT_EQ(ref.add_vertex_label(a, "a::b").error().message(), refusal);
  EXPECT_EQ(ref.drop_vertex(a).error().message(), refusal);
  EXPECT_EQ(ref.set_vertex_property(VertexHandle{9, 9}, "k", vertex_ref()).error().message(), refusal);
  EXPECT_EQ(*ref.vertex_id(a), "a");
  EXPECT_EQ(g.vertex_count(), 1u);
}

TEST(Lookups, StoredAndFilterForms) {
  TraversalGraph g;
  VertexHandle a = *g.add_vertex("a", {"first", "second"}, PropertyMap{});
  VertexHandle b = v(g, "b");
  EXPECT_EQ(*mg::storage::stored_vertex_label(g, a), std::optional<std::string_view>("first"));
  g.drop_vertex(a);
  // For a removed vertex the filter form gives an empty result, while the stored form below gives
  // an error.
  EXPECT_FALSE(mg::storage::filter_vertex_id(g, a).has_value());
  EXPECT_EQ(mg::storage::stored_vertex_id(g, a).error().message(),
            "The vertex was removed earlier in this query; its id, label and value are no longer available");
  EXPECT_EQ(*mg::storage::stored_vertex_id(g, b), "b");
  EXPECT_TRUE(g.vertices_by_label("never").empty());
  EXPECT_EQ(g.vertices_by_label("n").size(), 1u);
}

TEST(WriteChecks, LabelRules) {
  auto r = mg::write_checks::normalize_vertex_labels({"a", "b", "a", "c", "b"});
  EXPECT_EQ(*r, (std::vector<std::string>{"a", "b", "c"}));
  auto bad = mg::write_checks::normalize_vertex_labels({"x", "p::q", "r::s"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(std::get<marrowvine::error::GraphError::InvalidLabel>(bad.error().kind()).label, "p::q");
  EXPECT_TRUE(mg::write_checks::normalize_vertex_labels({})->empty());
}

// Edges of several labels, mixed row by row, take each label's count and member set from a
// few remembered labels. More labels than are remembered, labels that lose all their edges,
// set_edge_label and a rolled-back unit must all leave counts and members exact.
TEST(AddEdge, MixedLabelsKeepCountsAndMembersExact) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;  // edge i takes labels[i % size]
  };
  const std::vector<Case> cases = {
      {"two alternating", {"e", "f"}},
      {"as many as are remembered", {"a", "b", "c", "d"}},
      {"more than are remembered", {"a", "b", "c", "d", "e", "f", "g"}},
      {"runs and returns", {"a", "a", "a", "b", "c", "b", "a", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraversalGraph g;
    const VertexHandle v = *g.add_vertex(std::string("v"), {}, PropertyMap{});
    std::vector<std::pair<EdgeHandle, std::string>> edges;
    // Also records each edge in edges, the model that check compares with the graph. Passing
    // consecutive values of i continues the label pattern where the last loop stopped.
    const auto add = [&](int i) {
      const std::string& l = c.labels[static_cast<std::size_t>(i) % c.labels.size()];
      edges.emplace_back(*g.add_edge(std::nullopt, l, v, v, PropertyMap{}), l);
    };
    const auto check = [&] {
      std::map<std::string, std::vector<EdgeHandle>> want;
      for (const auto& [e, l] : edges) want[l].push_back(e);
      for (const std::string l : {"a", "b", "c", "d", "e", "f", "g", "x"}) {
        // Indexing creates an empty list for a label without edges, so a label that lost them all
        // must show count 0 and no members.
        const auto& members = want[l];
        EXPECT_EQ(g.statistics().edge_label_count(l), members.size()) << l;
        std::vector<EdgeHandle> got(g.edges_by_label(l).begin(), g.edges_by_label(l).end());
        std::vector<EdgeHandle> expected = members;
        // Removals reorder a member set, so both sides are sorted by slot; no two live edges share
        // one, which makes the order unambiguous.
        const auto by_slot = [](EdgeHandle a, EdgeHandle b) { return a.index < b.index; };
        std::sort(got.begin(), got.end(), by_slot);
        std::sort(expected.begin(), expected.end(), by_slot);
        EXPECT_EQ(got, expected) << l;
      }
    };
    for (int i = 0; i < 40; ++i) add(i);
    check();
    // Every edge of the first label goes, then more edges of every label come.
    const std::string first = c.labels.front();
    for (const auto& [e, l] : edges) {
      if (l == first) {
        ASSERT_TRUE(g.drop_edge(e).has_value());
      }
    }
    // Erased only after the loop, which is still walking edges. With two alternating labels, 20
    // "e" and 20 "f" become 20 "f", and the next 20 adds make that 10 "e" and 30 "f".
    std::erase_if(edges, [&](const auto& p) { return p.second == first; });
    for (int i = 40; i < 60; ++i) add(i);
    check();
    // A relabelled edge moves between sets.
    ASSERT_TRUE(g.set_edge_label(edges[1].first, "x").has_value());
    edges[1].second = "x";
    add(60);
    check();
    // A unit that adds edges of every label and rolls back leaves the maps as they were.
    const std::uint64_t pos = g.begin_undo_unit();
    // add also extends the model during the unit, so the model is cut back to this length once the
    // graph has rolled back.
    const std::size_t kept = edges.size();
    for (int i = 61; i < 90; ++i) add(i);
    g.rollback_undo_unit(pos, mg::RollbackReason::panic());
    edges.resize(kept);
    check();
    // Adding again after the rollback shows that labels remembered during the undone unit do not
    // spoil later counts.
    for (int i = 90; i < 100; ++i) add(i);
    check();
  }
}
