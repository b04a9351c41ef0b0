/*
 * Checks what graph elements, records, maps and paths yield when they are turned into plain
 * property values or read through accessors, modulators and JSON paths. Most tests build a fresh
 * fixture graph, run one operation and turn the result into text, in which failures start with
 * "err:" and the accessor and modulator helpers show a missing value as "none". Removing an
 * element changes the fixture for all later lines, so the checks on live elements come before the
 * removals. The last test needs no graph and covers key selections and argument lists.
 */
#include <gtest/gtest.h>

#include "value/json_path/json_path.hpp"
#include "value/modulator.hpp"
#include "value/prop_key.hpp"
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
using value_test::compressed_of;
using value_test::cstr;
using value_test::keys;

namespace {


// Gives the debug text and, for a value with a property map, its entries as well. An element's
// debug text shows only its identity, so the entries must be added; a plain map therefore appears
// twice in the expected text.
std::string mat(const SlotGraph& g, const TraverserValue& v) {
  auto r = v.into_node_property(g);
  if (!r) return "err:" + r.error()->message();
  std::string s = r->debug();
  if (r->map_if()) {
    s += " ";
    r->map().write_debug(s);
  }
  return s;
}

// Keeps three outcomes apart: a failure, a successful read that found nothing, and the text
// itself.
std::string text_of(const TraverserValue::TextResult& r) {
  if (!r) return "err:" + r.error()->message();
  if (!*r) return "none";
  return std::string((*r)->get());
}

// Prints the traverser value with its wrapper, as in Computed("name", None), so a test also sees
// which kind came back and not just the content.
std::string fetched(const mv::Fetched& f) {
  if (!f) return "err:" + f.error()->message();
  if (!*f) return "none";
  return (*f)->debug();
}

// A small graph shared by the tests, whose stored properties collide on purpose with the built-in
// id and label names. Marko has two labels, bare has neither labels nor properties, and plain is
// an edge without a label.
struct Fixture {
  SlotGraph g;
  mv::VertexHandle marko, josh, bare;
  mv::EdgeHandle knows, plain;
  // Member initialisers run before the constructor body, so the text is ready when the body
  // compresses it into marko's bio.
  const std::string long_text = std::string(64, 'z');
  Fixture() {
    PropertyMap mp;
    mp.insert("name", ElementProperty::string("marko"));
    // Collides with the real label. Reads of marko's label must give "person", the first of its
    // two labels, and not this stored text.
    mp.insert("label", ElementProperty::string("stored-label"));
    mp.insert("age", ElementProperty::integer(29));
    mp.insert("bio", compressed_of(long_text));
    mp.insert("address", ElementProperty::property_map(PropertyMap({{"city", ElementProperty::string("rome")}})));
    marko = g.add_vertex("1", {"person", "employee"}, mp);
    // The graph id is "4" but the stored id is the integer 7. The tests expect 7 when the vertex
    // is materialised and "4" when an edge names it as an endpoint.
    josh = g.add_vertex("4", {"person"}, PropertyMap({{"id", ElementProperty::integer(7)}}));
    bare = g.add_vertex("9", {});
    PropertyMap ep;
    ep.insert("weight", ElementProperty::floating(0.5));
    // Unlike a vertex's stored id, this one must lose to the edge's own id "7".
    ep.insert("id", ElementProperty::string("shadow"));
    knows = g.add_edge("7", marko, josh, "knows", ep);
    plain = g.add_edge("8", josh, marko, std::nullopt);
  }
};

}  // namespace

TEST(Materialize, VerticesAndEdges) {
  Fixture f;
  // The real label replaces the stored one in its old second position, while the id, which marko
  // does not store, is added at the end.
  EXPECT_EQ(mat(f.g, TraverserValue::vertex(f.marko)),
            "v[\"1\"] {\"name\": \"marko\", \"label\": \"person\", \"age\": 29, \"bio\": \"" + f.long_text +
                "\", \"address\": {\"city\": \"rome\"}, \"id\": \"1\"}");
  // A stored id wins on a vertex: 7 appears both in the identity and in the map, and only the
  // missing label is appended.
  EXPECT_EQ(mat(f.g, TraverserValue::vertex(f.josh)), "v[7] {\"id\": 7, \"label\": \"person\"}");
  // On an edge the real id overwrites the stored one in place, and then the endpoints and the
  // label follow. Endpoint "4" is josh's graph id, not the stored 7.
  EXPECT_EQ(mat(f.g, TraverserValue::edge(f.knows)),
            "e[\"7\"][\"1\"-\"knows\"->\"4\"] {\"weight\": 0.5, \"id\": \"7\", \"_from\": \"1\", \"_to\": \"4\", \"label\": \"knows\"}");
  // A missing edge label stays in the map as an explicit null entry.
  EXPECT_EQ(mat(f.g, TraverserValue::edge(f.plain)),
            "e[\"8\"][\"4\"-null->\"1\"] {\"id\": \"8\", \"_from\": \"4\", \"_to\": \"1\", \"label\": null}");
  // The name "labels" gives every label as an array, where "label" gives just the first.
  EXPECT_EQ(mat(f.g, TraverserValue::vertex_property("labels", f.marko, true)), "[\"person\", \"employee\"]");
  EXPECT_EQ(mat(f.g, TraverserValue::vertex_property("missing", f.marko, true)), "null");
  // Without a label, "label" reads as null but "labels" as an empty array.
  EXPECT_EQ(mat(f.g, TraverserValue::edge_property("label", f.plain, true)), "null");
  EXPECT_EQ(mat(f.g, TraverserValue::edge_property("labels", f.plain, true)), "[]");
  EXPECT_EQ(mat(f.g, TraverserValue::vertex_property("bio", f.marko, true)), "\"" + f.long_text + "\"");
  // Text alone cannot show whether the value is still compressed, so the kind is checked
  // separately.
  auto pulled = TraverserValue::vertex_property("bio", f.marko, true).into_node_property(f.g);
  ASSERT_TRUE(pulled);
  EXPECT_TRUE(pulled->is_string());

  const std::string removed_vertex =
      "err:The vertex was removed earlier in this query; its id, label and value are no longer available";
  f.g.remove(f.josh);
  EXPECT_EQ(mat(f.g, TraverserValue::vertex(f.josh)), removed_vertex);
  EXPECT_EQ(mat(f.g, TraverserValue::vertex_property("name", f.josh, true)), removed_vertex);
  // Only josh was removed, yet the edge fails as well because it ends there, and the error speaks
  // of the vertex.
  EXPECT_EQ(mat(f.g, TraverserValue::edge(f.knows)), removed_vertex);
  f.g.remove(f.plain);
  // One removed item fails the whole array, although marko could still be read.
  EXPECT_EQ(mat(f.g, TraverserValue::array({TraverserValue::vertex(f.marko), TraverserValue::edge(f.plain)})),
            "err:The edge was removed earlier in this query; its id, label and value are no longer available");
  // Clearing the id in the slot leaves the vertex in place, which must give a different error from
  // a removed vertex.
  f.g.vs[f.bare.index].id.reset();
  EXPECT_EQ(mat(f.g, TraverserValue::vertex(f.bare)), "err:Invalid element state: vertex has no id");
}

TEST(Materialize, RecordsMapsAndPaths) {
  Fixture f;
  // Three keys with two values: the surplus key "c" is dropped and does not become null.
  EXPECT_EQ(mat(f.g, TraverserValue::record(keys({"a", "b", "c"}), {cint(1), cint(2)})), "{\"a\": 1, \"b\": 2} {\"a\": 1, \"b\": 2}");
  // The last value wins when a repeated key is materialised, while lookups by key in later tests
  // return the first one.
  EXPECT_EQ(mat(f.g, TraverserValue::record(keys({"a", "a"}), {cint(1), cint(2)})), "{\"a\": 2} {\"a\": 2}");
  StreamMap grouped;
  grouped.insert(cstr("x"), cint(1));
  // A single integer key makes the whole result a ValueMap, with the string key kept as a string.
  // Maps with string keys only, and empty maps, become a PropertyMap.
  grouped.insert(cint(3), cint(2));
  auto r = TraverserValue::object(grouped).into_node_property(f.g);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->is_value_map());
  EXPECT_EQ(r->vmap().at(0).key, ElementProperty::string("x"));
  EXPECT_EQ(r->vmap().at(1).key, ElementProperty::integer(3));
  EXPECT_EQ(TraverserValue::object(StreamMap()).into_node_property(f.g)->kind(), mv::PropertyKind::PropertyMap);
  EXPECT_EQ(TraverserValue::entry(cstr("k"), cint(1)).into_node_property(f.g)->kind(), mv::PropertyKind::PropertyMap);
  EXPECT_EQ(TraverserValue::entry(cint(1), cint(1)).into_node_property(f.g)->kind(), mv::PropertyKind::ValueMap);
  mv::TraverserPath path;
  path.steps.emplace_back(cint(1), std::vector<mv::SmallString>{"a"});
  path.steps.emplace_back(TraverserValue::vertex(f.bare), std::nullopt);
  path.steps.emplace_back(TraverserValue::computed(compressed_of(f.long_text)), std::nullopt);
  // The path becomes a plain array of its step objects in order; the step label "a" leaves no
  // trace.
  EXPECT_EQ(mat(f.g, TraverserValue::path(path)), "[1, v[\"9\"], \"" + f.long_text + "\"]");
  EXPECT_EQ(mat(f.g, TraverserValue::path({})), "[]");
}

TEST(Accessors, IdsLabelsAndProperties) {
  Fixture f;
  auto& g = f.g;
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::vertex(f.marko))), "person");
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::vertex(f.bare))), "none");
  // With false as the last argument the value stands for the property itself, so its label is the
  // key. With true it stands for what the property holds, and "name" then has no label.
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::vertex_property("name", f.marko, false))), "name");
  EXPECT_EQ(text_of(TraverserValue::fetch_id(g, TraverserValue::vertex_property("name", f.marko, false))), "none");
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::vertex_property("name", f.marko, true))), "none");
  // Asking for the property "label" reads the real label and not the stored "stored-label".
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::vertex_property("label", f.marko, true))), "person");
  EXPECT_EQ(text_of(TraverserValue::fetch_id(g, TraverserValue::edge_property("id", f.knows, false))), "7");
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::edge_property("weight", f.knows, false))), "none");
  auto pp = TraverserValue::path_property("$.a", ElementProperty::integer(1));
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, pp)), "$.a");
  EXPECT_EQ(text_of(TraverserValue::fetch_id(g, pp)), "none");
  // The entry exists but holds an integer, so it yields no text and also no error.
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::record(keys({"label"}), {cint(3)}))), "none");
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::record(keys({"label", "label"}), {cstr("a"), cstr("b")}))), "a");
  StreamMap obj;
  // The two entries differ in the last argument: true lets the lookup read "marko" from the graph,
  // while false leaves a property element, which gives no text.
  obj.insert(cstr("label"), TraverserValue::vertex_property("name", f.marko, true));
  obj.insert(cstr("id"), TraverserValue::vertex_property("name", f.marko, false));
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::object(obj))), "marko");
  EXPECT_EQ(text_of(TraverserValue::fetch_id(g, TraverserValue::object(obj))), "none");

  auto prop = [&](const TraverserValue& v, std::string_view key) {
    auto r = TraverserValue::fetch_property(g, v, key);
    if (!r) return "err:" + r.error()->message();
    // All return statements of the lambda must deduce one type, so the literal is wrapped in
    // std::string.
    if (!*r) return std::string("none");
    return (*r)->debug();
  };
  EXPECT_EQ(prop(TraverserValue::vertex(f.marko), "bio"), "\"" + f.long_text + "\"");
  // The lookup enters the map held by the property, while the same key asked of the vertex itself
  // finds nothing.
  EXPECT_EQ(prop(TraverserValue::vertex_property("address", f.marko, false), "city"), "\"rome\"");
  EXPECT_EQ(prop(TraverserValue::vertex(f.marko), "city"), "none");
  EXPECT_EQ(prop(TraverserValue::edge(f.plain), "weight"), "none");
  EXPECT_EQ(prop(pp, "a"), "none");

  g.remove(f.marko);
  const std::string removed =
      "err:The vertex was removed earlier in this query; its id, label and value are no longer available";
  EXPECT_EQ(text_of(TraverserValue::fetch_id(g, TraverserValue::vertex(f.marko))), removed);
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::vertex(f.marko))), removed);
  // On a removed vertex a property lookup finds nothing, while reading its id or label above is an
  // error.
  EXPECT_EQ(prop(TraverserValue::vertex(f.marko), "name"), "none");
  // The key is carried by the value, so it can be read after removal; the id on the next line has
  // to come from the graph and fails.
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::vertex_property("name", f.marko, false))), "name");
  EXPECT_EQ(text_of(TraverserValue::fetch_id(g, TraverserValue::vertex_property("id", f.marko, false))), removed);
  g.remove(f.bare);
  // The first 19 characters reach just past "err:The vertex was ", enough to tell the removal
  // error from "none". The label lookup below meets a removed vertex too but gives "none".
  EXPECT_EQ(prop(TraverserValue::record(keys({"x"}), {TraverserValue::vertex(f.bare)}), "x").substr(0, 19), "err:The vertex was ");
  EXPECT_EQ(text_of(TraverserValue::fetch_label(g, TraverserValue::record(keys({"label"}), {TraverserValue::vertex(f.bare)}))), "none");

  mv::TraverserPath path;
  path.steps.emplace_back(cint(1), std::nullopt);
  path.steps.emplace_back(cint(2), std::vector<mv::SmallString>{"a", "b"});
  path.steps.emplace_back(cint(3), std::nullopt);
  // A step without labels contributes an empty array, so the result keeps one entry per step and
  // positions still line up.
  EXPECT_EQ(TraverserValue::path_labels(path.steps).debug(),
            "Array([Array([]), Array([Computed(\"a\", None), Computed(\"b\", None)]), Array([])])");
}

TEST(Modulator, TokenForms) {
  Fixture f;
  auto& g = f.g;
  auto by = [](mv::ByForm form) {
    mv::ByView b;
    b.form = form;
    return b;
  };
  auto lazy_age = TraverserValue::vertex_property("age", f.marko, true);
  // The error names the type of the value behind the property, so the graph is read even for a
  // refusal. After marko is removed, the same call below reports 'null' instead of 'int64'.
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, lazy_age, by(mv::ByForm::TValue))),
            "err:Cast exception: expected type [vertexProperty or edgeProperty or pathProperty or map entry], got type 'int64'");
  auto element = TraverserValue::vertex_property("name", f.marko, false);
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, element, by(mv::ByForm::TId))),
            "err:Query execution error: property elements have no id in Marrowvine: a vertex property is identified by "
            "its vertex id and key");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, element, by(mv::ByForm::TLabel))), "Computed(\"name\", None)");
  // A label read fails for the edge property "weight" but succeeds below for the property "label",
  // which gives the edge's own label.
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, TraverserValue::edge_property("weight", f.knows, false), by(mv::ByForm::TLabel))),
            "err:Query execution error: T.label can only be read from a vertex, an edge or a vertex property, not from a "
            "property value");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, TraverserValue::edge_property("label", f.knows, false), by(mv::ByForm::TLabel))),
            "Computed(\"knows\", None)");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, cint(1), by(mv::ByForm::TId))),
            "err:Query execution error: T.id can only be read from a vertex, an edge or a vertex property, not from a computed");
  // The key comes back as the vertex itself and is not turned into a property value.
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, TraverserValue::entry(TraverserValue::vertex(f.josh), cint(1)), by(mv::ByForm::TKey))),
            "Vertex(v[1#1])");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, element, by(mv::ByForm::TValue))), "Computed(\"marko\", None)");
  // Order and Count project nothing, so they give an empty success and no error.
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, cint(1), by(mv::ByForm::Order))), "none");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, cint(1), by(mv::ByForm::Count))), "none");
  g.remove(f.marko);
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, element, by(mv::ByForm::TKey))), "Computed(\"name\", None)");
  // After the removal the key is still known, but the value reads as missing, not as an error.
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, element, by(mv::ByForm::TValue))), "none");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, lazy_age, by(mv::ByForm::TValue))),
            "err:Cast exception: expected type [vertexProperty or edgeProperty or pathProperty or map entry], got type 'null'");
}

TEST(Modulator, ColumnsPathsLabelListsAndChildren) {
  Fixture f;
  auto& g = f.g;
  mv::ByView keys_by;
  keys_by.form = mv::ByForm::Column;
  keys_by.column = mv::column::Column::keys;
  // Copying keys_by carries the Column form over, so only the column itself has to change.
  mv::ByView values_by = keys_by;
  values_by.column = mv::column::Column::values;
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, TraverserValue::vertex(f.marko), keys_by)), "none");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, cint(4), keys_by)), "none");
  // An entry gives its single value bare, while a record gives an array in its own order: 2 then
  // 1, not sorted by key.
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, TraverserValue::entry(cstr("k"), cint(1)), values_by)), "Computed(1, None)");
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, TraverserValue::record(keys({"b", "a"}), {cint(2), cint(1)}), values_by)),
            "Array([Computed(2, None), Computed(1, None)])");
  mv::ValueMap vm;
  vm.insert(ElementProperty::integer(5), ElementProperty::string("x"));
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, TraverserValue::computed(ElementProperty::value_map(vm)), keys_by)),
            "Array([Computed(5, None)])");

  std::vector<mv::SmallString> labels;
  // Twenty labels are more than the error's query text lists: it shows l0 to l15, then an
  // ellipsis, and leaves out l16 to l19.
  for (int i = 0; i < 20; ++i) labels.push_back("l" + std::to_string(i));
  mv::ByView list;
  list.form = mv::ByForm::VertexLabels;
  list.labels = labels;
  auto err = mv::fetch_traverser_value_by(g, cint(1), list);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error()->message(), "Query execution error: a vertex-label list is not a projection");
  const auto* qe = err.error()->as<marrowvine::error::TraverserError::QueryExecution>();
  ASSERT_NE(qe, nullptr);
  EXPECT_EQ(qe->query.substr(0, 10), "by([\"l0\", ");
  EXPECT_NE(qe->query.find("\"l15\", …"), std::string::npos) << qe->query;
  EXPECT_EQ(qe->query.find("\"l16\""), std::string::npos) << qe->query;

  mv::ByView child;
  child.form = mv::ByForm::Traversal;
  // The child succeeds without producing a value, which must come through as "none" and not as a
  // failure.
  child.run_child = [] { return mv::Fetched(std::optional<TraverserValue>()); };
  EXPECT_EQ(fetched(mv::fetch_traverser_value_by(g, cint(1), child)), "none");

  auto path = [](std::string_view text) { return *mv::json_path::JsonPath::from_str(text); };
  auto resolve = [&](const TraverserValue& v, std::string_view p) {
    auto jp = path(p);
    auto r = mv::resolve_json_path(g, v, jp.segments());
    return r ? r->debug() : std::string("none");
  };
  auto arr = TraverserValue::array({cint(1), cint(2), cint(3)});
  // Negative indexes count from the end: with three items, -1 means index 2, while -4 falls before
  // the start. Index 3 is one past the end, and both misses give no value.
  EXPECT_EQ(resolve(arr, "$[-1]"), "Computed(3, None)");
  EXPECT_EQ(resolve(arr, "$[3]"), "none");
  EXPECT_EQ(resolve(arr, "$[-4]"), "none");
  EXPECT_EQ(resolve(TraverserValue::vertex(f.marko), "$.address.city"), "Computed(\"rome\", None)");
  EXPECT_EQ(resolve(TraverserValue::vertex(f.marko), "$[0]"), "none");
  // The first of two equal keys wins here, unlike in materialising. The next line shows that a
  // record cannot be read by position.
  EXPECT_EQ(resolve(TraverserValue::record(keys({"a", "a"}), {cint(1), cint(2)}), "$.a"), "Computed(1, None)");
  EXPECT_EQ(resolve(TraverserValue::record(keys({"a"}), {cint(1)}), "$[0]"), "none");
}

TEST(PropKeys, IntoNamesAndArgStrings) {
  using mv::PropKey;
  using mv::PropKeys;
  auto jp = *mv::json_path::JsonPath::from_str("$.a.b");
  EXPECT_TRUE(std::holds_alternative<PropKeys::All>(PropKeys::all().into_names()));
  // An empty selection stays an empty list of names and must not turn into All, which would select
  // everything.
  auto empty = PropKeys::many({}).into_names();
  ASSERT_TRUE(std::holds_alternative<PropKeys::Names>(empty));
  EXPECT_TRUE(std::get<PropKeys::Names>(empty).empty());
  auto one = PropKeys::one(PropKey::name("x")).into_names();
  EXPECT_EQ(std::get<PropKeys::Names>(one), PropKeys::Names{"x"});
  auto path_back = PropKeys::one(PropKey::path(jp)).into_names();
  ASSERT_TRUE(std::holds_alternative<PropKeys::Keys>(path_back));
  // One path among the keys is enough to keep the whole list as Keys, with plain names still
  // marked as names.
  auto mixed = PropKeys::many({PropKey::name("n"), PropKey::path(jp)}).into_names();
  ASSERT_TRUE(std::holds_alternative<PropKeys::Keys>(mixed));
  EXPECT_TRUE(std::get<PropKeys::Keys>(mixed)[0].is_name());
  // Repeats and order survive, so callers may get the same name twice.
  auto repeat = PropKeys::many({PropKey::name("a"), PropKey::name("b"), PropKey::name("a")}).into_names();
  EXPECT_EQ(std::get<PropKeys::Names>(repeat), (PropKeys::Names{"a", "b", "a"}));
  PropKey original = PropKey::path(jp);
  {
    PropKey copy = original;
    // A copy shares the parsed segments, as the equal data pointers show. Once the copy is gone,
    // the original must still own both of them.
    EXPECT_EQ(copy.as_path().segments().data(), original.as_path().segments().data());
  }
  EXPECT_EQ(original.as_path().size(), 2u);

  // An empty list, a single empty argument and an absent one are three separate results: no items,
  // one item, and no list at all.
  EXPECT_EQ(mv::ArgStrings::from(std::vector<mv::SmallString>{}).to_list(), std::vector<std::string>{});
  EXPECT_EQ(mv::ArgStrings::from(std::string_view("")).to_list(), std::vector<std::string>{""});
  EXPECT_FALSE(mv::ArgStrings::absent().to_list());
  std::vector<mv::SmallString> borrowed = {"a", "b"};
  EXPECT_EQ(mv::ArgStrings::from(borrowed).to_list(), (std::vector<std::string>{"a", "b"}));
  // Converting from a named vector must leave its elements in place.
  EXPECT_EQ(borrowed.size(), 2u);
}
