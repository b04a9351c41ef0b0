// Property, property-path and label writes: order of keys, checks before changes, undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/storage.hpp"

namespace mg = marrowvine::graph;
using mg::EdgeHandle;
using mg::TraversalGraph;
using mg::VertexHandle;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using marrowvine::value::json_path::JsonPath;

namespace {

// The parse result is dereferenced unchecked, so the text must be a path that parses.
JsonPath path(std::string_view text) { return *JsonPath::from_str(text); }

// The keys come out in the map's own order, which is what the tests on position compare.
std::vector<std::string> keys(const PropertyMap& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.emplace_back(e.key.view());
  return out;
}

// Members are initialised in the order they are declared, so g must come first and e after both
// its endpoints. Each test gets its own graph. Both vertices carry "person", which the label
// counts below rely on.
struct Fixture : ::testing::Test {
  TraversalGraph g;
  VertexHandle a = *g.add_vertex("a", {"person"}, PropertyMap{});
  VertexHandle b = *g.add_vertex("b", {"person"}, PropertyMap{});
  EdgeHandle e = *g.add_edge("e", "knows", a, b, PropertyMap{});

  // The map is looked up again at each call, so a check after a write or rollback does not go
  // through an older reference. Vertex a must still exist.
  const PropertyMap& props() { return *g.vertex_properties(a); }
  // The key must be present, since the lookup result is dereferenced directly.
  std::string debug_of(std::string_view key) { return props().get(key)->debug(); }
};

}  // namespace

TEST_F(Fixture, OverwriteKeepsPlaceDropClosesGapUndoRestoresPosition) {
  for (auto [k, n] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}}) ASSERT_TRUE(g.set_vertex_property(a, k, ElementProperty::integer(n)));
  ASSERT_TRUE(g.set_vertex_property(a, "b", ElementProperty::integer(5)));
  EXPECT_EQ(keys(props()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(props().get("b")->number(), marrowvine::value::Number::integer(5));
  // With d written after b, putting b back at the end would give a, c, d, b. Only a restore to its
  // old position passes the last check.
  ASSERT_TRUE(g.set_vertex_property(a, "d", ElementProperty::integer(4)));
  // The position marks where the unit starts, so the rollback undoes the drop and keeps the four
  // writes made before it.
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.drop_vertex_property(a, "b"));
  EXPECT_EQ(keys(props()), (std::vector<std::string>{"a", "c", "d"}));
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("t"));
  EXPECT_EQ(keys(props()), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Fixture, DropAbsentKeyRecordsNothing) {
  // A unit is open so that any record of the drops would show in the log. The edge has no property
  // map at all here, so its drop also covers that case.
  g.begin_undo_unit();
  ASSERT_TRUE(g.drop_vertex_property(a, "missing"));
  ASSERT_TRUE(g.drop_edge_property(e, "missing"));
  EXPECT_TRUE(g.undo_log().entries.empty());
}

TEST_F(Fixture, EdgeMapCreatedByWriteAndRemovedByUndo) {
  // An edge added with an empty map is given none. The rollback below must therefore remove the
  // map itself, not just empty it.
  EXPECT_EQ(g.edge_properties_at(e.index), nullptr);
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.set_edge_property(e, "w", ElementProperty::floating(1.5)));
  ASSERT_NE(g.edge_properties_at(e.index), nullptr);
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("t"));
  EXPECT_EQ(g.edge_properties_at(e.index), nullptr);
}

TEST_F(Fixture, ValueRefusalComesBeforeStaleHandle) {
  // With the edge gone, the first write has two faults: a value that cannot be stored and a stale
  // handle. The message shows which is checked first. The second write has a good value, so the
  // stale handle is what remains.
  ASSERT_TRUE(g.drop_edge(e));
  auto r = g.set_edge_property(e, "x", ElementProperty::array({ElementProperty::edge_ref(PropertyMap{})}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Property 'x' cannot hold an edge: vertices and edges are not property values");
  r = g.set_edge_property(e, "x", ElementProperty::integer(1));
  EXPECT_EQ(r.error().message(),
            "The edge was removed earlier in this query; its id, label and value are no longer available");
}

TEST_F(Fixture, PathWritesCreateObjectsAndReportFaults) {
  // Neither the property nor the object exists yet; a key segment creates what it needs on the
  // way, unlike an index segment.
  ASSERT_TRUE(g.set_vertex_property_path(a, path("$.address.city"), ElementProperty::string("Oslo")));
  EXPECT_EQ(props().get("address")->map().get("city")->as_str(), "Oslo");

  ASSERT_TRUE(g.set_vertex_property(a, "tags", ElementProperty::array({ElementProperty::string("x"), ElementProperty::string("y")})));
  ASSERT_TRUE(g.set_vertex_property(a, "name", ElementProperty::string("n")));
  ASSERT_TRUE(g.set_vertex_property(a, "n", ElementProperty::integer(1)));
  struct Case {
    const char* path;
    const char* message;  // empty: success
  };
  // The array has two items. Index 2, equal to the length, is accepted and 3 is not; -1 counts
  // from the end and is accepted, while -3 reaches before the first item. The other refusals use a
  // key on a string, an index on a number, and an index on something that does not exist.
  const Case cases[] = {
      {"$.missing[0]", "Cannot write property path '$.missing[0]': the array '$.missing' does not exist, and an index segment never creates one"},
      {"$.tags[3]", "Cannot write property path '$.tags[3]': index 3 is out of range for the array '$.tags' of length 2"},
      {"$.tags[-3]", "Cannot write property path '$.tags[-3]': index -3 is out of range for the array '$.tags' of length 2"},
      {"$.name.first", "Cannot write property path '$.name.first': '$.name' is a string, not an object, so a key cannot be set on it"},
      {"$.n[0]", "Cannot write property path '$.n[0]': '$.n' is a number, not an array, so an index cannot be used on it"},
      {"$.tags[2]", ""},
      {"$.tags[-1]", ""},
  };
  for (const auto& c : cases) {
    const std::string before = props().get("tags")->debug();
    // The writes above ran outside a unit and left no entries, so each round starts from an empty
    // log and can roll back to position 0.
    g.begin_undo_unit();
    auto r = g.set_vertex_property_path(a, path(c.path), ElementProperty::string("z"));
    if (*c.message) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(), c.message);
      // The value and the log are both compared, so a write that changed something before finding
      // the fault would be caught.
      EXPECT_EQ(props().get("tags")->debug(), before);
      EXPECT_TRUE(g.undo_log().entries.empty()) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(g.undo_log().entries.size(), 1u);
    }
    // Rolling back after every case gives the next one the same two-item array, which the lengths
    // in the messages depend on.
    g.rollback_undo_unit(0, mg::RollbackReason::failed("t"));
    EXPECT_EQ(props().get("tags")->debug(), before);
  }
}

TEST_F(Fixture, FailedPathWriteOnStaleOrMaplessEdgeLeavesNoTrace) {
  // A failed write records no undo entry and gives the edge no property map.
  g.begin_undo_unit();
  // The edge has no map and "list" does not exist, so the index is refused. A map created before
  // that check would be left behind on the edge.
  auto r = g.set_edge_property_path(e, path("$.list[0]"), ElementProperty::integer(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(g.edge_properties_at(e.index), nullptr);
  EXPECT_TRUE(g.undo_log().entries.empty());
  VertexHandle c = *g.add_vertex("c", {"x"}, PropertyMap{});
  // The log is emptied by hand so that the add, and below it the drop, are not counted as entries
  // of the failed write. It also means the last rollback to 0 undoes the edge write alone.
  g.undo_log().entries.clear();
  ASSERT_TRUE(g.drop_vertex(c));
  g.undo_log().entries.clear();
  // The handle c now names a dropped vertex, so this write fails for the element and not for its
  // path.
  r = g.set_vertex_property_path(c, path("$.k"), ElementProperty::integer(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(g.undo_log().entries.empty());
  // A successful one creates the map, and undo takes it away again.
  ASSERT_TRUE(g.set_edge_property_path(e, path("$.meta.since"), ElementProperty::integer(2020)));
  ASSERT_NE(g.edge_properties_at(e.index), nullptr);
  g.rollback_undo_unit(0, mg::RollbackReason::failed("t"));
  EXPECT_EQ(g.edge_properties_at(e.index), nullptr);
}

TEST_F(Fixture, PathStartingWithIndexIsRefusedEverywhere) {
  auto p = JsonPath::from_segments({marrowvine::value::json_path::JsonPathSegment::make_index(0)});
  const std::string msg = "Cannot write property path '$[0]': the first segment must name the property, not an index";
  EXPECT_EQ(g.set_vertex_property_path(a, p, ElementProperty::integer(1)).error().message(), msg);
  // The same path message comes back through the shared reference, which refuses an actual removal
  // as immutable in the PathRemoval test. The fault in the path is thus reported ahead of that
  // refusal.
  EXPECT_EQ(mg::SharedGraphRef(g).set_vertex_property_path(a, p, ElementProperty::integer(1)).error().message(), msg);
}

TEST_F(Fixture, PathRemoval) {
  ASSERT_TRUE(g.set_vertex_property(a, "tags", ElementProperty::array({ElementProperty::string("x"), ElementProperty::string("y")})));
  ASSERT_TRUE(g.set_vertex_property_path(a, path("$.o.k"), ElementProperty::integer(1)));
  g.begin_undo_unit();
  // Removing something that is not there succeeds and records nothing, as dropping an absent key
  // does.
  ASSERT_TRUE(g.remove_vertex_property_path(a, path("$.o.missing")));
  EXPECT_TRUE(g.undo_log().entries.empty());
  // Index -1 names the last of the two items, so one item is left.
  ASSERT_TRUE(g.remove_vertex_property_path(a, path("$.tags[-1]")));
  EXPECT_EQ(props().get("tags")->items().size(), 1u);
  ASSERT_TRUE(g.remove_vertex_property_path(a, path("$.o")));
  EXPECT_FALSE(props().contains("o"));
  // One entry stands for the array item and one for the whole property "o"; the removal that found
  // nothing added none.
  EXPECT_EQ(g.undo_log().entries.size(), 2u);
  g.rollback_undo_unit(0, mg::RollbackReason::failed("t"));
  EXPECT_EQ(props().get("tags")->items().size(), 2u);
  EXPECT_TRUE(props().contains("o"));

  mg::SharedGraphRef ref(g);
  // Nothing would change here, so even the immutable reference reports success. The next removal
  // names a key that the rollback has just brought back, and so it is refused.
  EXPECT_TRUE(ref.remove_vertex_property_path(a, path("$.o.nothing")));
  EXPECT_EQ(ref.remove_vertex_property_path(a, path("$.o.k")).error().message(),
            "Invalid element state: Cannot mutate immutable graph reference");
}

TEST_F(Fixture, VertexLabels) {
  // The outer result says whether the call was allowed, the inner bool whether the labels changed.
  ASSERT_TRUE(*g.add_vertex_label(a, "employee"));
  EXPECT_EQ(g.vertex_labels(a)->to_vec(), (std::vector<std::string>{"person", "employee"}));
  // Only a vertex's first label counts as primary, so a and b make two for "person" and the added
  // "employee" does not alter that.
  EXPECT_EQ(*g.statistics().primary_vertex_label_counts().begin(), (std::pair<std::string, std::uint64_t>{"person", 2}));
  g.begin_undo_unit();
  EXPECT_FALSE(*g.add_vertex_label(a, "person"));
  // A removal of a label with "::" just finds nothing and returns false, whereas adding such a
  // label to a vertex is an error, as the end of this test shows.
  EXPECT_FALSE(*g.remove_vertex_label(a, "a::b"));
  EXPECT_TRUE(g.undo_log().entries.empty());
  // Taking the first label away leaves "employee" as the first, and the next removal leaves the
  // vertex with none. The rollback must bring back both in their old order, and the primary count
  // with them.
  ASSERT_TRUE(*g.remove_vertex_label(a, "person"));
  ASSERT_TRUE(*g.remove_vertex_label(a, "employee"));
  EXPECT_TRUE(g.vertex_labels(a)->empty());
  EXPECT_TRUE(g.vertices_by_label("employee").empty());
  // Vertex b still carries the label, so the count falls from 2 to 1.
  EXPECT_EQ(g.statistics().vertex_label_count("person"), 1u);
  g.rollback_undo_unit(0, mg::RollbackReason::failed("t"));
  EXPECT_EQ(g.vertex_labels(a)->to_vec(), (std::vector<std::string>{"person", "employee"}));
  EXPECT_EQ(g.vertices_by_label("employee").size(), 1u);
  EXPECT_EQ(g.statistics().vertex_label_count("person"), 2u);
  EXPECT_EQ(g.statistics().primary_vertex_labels.at("person"), 2u);

  ASSERT_TRUE(g.drop_vertex(b));
  // Vertex b is already dropped, so this call has two faults and the label's is reported first.
  // Only the first 21 characters are compared, enough to tell that message from the stale-handle
  // one below.
  EXPECT_EQ(g.add_vertex_label(b, "x::y").error().message().substr(0, 21), "Vertex label 'x::y' i");
  EXPECT_EQ(g.add_vertex_label(b, "ok").error().message(),
            "The vertex was removed earlier in this query; its id, label and value are no longer available");
}

TEST_F(Fixture, EdgeLabels) {
  // Setting the label an edge already has is no change and returns false.
  EXPECT_FALSE(*g.set_edge_label(e, "knows"));
  VertexHandle c = *g.add_vertex("c", {"x"}, PropertyMap{});
  EdgeHandle bare = *g.add_edge("bare", std::nullopt, a, c, PropertyMap{});
  g.begin_undo_unit();
  // Edge labels may contain "::", which vertex labels may not.
  ASSERT_TRUE(*g.set_edge_label(bare, "has::colons"));
  EXPECT_EQ(g.statistics().edge_label_count("has::colons"), 1u);
  EXPECT_EQ(g.edges_by_label("has::colons").size(), 1u);
  ASSERT_EQ(g.undo_log().entries.size(), 1u);
  // The entry keeps the label from before the write. This edge had none, so undo has to take the
  // label away and not put an empty text there.
  EXPECT_FALSE(std::get<mg::undo::Boxed<mg::undo::EdgeLabel>>(g.undo_log().entries[0]).get().label.has_value());
  ASSERT_TRUE(*g.set_edge_label(e, "likes"));
  EXPECT_EQ(g.statistics().edge_label_count("knows"), 0u);
  g.rollback_undo_unit(0, mg::RollbackReason::failed("t"));
  EXPECT_FALSE(g.edge_label(bare).has_value());
  EXPECT_EQ(*g.edge_label(e), "knows");
  EXPECT_EQ(g.statistics().edge_label_count("knows"), 1u);
  // The label must vanish from the statistics, not stay behind with a count of 0.
  EXPECT_FALSE(g.statistics().edge_labels.contains("likes"));
  EXPECT_TRUE(g.edges_by_label("has::colons").empty());
}

// A run of writes joins its entry while that entry is the log's newest. Once a rollback takes
// the entry off and another write refills the log to the same size, with no unit begun
// between, the run must open a fresh entry rather than write into the one taken off.
TEST_F(Fixture, RunOfWritesJoinsItsEntryOnlyWhileTheEntryIsTheNewest) {
  // Vertex a has the key beforehand and b does not, so the run both overwrites a value and creates
  // one, and the final rollback has to undo each kind.
  ASSERT_TRUE(g.set_vertex_property(a, "k", ElementProperty::string("a text longer than any kept in place")));
  // The whole map is written out, so a key left behind shows as clearly as a wrong value.
  const auto text = [&](VertexHandle v) {
    std::string out;
    g.vertex_properties(v)->write_debug(out);
    return out;
  };
  const std::vector<std::string> before{text(a), text(b)};
  // This is a reference to the live log, so each size below is the current one.
  const auto& entries = g.undo_log().entries;
  const auto outer = g.begin_undo_unit();
  // The value is given once for the whole run, and the two writes after it share one entry.
  auto run = *TraversalGraph::open_property_run("k", ElementProperty::integer(1));
  ASSERT_TRUE(g.set_vertex_property_in_run(run, a));
  ASSERT_TRUE(g.set_vertex_property_in_run(run, b));
  EXPECT_EQ(entries.size(), 1u);

  const auto inner = g.begin_undo_unit();
  // The run's first entry belongs to the outer unit. Joining it here would put this write out of
  // reach of a rollback to the inner position.
  ASSERT_TRUE(g.set_vertex_property_in_run(run, a));  // a unit begun since: an entry of its own
  ASSERT_EQ(entries.size(), 2u);
  g.rollback_undo_unit(inner, mg::RollbackReason::failed("t"));
  // The rollback took the log from 2 entries to 1, and this write brings it back to 2, the size
  // the run last saw. The size alone therefore cannot tell the run that its entry is gone.
  ASSERT_TRUE(g.set_vertex_property(b, "other", ElementProperty::integer(2)));
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_TRUE(g.set_vertex_property_in_run(run, b));
  ASSERT_TRUE(g.set_vertex_property_in_run(run, a));
  // The first of the two writes opens the third entry and the second joins it. The first entry
  // must still hold its original two writes.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(std::get<mg::undo::Boxed<mg::undo::PropertyRun>>(entries[0]).get().writes.size(), 2u);
  EXPECT_EQ(std::get<mg::undo::Boxed<mg::undo::PropertyRun>>(entries[2]).get().writes.size(), 2u);

  g.rollback_undo_unit(outer, mg::RollbackReason::failed("t"));
  EXPECT_EQ((std::vector<std::string>{text(a), text(b)}), before);
}

// A run whose writes bring their own values: the change list names each write's own value
// after it (the run's entry holds none), an element written twice included, and the rollback
// puts back every map, the edge's missing one too.
TEST_F(Fixture, RunOfVariedValuesListsEachWritesValueAndRollsBack) {
  ASSERT_TRUE(g.set_vertex_property(a, "k", ElementProperty::integer(10)));
  const auto& entries = g.undo_log().entries;
  const auto pos = g.begin_undo_unit();
  // No value is given at opening, so each write passes its own.
  auto run = TraversalGraph::open_property_run("k");
  ASSERT_TRUE(g.set_vertex_property_in_run(run, a, ElementProperty::integer(1)));
  ASSERT_TRUE(g.set_vertex_property_in_run(run, b, ElementProperty::string("two")));
  ASSERT_TRUE(g.set_vertex_property_in_run(run, a, ElementProperty::integer(3)));
  ASSERT_TRUE(g.set_edge_property_in_run(run, e, ElementProperty::integer(4)));
  // The four writes make two entries, not four.
  EXPECT_EQ(entries.size(), pos + 2);
  EXPECT_EQ(debug_of("k"), ElementProperty::integer(3).debug());

  // The list is derived while the entries are still in the log, so it has to come before the
  // rollback.
  const auto muts = g.derive_mutations_since(pos);
  ASSERT_EQ(muts.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a", ElementProperty::integer(1).debug()},
      {"b", ElementProperty::string("two").debug()},
      {"a", ElementProperty::integer(3).debug()},
      {"e", ElementProperty::integer(4).debug()}};
  for (std::size_t i = 0; i < muts.size(); ++i) {
    const auto* set = muts[i].as<mg::mutation::SetProperty>();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->element.id, expected[i].first);
    EXPECT_EQ(set->after.debug(), expected[i].second);
  }
  EXPECT_EQ(muts[0].as<mg::mutation::SetProperty>()->before->debug(), ElementProperty::integer(10).debug());
  // The second write to a must show 1 as its earlier value, left by the first write of the same
  // run, and not the 10 from before the run.
  EXPECT_EQ(muts[2].as<mg::mutation::SetProperty>()->before->debug(), ElementProperty::integer(1).debug());
  EXPECT_FALSE(muts[1].as<mg::mutation::SetProperty>()->before.has_value());

  g.rollback_undo_unit(pos, mg::RollbackReason::failed("t"));
  // Vertex a was written twice, so undo has to go back past the 1 to reach 10.
  EXPECT_EQ(debug_of("k"), ElementProperty::integer(10).debug());
  EXPECT_FALSE(g.vertex_properties(b)->contains("k"));
  EXPECT_EQ(g.edge_properties_at(e.index), nullptr);
}
