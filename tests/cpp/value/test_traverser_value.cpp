/*
 * Checks how traversal values compare, hash, print, convert and move, and how the containers built
 * on them behave. Equality and hashing are tested together, because StreamMap finds its entries by
 * key and two forms of one value have to meet there. The arenas hand out small references: a path
 * node points to its parent, and materialize follows those links back to give the path from its
 * root, while the sack arena gives equal scalars one reference. Their limits, failed pushes and
 * out-of-range references are checked too, as are moves where source and target overlap.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "value/path_arena.hpp"
#include "value/sack.hpp"
#include "value/traverser_value.hpp"
#include "value_fake_graph.hpp"
#include "value_test_values.hpp"

namespace mv = marrowvine::value;
using mv::ElementProperty;
using mv::PropertyMap;
using mv::StreamMap;
using mv::TraverserValue;
using value_test::SlotGraph;

using value_test::cint;
using value_test::cstr;
using value_test::keys;

namespace {

// Equality is asked in both directions, since two different forms may be compared by different
// branches. Equal hashes are required as well: a hashed lookup would miss an equal key whose hash
// differs.
void expect_same(const TraverserValue& a, const TraverserValue& b) {
  EXPECT_EQ(a, b) << a.debug() << " vs " << b.debug();
  EXPECT_EQ(b, a);
  EXPECT_EQ(a.hash_value(), b.hash_value()) << a.debug();
}

// Reports fixed counts, which the Debug texts below print as 3 vertices and 2 edges. Two instances
// look alike in this way, so a test that tells them apart shows that the counts do not decide
// equality.
class FakeSubgraph : public mv::Subgraph {
 public:
  std::pair<std::size_t, std::size_t> counts() const override { return {3, 2}; }
  std::expected<ElementProperty, marrowvine::error::BoxedTraverserError> to_property() const override {
    return ElementProperty::string("listing");
  }
};

}  // namespace

TEST(TraverserValue, EqualityAndHashing) {
  EXPECT_NE(cint(1), TraverserValue::computed(ElementProperty::floating(1.0)));
  // Two NaN values count as equal here, unlike in floating-point arithmetic. StreamMap relies on
  // this to find a NaN key again.
  expect_same(TraverserValue::computed(ElementProperty::floating(std::nan(""))),
              TraverserValue::computed(ElementProperty::floating(std::nan(""))));
  // The vertex a computed value came from is carried along but takes no part in equality or
  // hashing.
  TraverserValue with_source = mv::tv::Computed{ElementProperty::integer(1), mv::VertexHandle{3, 1}};
  expect_same(with_source, cint(1));
  // The last flag is ignored by equality too, while a vertex property and an edge property with
  // the same key and handle numbers stay different.
  expect_same(TraverserValue::vertex_property("name", {1, 1}, false), TraverserValue::vertex_property("name", {1, 1}, true));
  EXPECT_NE(TraverserValue::vertex_property("k", {1, 1}, false), TraverserValue::edge_property("k", {1, 1}, false));

  // Records compare by key and value, not by position: a=1, b=2 equals b=2, a=1, and the hash must
  // not depend on the order either.
  auto r1 = TraverserValue::record(keys({"a", "b"}), {cint(1), cint(2)});
  auto r2 = TraverserValue::record(keys({"b", "a"}), {cint(2), cint(1)});
  expect_same(r1, r2);
  // A record and an object map are two forms of the same thing, so the same entries make them
  // equal with equal hashes.
  StreamMap one;
  one.insert(cstr("a"), cint(1));
  auto ra = TraverserValue::record(keys({"a"}), {cint(1)});
  expect_same(ra, TraverserValue::object(one));
  EXPECT_NE(r1, TraverserValue::object(one));

  // Twelve entries inserted in opposite orders check that an object's hash is independent of order
  // in a larger map as well.
  StreamMap m1, m2;
  for (int i = 0; i < 12; ++i) m1.insert(cint(i), cstr(std::to_string(i)));
  for (int i = 11; i >= 0; --i) m2.insert(cint(i), cstr(std::to_string(i)));
  expect_same(TraverserValue::object(m1), TraverserValue::object(m2));
  // Both are empty, but the kind still separates them.
  EXPECT_NE(TraverserValue::array({}), TraverserValue::object(StreamMap()));

  auto sub = std::make_shared<FakeSubgraph>();
  auto g1 = TraverserValue::graph(sub);
  expect_same(g1, g1.clone());
  // A clone stays equal to its original, whereas another subgraph object with the same counts does
  // not.
  EXPECT_NE(g1, TraverserValue::graph(std::make_shared<FakeSubgraph>()));
  EXPECT_EQ(g1.debug(), "Graph { vertices: 3, edges: 2 }");
}

TEST(TraverserValue, DebugAndKindWords) {
  EXPECT_EQ(TraverserValue::vertex({3, 1}).debug(), "Vertex(v[3#1])");
  // The second part of a computed value is its source vertex: None when it has none, Some(v[2#4])
  // for the handle {2, 4} below.
  EXPECT_EQ(cint(5).debug(), "Computed(5, None)");
  TraverserValue src = mv::tv::Computed{ElementProperty::string("x"), mv::VertexHandle{2, 4}};
  EXPECT_EQ(src.debug(), "Computed(\"x\", Some(v[2#4]))");
  EXPECT_EQ(TraverserValue::record(keys({"a"}), {cint(1)}).debug(), "Record { keys: [\"a\"], values: [Computed(1, None)] }");
  mv::TraverserPath path;
  path.steps.emplace_back(TraverserValue::edge({0, 2}), std::vector<mv::SmallString>{"a", "b"});
  EXPECT_EQ(TraverserValue::path(path).debug(),
            "Path(TraverserPath { steps: [TraverserPathStep { value: Edge(e[0#2]), label: Some([\"a\", \"b\"]) }] })");
  EXPECT_EQ(TraverserValue::entry(cstr("k"), cint(1)).debug(), "Entry(Computed(\"k\", None), Computed(1, None))");
  // A record names itself "object", in line with its being equal to an object map with the same
  // entries.
  EXPECT_EQ(TraverserValue::record(keys({}), {}).kind_name(), "object");
  EXPECT_EQ(cstr("s").kind_name(), "string");
  EXPECT_EQ(TraverserValue::vertex_property("k", {0, 1}, true).kind_name(), "vertexProperty");
}

TEST(TraverserValue, PrettyDebugLayout) {
  TraverserValue src = mv::tv::Computed{ElementProperty::string("x"), mv::VertexHandle{2, 4}};
  EXPECT_EQ(src.debug_pretty(),
            "Computed(\n"
            "    \"x\",\n"
            "    Some(\n"
            "        v[2#4],\n"
            "    ),\n"
            ")");
  // Covers an object key, a nested array and an empty array. The empty one prints as [] with no
  // line break inside, while filled lists put each item on its own line with a comma after the
  // last.
  StreamMap m;
  m.insert(cstr("k"), TraverserValue::array({cint(1), TraverserValue::array({})}));
  EXPECT_EQ(TraverserValue::object(m).debug_pretty(),
            "Object(\n"
            "    {\n"
            "        Computed(\n"
            "            \"k\",\n"
            "            None,\n"
            "        ): Array(\n"
            "            [\n"
            "                Computed(\n"
            "                    1,\n"
            "                    None,\n"
            "                ),\n"
            "                Array(\n"
            "                    [],\n"
            "                ),\n"
            "            ],\n"
            "        ),\n"
            "    },\n"
            ")");
  // One key and no values: the two lists are printed independently, so printing must not look up a
  // value for each key.
  EXPECT_EQ(TraverserValue::record(keys({"a"}), {}).debug_pretty(),
            "Record {\n"
            "    keys: [\n"
            "        \"a\",\n"
            "    ],\n"
            "    values: [],\n"
            "}");
  EXPECT_EQ(TraverserValue::graph(std::make_shared<FakeSubgraph>()).debug_pretty(),
            "Graph {\n    vertices: 3,\n    edges: 2,\n}");
}

// The pretty layout holds the same content as the compact one: only white space differs.
TEST(TraverserValue, PrettyDebugKeepsTheCompactContent) {
  mv::TraverserPath path;
  path.steps.emplace_back(TraverserValue::edge({0, 2}), std::vector<mv::SmallString>{"a", "b"});
  path.steps.emplace_back(cint(3), std::nullopt);
  StreamMap m;
  m.insert(cstr("k"), TraverserValue::entry(cstr("a"), TraverserValue::path_property("$.x", ElementProperty::integer(2))));
  const std::vector<TraverserValue> values = {
      TraverserValue::path(path), TraverserValue::object(m),
      TraverserValue::record(keys({"a", "b"}), {cint(1), TraverserValue::vertex_property("p", {1, 1}, false)}),
      TraverserValue::array({TraverserValue::edge_property("w", {4, 2}, true), TraverserValue::vertex({0, 1})})};
  // Removes the layout so that both texts can be compared. Blanks inside a quoted text would go as
  // well, from both sides, so a difference there would not show.
  auto squeeze = [](std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\n' || s[i] == ' ') continue;
      // Only a comma at the end of a line can be a trailing one. It is dropped if the next visible
      // character closes a list: "1,\n)" becomes "1)", but the comma in "1,\n None" stays because
      // another item follows.
      if (s[i] == ',' && i + 1 < s.size() && s[i + 1] == '\n') {
        std::size_t j = i + 1;
        while (j < s.size() && (s[j] == '\n' || s[j] == ' ')) ++j;
        if (j < s.size() && (s[j] == ')' || s[j] == ']' || s[j] == '}')) continue;  // trailing comma
      }
      out.push_back(s[i]);
    }
    return out;
  };
  for (const auto& v : values) EXPECT_EQ(squeeze(v.debug_pretty()), squeeze(v.debug())) << v.debug_pretty();
}

TEST(StreamMap, InsertLookupAndBuilders) {
  StreamMap m;
  EXPECT_EQ(m.get(cint(1)), nullptr);
  EXPECT_FALSE(m.insert(cstr("A"), cint(1)));
  EXPECT_FALSE(m.insert(cstr("B"), cint(2)));
  // Inserting over an existing key returns the old value and leaves the entry in place: "A" still
  // comes first, now with 3.
  auto old = m.insert(cstr("A"), cint(3));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, cint(1));
  EXPECT_EQ(m.at(0).key, cstr("A"));
  EXPECT_EQ(m.at(0).value, cint(3));

  // Integer 1, float 1.0 and NaN are three separate keys, and a newly made NaN still finds its
  // entry.
  StreamMap nums;
  nums.insert(cint(1), cstr("i"));
  nums.insert(TraverserValue::computed(ElementProperty::floating(1.0)), cstr("f"));
  nums.insert(TraverserValue::computed(ElementProperty::floating(std::nan(""))), cstr("n"));
  EXPECT_EQ(nums.size(), 3u);
  ASSERT_NE(nums.get(TraverserValue::computed(ElementProperty::floating(std::nan("")))), nullptr);

  // The key goes in as an object and is looked up as a record with the same entry. The lookup is
  // repeated once the map holds a second entry, so it is not tested on a single-entry map alone.
  StreamMap by_object;
  StreamMap key;
  key.insert(cstr("a"), cint(1));
  by_object.insert(TraverserValue::object(key), cstr("one entry"));
  ASSERT_NE(by_object.get(TraverserValue::record(keys({"a"}), {cint(1)})), nullptr);
  by_object.insert(cstr("other"), cint(0));
  ASSERT_NE(by_object.get(TraverserValue::record(keys({"a"}), {cint(1)})), nullptr);

  // Items that are not entries are skipped, so the vertex leaves no trace. The second "a" replaces
  // the value of the first without moving it: the result is a=3, b=2.
  std::vector<TraverserValue> items;
  items.push_back(TraverserValue::entry(cstr("a"), cint(1)));
  items.push_back(TraverserValue::vertex({0, 1}));
  items.push_back(TraverserValue::entry(cstr("b"), cint(2)));
  items.push_back(TraverserValue::entry(cstr("a"), cint(3)));
  StreamMap built = StreamMap::from_iter(std::move(items));
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built.at(0).key, cstr("a"));
  EXPECT_EQ(built.at(0).value, cint(3));
  built.extend({});
  EXPECT_EQ(built.size(), 2u);
}

TEST(TraverserValue, FromPropertyValues) {
  PropertyMap m;
  m.insert("name", ElementProperty::string("x"));
  m.insert("tags", ElementProperty::array({ElementProperty::string("a"), ElementProperty::string("b")}));
  auto pv = ElementProperty::property_map(m);
  TraverserValue t = TraverserValue::from(pv);
  ASSERT_EQ(t.kind(), mv::TvKind::Object);
  EXPECT_EQ(t.object_map().at(0).key, cstr("name"));
  EXPECT_EQ(t.object_map().at(1).value.kind(), mv::TvKind::Array);
  // Converting from a value that may be consumed must give the same result as converting from one
  // that is only read. The copy keeps pv usable for both.
  ElementProperty copy = pv;
  expect_same(TraverserValue::from(std::move(copy)), t);

  // A vertex reference loses its special kind on conversion and becomes a plain object of its
  // properties.
  auto vref = ElementProperty::vertex_ref(PropertyMap({{"id", ElementProperty::string("1")}}));
  EXPECT_EQ(TraverserValue::from(vref).kind(), mv::TvKind::Object);
  auto bad = ElementProperty::compressed(mv::CompressedText::from_parts({0xF0}, nullptr, 3));
  EXPECT_EQ(TraverserValue::from(bad), cstr(""));

  // The plain map and the vertex reference both convert to the object with id "1", so the two keys
  // fall together. One entry remains, with the 2 that was inserted last.
  mv::ValueMap vm;
  vm.insert(ElementProperty::property_map(PropertyMap({{"id", ElementProperty::string("1")}})), cint(1).as<mv::tv::Computed>()->value);
  vm.insert(vref, ElementProperty::integer(2));
  TraverserValue merged = TraverserValue::from(ElementProperty::value_map(vm));
  ASSERT_EQ(merged.object_map().size(), 1u);
  EXPECT_EQ(merged.object_map().at(0).value, cint(2));
}

TEST(PathArena, PushMaterializeAndExhaustion) {
  mv::PathArena arena(2);
  // A parent of none starts a new path, and a null label pointer means the step has no label,
  // which is different from having an empty list of labels.
  auto root = arena.push(mv::PathRef::none(), cint(1), nullptr);
  ASSERT_TRUE(root);
  auto child = arena.push(*root, cstr("b"), std::make_shared<const std::vector<mv::SmallString>>(std::vector<mv::SmallString>{"a"}));
  ASSERT_TRUE(child);
  auto path = arena.materialize(*child);
  ASSERT_EQ(path.steps.size(), 2u);
  EXPECT_EQ(path.steps[0].value(), cint(1));
  EXPECT_FALSE(path.steps[0].label);
  ASSERT_TRUE(path.steps[1].label);
  EXPECT_EQ((*path.steps[1].label)[0], "a");
  EXPECT_EQ(arena.materialize(*root).steps.size(), 1u);
  EXPECT_TRUE(arena.materialize(mv::PathRef::none()).steps.empty());
  // The arena holds nodes 0 and 1, so reference 2 is one past the end. It gives an empty path,
  // just as none does.
  EXPECT_TRUE(arena.materialize(mv::PathRef{2}).steps.empty());
  // The limit of 2 is reached, so the third push returns an error and stores nothing; the size
  // below is still 2.
  auto full = arena.push(*child, cint(3), nullptr);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error()->message(), "Path tracking exhausted: the traversal recorded more than 2 path positions");
  EXPECT_EQ(arena.size(), 2u);
  // The byte count stops at its maximum. Plain addition would wrap round to 4, and a nearly
  // endless total would look tiny.
  arena.add_bytes(~0ULL);
  arena.add_bytes(5);
  EXPECT_EQ(arena.bytes(), ~0ULL);
  EXPECT_EQ(mv::PathRef{7}.debug(), "PathRef(7)");
}

// Many nodes, pushed while earlier paths are read: every position keeps its
// value and parent as the arena grows, and paths materialize root first.
TEST(PathArena, ManyNodesKeepTheirPaths) {
  mv::PathArena arena;
  std::vector<mv::PathRef> refs;
  mv::PathRef last = mv::PathRef::none();
  for (int i = 0; i < 5000; ++i) {
    // Every 100th node starts a new path; the others extend the one before.
    auto pushed = arena.push(i % 100 == 0 ? mv::PathRef::none() : last, cint(i), nullptr);
    ASSERT_TRUE(pushed);
    last = *pushed;
    refs.push_back(last);
  }
  ASSERT_EQ(arena.size(), 5000u);
  // The indexes lie on both sides of sizes such as 16, 256, 768, 1024, 1792, 2048 and 4096, so
  // that a node misplaced around a growth step would show. The multiples of 100 are path starts,
  // which is why 0 expects no parent.
  for (int i : {0, 15, 16, 255, 256, 257, 767, 768, 1023, 1024, 1791, 1792, 2047, 2048, 4095, 4096, 4999}) {
    const mv::PathNode* n = arena.node_if(refs[i]);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, cint(i));
    EXPECT_EQ(n->parent, i % 100 == 0 ? mv::PathRef::none() : refs[i - 1]);
  }
  // One past the last node gives null, so node_if can be asked about a reference that may be out
  // of range.
  EXPECT_EQ(arena.node_if(mv::PathRef{5000}), nullptr);
  // Node 4900 started the last path, so walking back from 4999 gives 100 steps, and the order is
  // turned round to put the root first.
  auto path = arena.materialize(refs[4999]);
  ASSERT_EQ(path.steps.size(), 100u);
  EXPECT_EQ(path.steps.front().value(), cint(4900));
  EXPECT_EQ(path.steps.back().value(), cint(4999));
  EXPECT_EQ(arena.materialize(refs[299]).steps.size(), 100u);
  // Paths that cross the places where the arena took more room.
  for (int end : {1099, 2099, 4099}) {
    auto crossing = arena.materialize(refs[end]);
    ASSERT_EQ(crossing.steps.size(), 100u);
    // With end 1099 the path runs from node 1000 to 1099 and passes 1024. The other two pass 2048
    // and 4096 in the same way.
    for (int k = 0; k < 100; ++k) EXPECT_EQ(crossing.steps[k].value(), cint(end - 99 + k));
  }
}

// A large arena: nodes far apart stay where they were put, and one path reaches back over
// every place the arena grew.
TEST(PathArena, LargeArenaKeepsEveryNode) {
  mv::PathArena arena;
  constexpr int kNodes = 200000;
  std::vector<mv::PathRef> refs;
  refs.reserve(kNodes);
  mv::PathRef last = mv::PathRef::none();
  for (int i = 0; i < kNodes; ++i) {
    // Each node's parent is the node 1,000 before it: a path of every 1,000th node.
    auto pushed = arena.push(i < 1000 ? mv::PathRef::none() : refs[i - 1000], cint(i), nullptr);
    ASSERT_TRUE(pushed);
    last = *pushed;
    refs.push_back(last);
  }
  ASSERT_EQ(arena.size(), std::size_t(kNodes));
  // The step of 997 shares no factor with 1000 or with a power of two, so the samples fall at
  // changing offsets within the storage.
  for (int i = 0; i < kNodes; i += 997) EXPECT_EQ(arena.node(refs[i]).value, cint(i));
  // From node 199999 the parents are 198999, 197999 and so on down to 999, a root. That makes 200
  // steps, and step k holds 999 + 1000 * k.
  auto path = arena.materialize(refs[kNodes - 1]);
  ASSERT_EQ(path.steps.size(), std::size_t(kNodes / 1000));
  for (std::size_t k = 0; k < path.steps.size(); ++k) EXPECT_EQ(path.steps[k].value(), cint(int(999 + 1000 * k)));
}

TEST(PathArena, PathObjects) {
  SlotGraph g;
  auto v = g.add_vertex("1", {"person", "employee"}, PropertyMap({{"name", ElementProperty::string("x")}}));
  auto label = TraverserValue::vertex_property("label", v, true);
  // A label property is resolved through the graph to the text of the vertex's first label,
  // "person". An id property comes back in the Value form instead.
  auto o = mv::PathObject::resolve(g, label);
  EXPECT_EQ(o.form(), mv::PathObject::Form::Text);
  EXPECT_EQ(o.text(), "person");
  EXPECT_EQ(mv::PathObject::resolve(g, TraverserValue::vertex_property("id", v, true)).form(), mv::PathObject::Form::Value);
  auto x = cstr("person");
  // A computed string equals a label with the same text, although one comes from the value itself
  // and the other from the graph.
  EXPECT_TRUE(mv::PathObject::resolve(g, x) == o);
  auto cx = TraverserValue::computed(ElementProperty::compressed(*mv::CompressedText::compress(std::string(50, 'p'))));
  g.vs[v.index].labels[0] = std::string(50, 'p');
  // The label now has the same fifty characters as the compressed text, yet the two stay unequal:
  // a path object does not match compressed text with a label.
  EXPECT_FALSE(mv::PathObject::resolve(g, cx) == mv::PathObject::resolve(g, label));
  // Once the vertex is removed, its handle leads to no label, so resolving falls back to the Value
  // form.
  g.remove(v);
  EXPECT_EQ(mv::PathObject::resolve(g, label).form(), mv::PathObject::Form::Value);
}

TEST(SackArena, InterningRules) {
  mv::SackArena arena(4);
  auto a = arena.intern(ElementProperty::integer(5));
  auto b = arena.intern(ElementProperty::integer(5));
  // The kind is part of a sack key, so 5 and 5.0 take two entries. Together with the two zeros
  // below they fill the arena's four places.
  auto c = arena.intern(ElementProperty::floating(5.0));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  auto z = arena.intern(ElementProperty::floating(0.0));
  ASSERT_TRUE(z);
  auto nz = arena.intern(ElementProperty::floating(-0.0));
  ASSERT_TRUE(nz);
  // The zeros stay apart because their signs print differently, even though Number equality treats
  // them as equal.
  EXPECT_NE(*z, *nz);
  EXPECT_EQ(arena.size(), 4u);
  // Full: a stored scalar is still found, a new one is refused.
  EXPECT_EQ(*arena.intern(ElementProperty::integer(5)), *a);
  auto full = arena.intern(ElementProperty::string("new"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error()->message(), "Sack storage exhausted: the traversal stored more than 4 sack values");
  // The arena is already full, but the error is about the type: the kind of value is checked
  // before the room left.
  auto vref = arena.intern(ElementProperty::vertex_ref(PropertyMap()));
  ASSERT_FALSE(vref);
  EXPECT_EQ(vref.error()->message(), "Cast exception: expected type [scalar, array or object], got type 'vertex'");
  EXPECT_TRUE(arena.get(mv::SackRef::none()).is_null());
  // The valid references are 0 to 3, so 4 is one past the end and reads as null, as none does.
  EXPECT_TRUE(arena.get(mv::SackRef{4}).is_null());

  mv::SackArena more;
  std::string text(40, 'x');
  auto p = more.intern(ElementProperty::string(text));
  // Compressed text is matched by its content, so it shares the entry of the plain string and
  // reads back as a string.
  auto q = more.intern(ElementProperty::compressed(*mv::CompressedText::compress(text)));
  EXPECT_EQ(*p, *q);
  EXPECT_TRUE(more.get(*q).is_string());
  // The two NaNs differ in sign and payload bits but share one entry; otherwise each new NaN
  // pattern would use up room.
  auto n1 = more.intern(ElementProperty::floating(std::nan("")));
  auto n2 = more.intern(ElementProperty::floating(-std::nan("9")));
  EXPECT_EQ(*n1, *n2);
  // Equal arrays are not merged: each call makes an entry of its own, unlike the scalars above.
  auto arr1 = more.intern(ElementProperty::array({}));
  auto arr2 = more.intern(ElementProperty::array({}));
  EXPECT_NE(*arr1, *arr2);
  EXPECT_EQ(mv::SackRef{3}.debug(), "SackRef(3)");
}

TEST(TraverserValue, MovedOntoItselfKeepsItsContent) {
  // A step that compacts a batch in place may move a kept value onto its own slot.
  std::vector<TraverserValue> values = {
      TraverserValue::array({cint(3), cint(1)}),
      TraverserValue::record(std::make_shared<const std::vector<mv::SmallString>>(std::vector<mv::SmallString>{mv::SmallString("a")}),
                             {cstr("x")}),
      TraverserValue::computed(ElementProperty::array({ElementProperty::integer(2)})),
      cstr("text"),
  };
  for (auto& v : values) {
    // The copy is taken first, because a move that emptied its own source would leave nothing to
    // compare with.
    const TraverserValue before = v;
    TraverserValue& same = v;
    v = std::move(same);
    expect_same(v, before);
  }
}

TEST(TraverserValue, MovedOverTheValueThatHoldsIt) {
  // A step may put an item of a value in that value's place (unfold, select of a record's key).
  const auto item_of = [](TraverserValue& v) -> TraverserValue& {
    // Returns a reference into the value itself. An array needs at least two items and a record at
    // least one value. Whatever is neither is taken for a path with a step, without a check, so
    // new cases must be one of these three.
    if (auto* a = v.as<mv::tv::Array>()) return a->items[1];
    if (auto* r = v.as<mv::tv::Record>()) return r->values[0];
    return v.as<mv::tv::Path>()->path.steps[0].held;
  };
  const TraverserValue long_text = cstr(std::string(40, 'y'));
  mv::TraverserPath path;
  path.steps.emplace_back(TraverserValue::array({long_text, cint(4)}), std::nullopt);
  std::vector<TraverserValue> values = {
      TraverserValue::array({cint(3), TraverserValue::array({long_text, cint(7)})}),
      TraverserValue::record(std::make_shared<const std::vector<mv::SmallString>>(std::vector<mv::SmallString>{mv::SmallString("a")}),
                             {long_text}),
      TraverserValue::path(path),
  };
  for (auto& v : values) {
    const TraverserValue expected = item_of(v);
    // The source lives inside the target. The assignment has to take the item out before it
    // releases the old content, or it would read storage that is already gone.
    v = std::move(item_of(v));
    expect_same(v, expected);
  }
}

TEST(TraverserValue, MovesLeaveAnEmptyOrNullValueBehind) {
  const TraverserValue vertex = TraverserValue::vertex(mv::VertexHandle{7, 2});
  const std::vector<TraverserValue> cases = {
      vertex,
      TraverserValue::edge(mv::EdgeHandle{3, 1}),
      cint(-5),
      cstr("short"),
      cstr(std::string(64, 'z')),
      TraverserValue::computed(ElementProperty::array({ElementProperty::integer(2), ElementProperty::string("s")})),
      TraverserValue::computed(ElementProperty::property_map(PropertyMap())),
      TraverserValue::array({vertex, cstr(std::string(30, 'q'))}),
      TraverserValue::vertex_property(mv::SmallString("name"), mv::VertexHandle{1, 1}, true),
  };
  // Each original is move-constructed once and then move-assigned over each of the nine cases,
  // itself included. This pairs values that own storage with values that own none, in both
  // directions.
  for (const auto& original : cases) {
    TraverserValue from = original;
    TraverserValue to(std::move(from));
    expect_same(to, original);
    // Assigned over a value of each plainness: the moved value arrives whole.
    for (const auto& over : cases) {
      // Target and source are copied anew for each pair, since the move uses up the source and the
      // cases must stay unchanged for the next round.
      TraverserValue target = over;
      TraverserValue again = original;
      target = std::move(again);
      expect_same(target, original);
    }
  }
  // A moved computed value leaves a null behind, whose end releases nothing.
  TraverserValue text = cstr(std::string(50, 'w'));
  TraverserValue taken(std::move(text));
  // The moved-from value is still of the computed kind and holds a null inside, so code that looks
  // at it afterwards finds a valid value.
  ASSERT_NE(text.as<mv::tv::Computed>(), nullptr);
  EXPECT_TRUE(text.as<mv::tv::Computed>()->value.is_null());
  ElementProperty list = ElementProperty::array({ElementProperty::string(std::string(40, 'a'))});
  ElementProperty moved(std::move(list));
  EXPECT_TRUE(list.is_null());
  ASSERT_TRUE(moved.is_array());
  EXPECT_EQ(moved.items()[0].str().view(), std::string(40, 'a'));
  ElementProperty over = ElementProperty::integer(1);
  over = std::move(moved);
  ASSERT_TRUE(over.is_array());
  // The item lies in the array that this assignment replaces, so the same rule applies one level
  // down: take the string out first, then release the array.
  over = std::move(over.items_mut()[0]);
  EXPECT_EQ(over.str().view(), std::string(40, 'a'));
}

TEST(SackArena, IntegersSharingLowBitsKeepTheirOwnEntries) {
  mv::SackArena arena;
  // 1, 65 and -63 meet in the recent-integer table; each keeps its own entry.
  const std::int64_t values[] = {1, 65, -63, 1, 65, 9223372036854775807, -63, 1};
  std::vector<mv::SackRef> refs;
  for (std::int64_t v : values) {
    auto r = arena.intern(ElementProperty::integer(v));
    ASSERT_TRUE(r);
    refs.push_back(*r);
    EXPECT_EQ(arena.get(*r).number().as_int(), v);
  }
  // Eight values go in but four are distinct: 1, 65, -63 and the largest integer. The first three
  // are 64 apart and so agree in their low six bits; when 1 comes back after 65 and -63, it must
  // still find its first entry.
  EXPECT_EQ(arena.size(), 4u);
  EXPECT_EQ(refs[0], refs[3]);
  EXPECT_EQ(refs[0], refs[7]);
  EXPECT_EQ(refs[1], refs[4]);
  EXPECT_EQ(refs[2], refs[6]);
  EXPECT_NE(refs[0], refs[1]);
  // A float equal in value is a key of its own.
  auto f = arena.intern(ElementProperty::floating(1.0));
  ASSERT_TRUE(f);
  EXPECT_NE(*f, refs[0]);
  // Storing the float must not disturb the integer's entry: asking for 1 again gives the first
  // reference.
  EXPECT_EQ(*arena.intern(ElementProperty::integer(1)), refs[0]);
}
