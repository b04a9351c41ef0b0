// Change-set derivation from the undo log, and the change-set JSON document.
#include <cmath>
#include <gtest/gtest.h>

#include "test_unit_support.hpp"
#include "value/compressed.hpp"
#include "value/uuid.hpp"

namespace mg = marrowvine::graph;
using mg::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using unit_support::props;
using unit_support::I;
using unit_support::S;

namespace {

// The unit's change set as JSON, then rolled back.
std::string json_of(TraversalGraph& g, std::uint64_t pos) {
  // Discarding hands the unit's mutations over as a value, so the text can still be made after the
  // graph has gone back to its state before the unit.
  mg::ChangeSet cs = g.discard_unit(pos);
  std::string out;
  EXPECT_TRUE(cs.serialize(out));
  return out;
}

// Cuts the mutation array out of the whole document, so the table below need not repeat the
// sequence and header members.
std::string mutations_json(TraversalGraph& g, std::uint64_t pos) {
  const std::string all = json_of(g, pos);
  const auto at = all.find("\"mutations\":");
  // The key with its quotes and colon is 12 characters long, and the 13th character taken off is
  // the closing brace of the document. A document ending in "mutations":[]} therefore gives [].
  // This holds as long as the mutations are the last member and the key text does not occur
  // earlier.
  return all.substr(at + 12, all.size() - at - 13);
}

}  // namespace

TEST(Derive, PositionAtOrBeyondEndGivesNothing) {
  TraversalGraph g;
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  // The unit holds the entry of one added vertex, so position 1 is exactly the end of the log and
  // 5 lies past it. Both must give an empty list and not read out of range, while position 0 takes
  // in the entry.
  EXPECT_TRUE(g.derive_mutations_since(1).empty());
  EXPECT_TRUE(g.derive_mutations_since(5).empty());
  EXPECT_EQ(g.derive_mutations_since(0).size(), 1u);
  // Deriving only reads the log and leaves the unit open, so the test has to close it itself.
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
}

// Runs small units against the same starting graph and compares the derived mutations as exact
// text. Order matters twice: the order of the mutations, and the order of the members inside them.
TEST(Derive, TableOfUnits) {
  struct Case {
    const char* name;
    // Returns void because the ASSERT macros need a void function. A failed ASSERT leaves just the
    // lambda, so the loop still goes on to compare the JSON of that case.
    std::function<void(TraversalGraph&)> unit;
    const char* mutations;
  };
  const std::vector<Case> cases = {
      {"add then set",
       [](TraversalGraph& g) {
         // The added vertex must appear as it was when added, with k alone. The later write of m
         // stays a mutation of its own, and it has no "before" because m did not exist.
         auto v = *g.add_vertex("n", {"a", "b"}, props({{"k", I(1)}}));
         ASSERT_TRUE(g.set_vertex_property(v, "m", S("x")));
       },
       R"([{"op":"add_vertex","id":"n","labels":["a","b"],"properties":{"k":1}},)"
       R"({"op":"set_property","element":{"kind":"vertex","id":"n"},"key":"m","after":"x"}])"},
      {"three writes and a removal",
       [](TraversalGraph& g) {
         // Writes to one key are not folded together. The chain of before values is absent, 1, 2
         // and then 3 for the removal, although the net effect of the unit on "a" is nothing.
         auto v = *g.find_vertex("a");
         ASSERT_TRUE(g.set_vertex_property(v, "k", I(1)));
         ASSERT_TRUE(g.set_vertex_property(v, "k", I(2)));
         ASSERT_TRUE(g.set_vertex_property(v, "k", I(3)));
         ASSERT_TRUE(g.drop_vertex_property(v, "k"));
       },
       R"([{"op":"set_property","element":{"kind":"vertex","id":"a"},"key":"k","after":1},)"
       R"({"op":"set_property","element":{"kind":"vertex","id":"a"},"key":"k","before":1,"after":2},)"
       R"({"op":"set_property","element":{"kind":"vertex","id":"a"},"key":"k","before":2,"after":3},)"
       R"({"op":"remove_property","element":{"kind":"vertex","id":"a"},"key":"k","before":3}])"},
      {"add then drop vertex",
       [](TraversalGraph& g) {
         // The pair does not cancel out: both mutations are listed, and the drop carries the
         // labels and properties the vertex had at that moment.
         auto v = *g.add_vertex("n", {"a"}, PropertyMap{});
         ASSERT_TRUE(g.drop_vertex(v));
       },
       R"([{"op":"add_vertex","id":"n","labels":["a"],"properties":{}},)"
       R"({"op":"drop_vertex","id":"n","before":{"labels":["a"],"properties":{}}}])"},
      {"vertex dropped and added again under its id",
       [](TraversalGraph& g) {
         // Dropping "a" takes its edge e1 along, and the edge drop is listed before the vertex
         // drop. The id then names a new vertex, so the drop must show the old label x and not the
         // z that a lookup by id would find at the end of the unit.
         ASSERT_TRUE(g.drop_vertex(*g.find_vertex("a")));
         ASSERT_TRUE(g.add_vertex("a", {"z"}, props({{"k", I(2)}})));
       },
       R"([{"op":"drop_edge","id":"e1","before":{"label":"knows","out_id":"a","in_id":"b","properties":{"w":1}}},)"
       R"({"op":"drop_vertex","id":"a","before":{"labels":["x"],"properties":{}}},)"
       R"({"op":"add_vertex","id":"a","labels":["z"],"properties":{"k":2}}])"},
      {"vertex added, dropped and added again",
       [](TraversalGraph& g) {
         // Here the id "n" stands for two vertices within one unit. The first add must show label
         // a and no properties, and label b with k=1 belongs to the second add alone.
         ASSERT_TRUE(g.drop_vertex(*g.add_vertex("n", {"a"}, PropertyMap{})));
         ASSERT_TRUE(g.add_vertex("n", {"b"}, props({{"k", I(1)}})));
       },
       R"([{"op":"add_vertex","id":"n","labels":["a"],"properties":{}},)"
       R"({"op":"drop_vertex","id":"n","before":{"labels":["a"],"properties":{}}},)"
       R"({"op":"add_vertex","id":"n","labels":["b"],"properties":{"k":1}}])"},
      {"edge dropped, added again under its id and written",
       [](TraversalGraph& g) {
         // The new e1 runs from b to a, the reverse of the dropped one, so mixing up the two edges
         // would show in the label, the endpoints and the properties. The add has empty properties
         // because p is written afterwards.
         ASSERT_TRUE(g.drop_edge(*g.find_edge("e1")));
         auto e = *g.add_edge("e1", "r", *g.find_vertex("b"), *g.find_vertex("a"), PropertyMap{});
         ASSERT_TRUE(g.set_edge_property(e, "p", I(3)));
       },
       R"([{"op":"drop_edge","id":"e1","before":{"label":"knows","out_id":"a","in_id":"b","properties":{"w":1}}},)"
       R"({"op":"add_edge","id":"e1","label":"r","out_id":"b","in_id":"a","properties":{}},)"
       R"({"op":"set_property","element":{"kind":"edge","id":"e1"},"key":"p","after":3}])"},
      {"drop vertex with two edges",
       [](TraversalGraph& g) { ASSERT_TRUE(g.drop_vertex(*g.find_vertex("b"))); },
       R"([{"op":"drop_edge","id":"e2","before":{"label":null,"out_id":"b","in_id":"c","properties":{}}},)"
       R"({"op":"drop_edge","id":"e1","before":{"label":"knows","out_id":"a","in_id":"b","properties":{"w":1}}},)"
       R"({"op":"drop_vertex","id":"b","before":{"labels":["y"],"properties":{}}}])"},
      {"labels a,b to b,c",
       [](TraversalGraph& g) {
         // A relabel is listed as the difference between the two label lists: a is gone, c is new,
         // and b is in both and gives nothing. Removals come before additions. Since order inside
         // the list is not a difference, the reordering case below expects an empty array.
         auto v = *g.find_vertex("c");
         ASSERT_TRUE(g.replace_vertex_labels(v, {"a", "b"}, {"b", "c"}));
       },
       R"([{"op":"remove_label","id":"c","label":"a"},{"op":"add_label","id":"c","label":"c"}])"},
      {"labels reordered",
       [](TraversalGraph& g) { ASSERT_TRUE(g.replace_vertex_labels(*g.find_vertex("c"), {"a", "b"}, {"b", "a"})); },
       "[]"},
      // Entries giving more mutations than one each, and none, among writes: the list made
      // afresh is filled from the back of the room the entries are counted for.
      {"a relabel giving two before writes",
       [](TraversalGraph& g) {
         // Three calls give four mutations here, one more than one per entry, so the list has to
         // grow without losing or reordering the two relabel mutations at its front.
         ASSERT_TRUE(g.replace_vertex_labels(*g.find_vertex("c"), {"a", "b"}, {"b", "c"}));
         ASSERT_TRUE(g.set_vertex_property(*g.find_vertex("a"), "k", I(1)));
         ASSERT_TRUE(g.set_vertex_property(*g.find_vertex("b"), "k", I(2)));
       },
       R"([{"op":"remove_label","id":"c","label":"a"},{"op":"add_label","id":"c","label":"c"},)"
       R"({"op":"set_property","element":{"kind":"vertex","id":"a"},"key":"k","after":1},)"
       R"({"op":"set_property","element":{"kind":"vertex","id":"b"},"key":"k","after":2}])"},
      {"a relabel giving none between writes",
       [](TraversalGraph& g) {
         // The opposite case: three calls give two mutations. The place counted for the relabel
         // stays unused and must not show up as an empty mutation or a gap between the writes.
         ASSERT_TRUE(g.set_vertex_property(*g.find_vertex("a"), "k", I(1)));
         ASSERT_TRUE(g.replace_vertex_labels(*g.find_vertex("c"), {"a", "b"}, {"b", "a"}));
         ASSERT_TRUE(g.set_vertex_property(*g.find_vertex("b"), "k", I(2)));
       },
       R"([{"op":"set_property","element":{"kind":"vertex","id":"a"},"key":"k","after":1},)"
       R"({"op":"set_property","element":{"kind":"vertex","id":"b"},"key":"k","after":2}])"},
      {"first edge label",
       [](TraversalGraph& g) { ASSERT_TRUE(g.set_edge_label(*g.find_edge("e2"), "new")); },
       R"([{"op":"set_edge_label","id":"e2","after":"new"}])"},
      {"edge without properties gets one",
       [](TraversalGraph& g) {
         // The add keeps its empty properties object even though the edge has a property by the
         // end of the unit. The write has no "before".
         auto e = *g.add_edge("en", "r", *g.find_vertex("a"), *g.find_vertex("c"), PropertyMap{});
         ASSERT_TRUE(g.set_edge_property(e, "p", I(1)));
       },
       R"([{"op":"add_edge","id":"en","label":"r","out_id":"a","in_id":"c","properties":{}},)"
       R"({"op":"set_property","element":{"kind":"edge","id":"en"},"key":"p","after":1}])"},
      {"schema twice",
       [](TraversalGraph& g) {
         // The "before" of the second change must equal the "after" of the first, with meta "one",
         // and not the schema from before the unit. The first "before" is a full schema document
         // without meta, not an absent member.
         ASSERT_TRUE(g.set_schema(mg::schema::GraphSchema::with_meta(S("one"))));
         ASSERT_TRUE(g.set_schema(mg::schema::GraphSchema::with_meta(S("two"))));
       },
       R"([{"op":"set_schema","before":{"$schema":"https://marrowvine.dev/schema/v1","mode":"none","vertices":{},"edges":{}},"after":{"$schema":"https://marrowvine.dev/schema/v1","meta":"one","mode":"none","vertices":{},"edges":{}}},{"op":"set_schema","before":{"$schema":"https://marrowvine.dev/schema/v1","meta":"one","mode":"none","vertices":{},"edges":{}},"after":{"$schema":"https://marrowvine.dev/schema/v1","meta":"two","mode":"none","vertices":{},"edges":{}}}])"},
      {"definition created and removed",
       [](TraversalGraph& g) {
         // Creation and removal share the op set_definition and are told apart by which image is
         // there: "after" alone for the creation, "before" alone for the removal. The value "d"
         // does not appear in either image.
         ASSERT_TRUE(g.set_definition({mg::definition::DefinitionKind::PropertyIndex, "c", S("d")}));
         ASSERT_TRUE(g.remove_definition(mg::definition::DefinitionKind::PropertyIndex, "c"));
       },
       R"([{"op":"set_definition","kind":2,"name":"c","after":{"kind":2,"name":"c"}},)"
       R"({"op":"set_definition","kind":2,"name":"c","before":{"kind":2,"name":"c"}}])"},
      {"escapes and uuid",
       [](TraversalGraph& g) {
         auto u = marrowvine::value::uuid::parse_canonical("0189c9a8-5b2f-7cc0-8a11-3b5f6a2b9c01");
         // The quote, backslash and newline of the id are escaped, while the two UTF-8 bytes pass
         // through unchanged. Those bytes sit in an ordinary literal in the expected text because
         // a raw string does not process \x escapes.
         ASSERT_TRUE(g.add_vertex("q\"\\\n\xC3\xA9", {"l"}, props({{"u", ElementProperty::uuid(*u)}})));
       },
       R"([{"op":"add_vertex","id":"q\"\\\n)"
       "\xC3\xA9"
       R"(","labels":["l"],"properties":{"u":{"@type":"g:UUID","@value":"0189c9a8-5b2f-7cc0-8a11-3b5f6a2b9c01"}}}])"},
  };
  for (const auto& c : cases) {
    TraversalGraph g;
    auto a = *g.add_vertex("a", {"x"}, PropertyMap{});
    auto b = *g.add_vertex("b", {"y"}, PropertyMap{});
    // Vertex b is the head of e1 and the tail of e2, which has no label. The case that drops b
    // therefore expects two edge drops, e2 first with a null label, then e1, then the vertex.
    auto cc = *g.add_vertex("c", {"a", "b"}, PropertyMap{});
    (void)*g.add_edge("e1", "knows", a, b, props({{"w", I(1)}}));
    (void)*g.add_edge("e2", std::nullopt, b, cc, PropertyMap{});
    // Opened after the graph is built, so none of the setup appears in the expected mutations.
    const auto pos = g.begin_undo_unit();
    c.unit(g);
    EXPECT_EQ(mutations_json(g, pos), c.mutations) << c.name;
  }
}

TEST(Derive, CompressedValuesArePlain) {
  TraversalGraph g;
  const std::string text(200, 'a');
  auto compressed = marrowvine::value::CompressedText::compress(text);
  ASSERT_TRUE(compressed);
  // Puts the compressed value one level down, so a conversion that looks at the top-level value
  // alone would be noticed.
  marrowvine::value::PropertyArray arr{ElementProperty::compressed(*compressed)};
  const auto pos = g.begin_undo_unit();
  auto v = *g.add_vertex("v", {"x"}, props({{"c", ElementProperty::compressed(*compressed)}}));
  ASSERT_TRUE(g.set_vertex_property(v, "arr", ElementProperty::array(arr)));
  auto muts = g.derive_mutations_since(pos);
  // Must be an ASSERT, since the lines below index both elements.
  ASSERT_EQ(muts.size(), 2u);
  EXPECT_FALSE(muts[0].as<mg::mutation::AddVertex>()->properties.get("c")->holds_compressed_deep());
  EXPECT_FALSE(muts[1].as<mg::mutation::SetProperty>()->after.holds_compressed_deep());
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
}

TEST(ChangeSetJson, HeaderMetadataAndFailure) {
  mg::ChangeSet cs;
  cs.node_sequence = 4;
  cs.edge_sequence = 2;
  std::string out;
  ASSERT_TRUE(cs.serialize(out));
  // With no metadata set the member is left out, whereas an empty mutation list is still written
  // as [].
  EXPECT_EQ(out, R"({"commit_seq":0,"committed_at":0,"node_sequence":4,"edge_sequence":2,"mutations":[]})");

  cs.commit_seq = 3;
  cs.committed_at = -5;
  cs.metadata.principal = "me";
  // The string is reused, so it is emptied before each further call; the comparison then sees one
  // document.
  out.clear();
  ASSERT_TRUE(cs.serialize(out));
  EXPECT_EQ(out, R"({"commit_seq":3,"committed_at":-5,"node_sequence":4,"edge_sequence":2,)"
                 R"("metadata":{"principal":"me"},"mutations":[]})");
  // With the principal gone and attributes set, metadata must hold the attributes alone, without a
  // null principal.
  cs.metadata.principal.reset();
  cs.metadata.attributes = props({{"k", I(1)}});
  out.clear();
  ASSERT_TRUE(cs.serialize(out));
  EXPECT_NE(out.find(R"("metadata":{"attributes":{"k":1}})"), std::string::npos);

  // A write that stored a non-finite float is still shown: as the typed double, also when nested.
  const double inf = 1.0 / 0.0;
  // JSON has no literal for NaN or the infinities, so serializing must still succeed and write
  // them as typed objects. This mutation tests them directly as before and after values.
  cs.mutations.push_back(mg::mutation::SetProperty{{mg::ElementRefKind::Edge, "e"}, "f",
                                                   ElementProperty::floating(std::nan("")),
                                                   ElementProperty::floating(inf)});
  // The finite 1 beside the infinity must stay a plain number; the typed form applies to the one
  // array element that needs it.
  cs.mutations.push_back(mg::mutation::SetProperty{
      {mg::ElementRefKind::Vertex, "v"}, "g", std::nullopt,
      ElementProperty::array({I(1), ElementProperty::floating(-inf)})});
  out.clear();
  ASSERT_TRUE(cs.serialize(out));
  EXPECT_NE(out.find(R"("before":{"@type":"g:Double","@value":"NaN"},)"
                     R"("after":{"@type":"g:Double","@value":"Infinity"}})"),
            std::string::npos) << out;
  EXPECT_NE(out.find(R"("after":[1,{"@type":"g:Double","@value":"-Infinity"}]})"), std::string::npos) << out;
}
