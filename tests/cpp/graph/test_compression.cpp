// The definitions catalog (order, limits, checks, documents) and property compression (rules,
// encoding, dictionaries, maintenance after catalog, label and undo changes, statistics).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/compression/definition.hpp"
#include "graph/compression/rules.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/definition/payload.hpp"
#include "graph/memory.hpp"
#include "graph/storage.hpp"

namespace mg = marrowvine::graph;
using marrowvine::error::DefinitionError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using marrowvine::value::SmallString;
using mg::TraversalGraph;
using mg::VertexHandle;
using mg::compression::CompressionDefinition;
using mg::definition::Catalog;
using mg::definition::Definition;
using mg::definition::DefinitionKind;

namespace {

PropertyMap cz_props(std::initializer_list<std::pair<std::string_view, ElementProperty>> init) { return PropertyMap(init); }

// The path is dereferenced unchecked, so it has to parse; the leading "$." is optional. min_bytes
// defaults to 16 here, not to the 256 that read_fields fills in, which lets rules apply to short
// test texts.
CompressionDefinition cz_rule(std::string label, std::string_view path, std::uint32_t min_bytes = 16,
                               bool dictionary = true) {
  CompressionDefinition d;
  d.label = std::move(label);
  d.path = *marrowvine::value::json_path::JsonPath::from_str(path);
  d.min_bytes = min_bytes;
  d.dictionary = dictionary;
  return d;
}

Definition cz_opaque(DefinitionKind kind, std::string name) {
  return Definition{kind, std::move(name), ElementProperty::property_map(PropertyMap{}), 0};
}

// Turns success into the empty string, so one EXPECT_EQ checks both the outcome and the exact
// error text.
std::string cz_message(const mg::GraphResult<void>& r) { return r ? "" : r.error().message(); }

// A sentence long enough to compress.
std::string cz_bio(int n) {
  // Eight times 51 characters, the number and two more: 432 bytes for a one-digit n, 440 for two
  // digits. Tests of min_bytes and of dictionary sizes depend on these lengths.
  std::string s;
  for (int i = 0; i < 8; ++i) s += "the quick brown fox jumps over the lazy dog number " + std::to_string(n) + ". ";
  return s;
}

// Both lookups are dereferenced unchecked, so the vertex must be live and have the key. The result
// refers to the graph's own storage, so fetch it again after a write instead of keeping it.
const ElementProperty& cz_prop(const TraversalGraph& g, VertexHandle h, std::string_view key) {
  return *g.vertex_properties(h)->get(key);
}

}  // namespace

TEST(Catalog, OrdersByKindThenNameBytesAndCounts) {
  Catalog c;
  // Inserted out of order. Kinds sort by number and names by unsigned bytes: Z (0x5a) comes before
  // z (0x7a), z before zz, and the letter starting with 0xc3 after them, where a signed comparison
  // would put it first.
  for (auto [k, n] : std::vector<std::pair<int, std::string>>{{3, "b"}, {1, "zz"}, {1, "\xc3\xa9"}, {1, "Z"}, {1, "z"},
                                                              {9, "x"}, {2, "a"}})
    EXPECT_FALSE(c.insert(cz_opaque(static_cast<DefinitionKind>(k), n)));
  std::vector<std::string> seen;
  c.for_each([&](const Definition& d) { seen.push_back(std::to_string(static_cast<int>(d.kind)) + d.name); });
  EXPECT_EQ(seen, (std::vector<std::string>{"1Z", "1z", "1zz", "1\xc3\xa9", "2a", "3b", "9x"}));
  EXPECT_EQ(c.count(), 7u);
  // insert tells whether it replaced an entry: false for the seven new ones above, true here, with
  // the count unchanged.
  EXPECT_TRUE(c.insert(cz_opaque(DefinitionKind::Query, "z")));  // replaces
  EXPECT_EQ(c.count(), 7u);
  EXPECT_TRUE(c.remove(static_cast<DefinitionKind>(9), "x"));
  EXPECT_FALSE(c.remove(static_cast<DefinitionKind>(9), "x"));
  EXPECT_EQ(c.all(static_cast<DefinitionKind>(9)).size(), 0u);
  EXPECT_EQ(c.count(), 6u);
  EXPECT_EQ(mg::definition::display(static_cast<DefinitionKind>(2)), "property_index");
  EXPECT_EQ(mg::definition::display(static_cast<DefinitionKind>(0)), "kind 0");
}

// What a reader derived from a stored definition holds while its stamp is the same: every store
// of one, a replacement by an equal copy or one stored again after a removal too, is stamped anew.
TEST(Catalog, StampsEveryStoredDefinitionAnew) {
  Catalog c;
  std::vector<std::uint64_t> stamps;
  const auto stored = [&](std::string_view name) { stamps.push_back(c.get(DefinitionKind::Query, name)->stamp); };
  c.insert(cz_opaque(DefinitionKind::Query, "q"));
  stored("q");
  c.insert(cz_opaque(DefinitionKind::Query, "r"));
  stored("r");
  c.insert(cz_opaque(DefinitionKind::Query, "q"));
  stored("q");
  c.remove(DefinitionKind::Query, "q");
  c.insert(cz_opaque(DefinitionKind::Query, "q"));
  stored("q");
  // Compares every pair of the four stamps: the first q, r, the replaced q, and the q stored again
  // after its removal. Zero is ruled out for a stored definition too.
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_NE(stamps[i], 0u);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(stamps[i], stamps[j]) << i << " " << j;
  }
  // No part of the definition's value.
  EXPECT_EQ(*c.get(DefinitionKind::Query, "q"), cz_opaque(DefinitionKind::Query, "q"));
}

// A reader that saw a version knows the catalog holds what it held then: every change of what a
// catalog holds (a store, a removal, a copy or move in or out) gives it a version never seen
// before, and a lookup or a failed removal keeps it.
TEST(Catalog, VersionsEveryChangeAnew) {
  std::vector<std::uint64_t> seen;
  // Checks the version against all seen so far, then records it. The list is shared by all
  // catalogs of the test, so versions must differ between objects and not just within one. Calling
  // this twice on an unchanged catalog would fail.
  const auto fresh = [&](const Catalog& c) {
    for (std::uint64_t v : seen) EXPECT_NE(c.version(), v) << seen.size();
    seen.push_back(c.version());
  };
  Catalog c;
  fresh(c);
  c.insert(cz_opaque(DefinitionKind::Query, "q"));
  fresh(c);
  c.insert(cz_opaque(DefinitionKind::Query, "q"));  // an equal replacement
  fresh(c);
  const std::uint64_t kept = c.version();
  EXPECT_NE(c.get(DefinitionKind::Query, "q"), nullptr);
  EXPECT_FALSE(c.remove(DefinitionKind::Query, "none"));
  EXPECT_EQ(c.version(), kept);
  // The copy gets a version of its own although its contents are equal. The source keeps its
  // version, since nothing in it changed.
  Catalog copy(c);
  fresh(copy);
  EXPECT_EQ(c.version(), kept);
  // A move changes both sides: the target gains the contents and the source loses them, so each
  // needs a new version. The source stays usable as an empty catalog, which the count and the
  // lookup below check.
  Catalog moved(std::move(copy));
  fresh(moved);
  fresh(copy);
  EXPECT_EQ(copy.count(), 0u);
  EXPECT_EQ(copy.get(DefinitionKind::Query, "q"), nullptr);
  Catalog other;
  fresh(other);
  // Assignment follows construction: after a copy the target has a new version, after a move both
  // sides do.
  other = c;
  fresh(other);
  other = std::move(moved);
  fresh(other);
  fresh(moved);
  EXPECT_EQ(other.count(), 1u);
  EXPECT_EQ(moved.count(), 0u);
  EXPECT_TRUE(c.remove(DefinitionKind::Query, "q"));
  fresh(c);
}

TEST(Catalog, DefinitionDocument) {
  // The path is given without "$." and written with it. Comparing the text also fixes the order of
  // the keys: kind and name first, then the fields of the rule.
  Definition d = Definition::compression("bio", cz_rule("person", "details.bio", 256));
  EXPECT_EQ(d.to_value().debug(),
            "{\"kind\": \"compression\", \"name\": \"bio\", \"element\": \"vertex\", \"label\": \"person\", \"path\": "
            "\"$.details.bio\", \"codec\": \"lz4\", \"min_bytes\": 256, \"dictionary\": true}");
  // With an empty payload and flags set, the document is kind, name, flags, so flags sits at index
  // 2. The kind is a number here, unlike the word "compression" above.
  Definition o = cz_opaque(DefinitionKind::PropertyIndex, "ix");
  o.flags = 1;
  const ElementProperty doc = o.to_value();
  EXPECT_TRUE(doc.map().get("kind")->number().is_int());
  EXPECT_EQ(doc.map().at(2).key.view(), "flags");
}

TEST(Identifier, Rule) {
  struct Case {
    std::string name;
    std::string problem;  // empty: passes
  };
  // 128 and 129 bytes sit on either side of the length limit. _a1 passes and _1 does not, because
  // a letter has to come before the first digit. Reserved words match by exact case, so Let passes
  // and let fails.
  const std::vector<Case> cases = {
      {"top_customers", ""},
      {"_a1", ""},
      {"A", ""},
      {"Let", ""},
      {std::string(128, 'a'), ""},
      {"", "it is empty"},
      {std::string(129, 'a'), "it is 129 bytes long, at most 128 are allowed"},
      {"_1", "it is not an identifier: ASCII letters, digits and '_' only, with a letter before the first digit"},
      {"__", "it is not an identifier: ASCII letters, digits and '_' only, with a letter before the first digit"},
      {"1a", "it is not an identifier: ASCII letters, digits and '_' only, with a letter before the first digit"},
      {"a-b", "it is not an identifier: ASCII letters, digits and '_' only, with a letter before the first digit"},
      {"caf\xc3\xa9", "it is not an identifier: ASCII letters, digits and '_' only, with a letter before the first digit"},
      {"let", "it is a reserved word of the Tendril language"},
      {"yield", "it is a reserved word of the Tendril language"},
  };
  for (const auto& c : cases) EXPECT_EQ(mg::definition::identifier_problem(c.name).value_or(""), c.problem) << c.name;
  // The check goes down through containers: the vertex reference lies in an array inside a map and
  // still makes the whole value unfit for storing.
  EXPECT_FALSE(mg::definition::storable(ElementProperty::property_map(
      cz_props({{"a", ElementProperty::array({ElementProperty::vertex_ref(PropertyMap{})})}}))));
  EXPECT_TRUE(mg::definition::storable(ElementProperty::array({})));
}

TEST(CompressionDefinition, ReadsPayloads) {
  auto read = [](PropertyMap m) -> std::string {
    auto d = CompressionDefinition::read_fields(m);
    return d ? "" : d.error().message();
  };
  auto s = [](std::string_view t) { return ElementProperty::string(t); };
  // Label and path are all a payload needs. The other fields are filled in, and to_payload writes
  // all six in a fixed order, including those the input left out.
  const auto minimal = CompressionDefinition::read_fields(cz_props({{"label", s("p")}, {"path", s("$.details.cv")}}));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->min_bytes, 256u);
  EXPECT_TRUE(minimal->dictionary);
  EXPECT_EQ(minimal->names(), (std::vector<std::string>{"details", "cv"}));
  std::vector<std::string> keys;
  for (const auto& e : minimal->to_payload()) keys.emplace_back(e.key.view());
  EXPECT_EQ(keys, (std::vector<std::string>{"element", "label", "path", "codec", "min_bytes", "dictionary"}));

  struct Case {
    PropertyMap payload;
    std::string reason;
  };
  // Values are taken strictly: names match by case, so Vertex and LZ4 fail, and 256.0 is refused
  // for min_bytes because it is a float. The loop below looks for the reason as a part of the
  // message, so there may be more text around it.
  std::vector<Case> cases;
  cases.push_back({cz_props({{"element", s("Vertex")}, {"path", s("a")}}), "/element: 'Vertex' is not \"vertex\" or \"edge\""});
  cases.push_back({cz_props({{"element", ElementProperty::integer(1)}}), "/element: must be a string"});
  cases.push_back({cz_props({{"path", s("a")}}), "'label' is missing"});
  cases.push_back({cz_props({{"label", s("p")}}), "'path' is missing"});
  cases.push_back({cz_props({{"label", s("p")}, {"path", s("a")}, {"codec", s("LZ4")}}), "/codec: unknown codec 'LZ4'"});
  cases.push_back({cz_props({{"label", s("p")}, {"path", s("a")}, {"min_bytes", ElementProperty::floating(256.0)}}),
                   "/min_bytes: must be a number from 0 to 2^32-1"});
  cases.push_back({cz_props({{"label", s("p")}, {"path", s("a")}, {"min_bytes", ElementProperty::integer(-1)}}),
                   "/min_bytes: must be a number from 0 to 2^32-1"});
  cases.push_back({cz_props({{"label", s("p")}, {"path", s("a")}, {"dictionary", s("yes")}}),
                   "/dictionary: must be a boolean"});
  for (auto& c : cases) EXPECT_NE(read(std::move(c.payload)).find(c.reason), std::string::npos) << c.reason;

  // An unknown key is kept, not refused, and written after the six known ones, so zeta lands at
  // index 6 although it came first.
  auto extra = CompressionDefinition::read_fields(
      cz_props({{"zeta", ElementProperty::integer(7)}, {"label", s("p")}, {"path", s("a")}}));
  ASSERT_TRUE(extra);
  const PropertyMap out = extra->to_payload();
  EXPECT_EQ(out.at(6).key.view(), "zeta");
}

TEST(CompressionDefinition, ChecksBeforeStoring) {
  using marrowvine::value::json_path::JsonPath;
  using marrowvine::value::json_path::JsonPathSegment;
  struct Case {
    CompressionDefinition def;
    std::string text;
  };
  // Starts from a rule that passes and changes one thing, so an error can only come from that
  // change. The first case changes nothing and shows that the start is valid.
  auto with = [](auto change) {
    CompressionDefinition d = cz_rule("person", "cv", 256);
    change(d);
    return d;
  };
  std::vector<JsonPathSegment> many(33, JsonPathSegment::make_name("a"));
  std::vector<JsonPathSegment> ok32(32, JsonPathSegment::make_name("a"));
  // Limits come in pairs: 1024 and 1025 bytes of label, 32 and 33 path segments. For min_bytes,
  // read_fields takes 0 to 2^32-1 but validate narrows that to 1 to 16777216, so both ends of the
  // wider range are refused here.
  const std::vector<Case> cases = {
      {with([](auto&) {}), ""},
      {with([](auto& d) { d.label.clear(); }), "Invalid label of 'n': it is empty"},
      {with([](auto& d) { d.label = std::string(1024, 'l'); }), ""},
      {with([](auto& d) { d.label = std::string(1025, 'l'); }), "it is longer than 1024 bytes"},
      {with([](auto& d) { d.label = "a::b"; }), "a label cannot contain '::' (the multi-label separator)"},
      {with([&](auto& d) { d.path = JsonPath::from_segments(ok32); }), ""},
      {with([&](auto& d) { d.path = JsonPath::from_segments(many); }), "the path has 33 segments, at most 32 are allowed"},
      {with([](auto& d) { d.path = *JsonPath::from_str("a[1].b"); }),
       "'$.a[1].b' has an index segment; a rule path names object keys only (arrays of strings are not compressed "
       "in this version)"},
      {with([](auto& d) { d.min_bytes = 0; }), "0 is outside 1 to 16777216 (the default traversal.max_string_bytes)"},
      {with([](auto& d) { d.min_bytes = 4294967295u; }), "4294967295 is outside 1 to 16777216"},
      {with([](auto& d) { d.extra.insert(SmallString("flags"), ElementProperty::integer(1)); }),
       "the payload key 'flags' is reserved"},
  };
  for (const auto& c : cases) {
    auto bad = Definition::compression("n", c.def).validate();
    if (c.text.empty()) {
      EXPECT_FALSE(bad) << bad->message();
    } else {
      ASSERT_TRUE(bad) << c.text;
      EXPECT_NE(bad->message().find(c.text), std::string::npos) << bad->message();
    }
  }
  EXPECT_EQ(mg::compression::path_problem(JsonPath::from_segments({})).value_or(""),
            "the path is empty; name the property, for example \"cv\"");
  // A reserved word is refused as the name of a compression rule. A property index is held to
  // less: its name may contain a space but cannot be empty.
  auto reserved = Definition::compression("let", cz_rule("p", "cv")).validate();
  ASSERT_TRUE(reserved);
  EXPECT_NE(reserved->message().find("reserved word"), std::string::npos);
  Definition spaced = cz_opaque(DefinitionKind::PropertyIndex, "has space");
  EXPECT_FALSE(spaced.validate());
  EXPECT_TRUE(cz_opaque(DefinitionKind::PropertyIndex, "").validate());
}

TEST(CatalogWrites, ConflictLimitAndNoOpWrites) {
  TraversalGraph g;
  EXPECT_EQ(cz_message(g.set_definition(Definition::compression("a", cz_rule("person", "cv")))), "");
  // cv and $.cv are the same path, so b would cover what a already covers. The element counts too:
  // the same label and path on edges is accepted below.
  EXPECT_EQ(cz_message(g.set_definition(Definition::compression("b", cz_rule("person", "$.cv")))),
            "Conflicting compression rule 'b': the rule 'a' already covers vertex 'person' at $.cv");
  CompressionDefinition edge = cz_rule("person", "cv");
  edge.element = mg::schema::ElementKind::Edge;
  EXPECT_EQ(cz_message(g.set_definition(Definition::compression("b", edge))), "");
  // Replacing under its own name is no conflict.
  EXPECT_EQ(cz_message(g.set_definition(Definition::compression("a", cz_rule("person", "cv", 32)))), "");

  // An equal copy writes nothing and records nothing.
  const std::uint64_t pos = g.begin_undo_unit();
  // The open undo unit makes the skipped write visible: a recorded change would leave an entry in
  // the log.
  EXPECT_EQ(cz_message(g.set_definition(Definition::compression("a", cz_rule("person", "cv", 32)))), "");
  EXPECT_TRUE(g.undo_log().entries.empty());
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("test"));

  // Fills the catalog through catalog_mut, not through set_definition. It starts at the current
  // count, 2 for a and b, and so adds 9998 entries.
  for (int i = static_cast<int>(g.catalog().count()); i < 10000; ++i)
    g.catalog_mut().insert(cz_opaque(DefinitionKind::PropertyIndex, "ix" + std::to_string(i)));
  EXPECT_EQ(cz_message(g.set_definition(cz_opaque(DefinitionKind::PropertyIndex, "one_more"))),
            "The catalog already holds 10000 definitions, the maximum");
  // Replacing a still works at the maximum, because the count does not grow.
  EXPECT_EQ(cz_message(g.set_definition(Definition::compression("a", cz_rule("person", "cv", 64)))), "");
  EXPECT_FALSE(g.set_definition(Definition::compression("let", cz_rule("person", "x"))));
  EXPECT_EQ(g.catalog().count(), 10000u);
}

TEST(Encoding, RoundTripsTexts) {
  mg::compression::Rule rule;
  rule.min_bytes = 8;
  const std::vector<std::string> texts = {
      std::string(300, 'a'),
      cz_bio(1),
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0 repeated text repeated text repeated",
      [] {
        // The text has zero bytes inside. Built from the pointer alone, the string would end after
        // "zero", so the length is passed; the -1 leaves out the literal's own terminator.
        static constexpr char kBytes[] = "zero\0bytes\0inside zero\0bytes\0inside zero\0bytes\0inside";
        return std::string(kBytes, sizeof(kBytes) - 1);
      }(),
      std::string(70000, 'x') + "tail",
  };
  for (bool with_dictionary : {false, true}) {
    // A dictionary is just the raw bytes of a sample text. The rule and the values encoded with it
    // share one object through the pointer, which the last check in the loop compares.
    const std::string sample = cz_bio(7);
    rule.dictionary = with_dictionary ? std::make_shared<const marrowvine::value::CompressionDictionary>(
                                            marrowvine::value::CompressionDictionary{
                                                std::vector<std::uint8_t>(sample.begin(), sample.end())})
                                      : nullptr;
    for (const auto& t : texts) {
      auto c = rule.encode(t);
      ASSERT_TRUE(c) << t.substr(0, 20);
      auto back = c->try_text();
      ASSERT_TRUE(back);
      EXPECT_EQ(back->view(), t);
      EXPECT_EQ(c->dictionary(), rule.dictionary);
    }
  }
  // Too short, exactly min_bytes, and incompressible.
  rule.dictionary = nullptr;
  rule.min_bytes = 64;
  // 63 bytes fall short and 64 are enough, so the bound is inclusive. The last text has 67 bytes,
  // so it is turned down for its content and not for its length.
  EXPECT_FALSE(rule.encode(std::string(63, 'a')));
  EXPECT_TRUE(rule.encode(std::string(64, 'a')));
  EXPECT_FALSE(rule.encode("q8#Kz!2mX0vW&pL9rT4$yB7nJ1cE5hG3fD6sA0uI8oP2eR7wQ9tY4iU1zX3cV5bN6mM"));
}

TEST(Rules, MatchPathsLabelsAndNesting) {
  TraversalGraph g;
  // Both rules cover the same path under different labels. cz_bio(1) has 432 bytes, above A's 16
  // and below B's 4000, so the stored form tells which rule was applied: compressed for A, plain
  // for B.
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("cv_a", cz_rule("A", "details.career.cv")))), "");
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("cv_b", cz_rule("B", "details.career.cv", 4000)))), "");
  PropertyMap career = cz_props({{"cv", ElementProperty::string(cz_bio(1))}, {"title", ElementProperty::string(cz_bio(2))}});
  PropertyMap details = cz_props({{"career", ElementProperty::property_map(std::move(career))},
                               {"list", ElementProperty::array({ElementProperty::string(cz_bio(3))})}});
  auto h = g.add_vertex("1", {"A", "B"}, cz_props({{"details", ElementProperty::property_map(std::move(details))},
                                                 {"cv", ElementProperty::string(cz_bio(4))}}));
  ASSERT_TRUE(h);
  const PropertyMap& d = cz_prop(g, *h, "details").map();
  EXPECT_TRUE(d.get("career")->map().get("cv")->is_compressed());  // A's rule wins over B's
  // Only the exact path is covered: the title next to cv, a string in an array and a cv at the top
  // level all stay plain.
  EXPECT_TRUE(d.get("career")->map().get("title")->is_string());
  EXPECT_TRUE(d.get("list")->items()[0].is_string());
  EXPECT_TRUE(cz_prop(g, *h, "cv").is_string());

  // Without A, B's rule decides: its min_bytes is longer than the value, so it becomes plain.
  ASSERT_TRUE(g.remove_vertex_label(*h, "A"));
  // No property is written here: the label change itself must bring the stored value into the form
  // that the remaining rule asks for.
  EXPECT_TRUE(cz_prop(g, *h, "details").map().get("career")->map().get("cv")->is_string());
  // A comes back after B now, so B's rule still decides.
  ASSERT_TRUE(g.add_vertex_label(*h, "A"));
  EXPECT_TRUE(cz_prop(g, *h, "details").map().get("career")->map().get("cv")->is_string());
  ASSERT_TRUE(g.remove_vertex_label(*h, "B"));
  EXPECT_TRUE(cz_prop(g, *h, "details").map().get("career")->map().get("cv")->is_compressed());

  // A compressed value written where no rule covers it is stored plain.
  mg::compression::Rule loose;
  loose.min_bytes = 8;
  // Encoded outside the graph, so the graph has to decode the text itself before it can store it
  // plain.
  auto c = *loose.encode(cz_bio(5));
  ASSERT_TRUE(g.set_vertex_property(*h, "other", ElementProperty::compressed(c)));
  EXPECT_TRUE(cz_prop(g, *h, "other").is_string());
  EXPECT_EQ(cz_prop(g, *h, "other").str().view(), cz_bio(5));
  // An edge without label: nothing applies.
  auto e = g.add_edge("e", std::nullopt, *h, *h, cz_props({{"cv", ElementProperty::compressed(c)}}));
  ASSERT_TRUE(e);
  EXPECT_TRUE(g.edge_properties_at(e->index)->get("cv")->is_string());
}

TEST(Maintenance, CatalogChangesUndoAndRecompress) {
  TraversalGraph g;
  std::vector<VertexHandle> a, b;
  for (int i = 0; i < 20; ++i) {
    // Each pair has equal texts and differs in the label, so a difference in form comes from the
    // label the rule names.
    a.push_back(*g.add_vertex("a" + std::to_string(i), {"A"}, cz_props({{"bio", ElementProperty::string(cz_bio(i))}})));
    b.push_back(*g.add_vertex("b" + std::to_string(i), {"B"}, cz_props({{"bio", ElementProperty::string(cz_bio(i))}})));
  }
  // The rule arrives after the values, so set_definition has to go over what is already stored,
  // sample a dictionary and compress the matching values.
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("bio", cz_rule("A", "bio")))), "");
  EXPECT_TRUE(cz_prop(g, a[0], "bio").is_compressed());
  EXPECT_TRUE(cz_prop(g, b[0], "bio").is_string());
  auto stats = g.compression_stats("bio");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->compressed_values, 20u);
  std::size_t sample = 0;
  // Expected dictionary size: a value gives at most 1024 bytes. Here all are shorter and go in
  // whole, ten of 432 and ten of 440 bytes, 8720 in total.
  for (int i = 0; i < 20; ++i) sample += std::min<std::size_t>(cz_bio(i).size(), 1024);
  EXPECT_EQ(stats->dictionary_bytes, sample);
  EXPECT_LT(stats->stored_bytes, stats->plain_bytes);
  EXPECT_EQ(cz_prop(g, a[3], "bio").compressed_text().dictionary(), g.compression_rules().find("bio")->dictionary);

  // A to B: A's values become plain, B's are compressed with a dictionary from B.
  const std::uint64_t pos = g.begin_undo_unit();
  // Same name, other label: the definition replaces the old one, so a single write has to make the
  // A values plain and compress the B values.
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("bio", cz_rule("B", "bio")))), "");
  EXPECT_TRUE(cz_prop(g, a[0], "bio").is_string());
  EXPECT_TRUE(cz_prop(g, b[0], "bio").is_compressed());
  // Rolling back restores the rule and its form.
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("test"));
  EXPECT_TRUE(cz_prop(g, a[0], "bio").is_compressed());
  EXPECT_TRUE(cz_prop(g, b[0], "bio").is_string());

  // Raising min_bytes above the values' length makes them plain; recompress answers for the rule.
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("bio", cz_rule("A", "bio", 100000)))), "");
  EXPECT_TRUE(cz_prop(g, a[0], "bio").is_string());
  // True although no value ends up compressed: the result tells that the rule exists. For an
  // unknown name it is false, and compression_stats gives nothing.
  EXPECT_TRUE(g.recompress("bio"));
  EXPECT_EQ(g.compression_stats("bio")->compressed_values, 0u);
  EXPECT_FALSE(g.recompress("nope"));
  EXPECT_FALSE(g.compression_stats("nope"));

  // Recompress with a fresh dictionary re-encodes every value of the label.
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("bio", cz_rule("A", "bio")))), "");
  // A copy of the shared pointer, which keeps the old dictionary alive. The new one therefore
  // cannot get the same address, and comparing the pointers tells them apart.
  const auto before = g.compression_rules().find("bio")->dictionary;
  ASSERT_TRUE(g.set_vertex_property(a[0], "bio", ElementProperty::string(cz_bio(99) + " changed")));
  EXPECT_TRUE(g.recompress("bio"));
  const auto after = g.compression_rules().find("bio")->dictionary;
  EXPECT_NE(before, after);
  // All twenty values must have been encoded again, not just the changed one; a value still tied
  // to the old dictionary would show here.
  for (VertexHandle h : a) EXPECT_EQ(cz_prop(g, h, "bio").compressed_text().dictionary(), after);
  EXPECT_EQ(cz_prop(g, a[0], "bio").compressed_text().text().view(), cz_bio(99) + " changed");

  // Removing the definition makes the values plain, readable as before.
  ASSERT_TRUE(*g.remove_definition(DefinitionKind::Compression, "bio"));
  EXPECT_TRUE(cz_prop(g, a[5], "bio").is_string());
  EXPECT_EQ(cz_prop(g, a[5], "bio").str().view(), cz_bio(5));
  // The outer result carries an error, the inner value tells whether there was a definition: the
  // second removal succeeds with false.
  EXPECT_FALSE(*g.remove_definition(DefinitionKind::Compression, "bio"));
}

TEST(Maintenance, DictionarySampleAndShortSamples) {
  TraversalGraph g;
  // Each 2000-byte value gives 1024 bytes, which makes the 2048 below. Vertices are sampled in the
  // byte order of their ids and not in the order they were added, so the t of vertex 10 comes
  // first.
  g.add_vertex("9", {"P"}, cz_props({{"t", ElementProperty::string(std::string(2000, 'n'))}}));
  g.add_vertex("10", {"P"}, cz_props({{"t", ElementProperty::string(std::string(2000, 't'))}}));
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("t", cz_rule("P", "t")))), "");
  const auto& dict = g.compression_rules().find("t")->dictionary;
  ASSERT_TRUE(dict);
  ASSERT_EQ(dict->bytes.size(), 2048u);
  EXPECT_EQ(dict->bytes.front(), 't');  // "10" sorts before "9"

  TraversalGraph small;
  small.add_vertex("1", {"P"}, cz_props({{"t", ElementProperty::string("short")}}));
  // The five bytes of the value pass min_bytes = 4, yet the rule gets no dictionary from a sample
  // this small. The rule is stored all the same.
  ASSERT_EQ(cz_message(small.set_definition(Definition::compression("t", cz_rule("P", "t", 4)))), "");
  EXPECT_FALSE(small.compression_rules().find("t")->dictionary);
  EXPECT_EQ(small.compression_stats("t")->dictionary_bytes, 0u);
}

TEST(Memory, SharedDictionaryCountsOnce) {
  TraversalGraph g;
  // Both properties hold the same texts, so the two rules sample equal bytes into separate
  // dictionaries of 4 times 432 = 1728 bytes.
  for (int i = 0; i < 4; ++i)
    g.add_vertex(std::to_string(i), {"A", "B"},
                 cz_props({{"x", ElementProperty::string(cz_bio(i))}, {"y", ElementProperty::string(cz_bio(i))}}));
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("rx", cz_rule("A", "x")))), "");
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("ry", cz_rule("B", "y")))), "");
  const auto dx = g.compression_rules().find("rx")->dictionary;
  const auto dy = g.compression_rules().find("ry")->dictionary;
  ASSERT_TRUE(dx && dy);
  EXPECT_EQ(mg::memory::compute(g).compression_dictionary_bytes, dx->bytes.size() + dy->bytes.size());
  // Now both rules point to one object, and the expected total drops from 3456 to 1728 bytes.
  // Dictionaries count by identity: equal bytes in two objects count twice, one shared object
  // once.
  g.compression_rules_mut().find("ry")->dictionary = dx;
  EXPECT_EQ(mg::memory::compute(g).compression_dictionary_bytes, dx->bytes.size());
}

TEST(Maintenance, LoadPassCompressesLoadedValues) {
  TraversalGraph g;
  // The load functions leave the value plain even though a rule already covers it. finish_load
  // compresses in a pass of its own, so it has to come after the load calls.
  g.load_definition(Definition::compression("bio", cz_rule("A", "bio")));
  auto h = g.load_vertex("1", {"A"}, cz_props({{"bio", ElementProperty::string(cz_bio(1))}}));
  ASSERT_TRUE(h);
  EXPECT_TRUE(cz_prop(g, *h, "bio").is_string());
  g.finish_load();
  EXPECT_TRUE(cz_prop(g, *h, "bio").is_compressed());
}

TEST(Maintenance, UnreadableCompressedTextIsKept) {
  // Damaged stored bytes are never turned into an empty text by re-encoding or making plain.
  TraversalGraph g;
  // These bytes do not decode, which the last check of the test confirms.
  auto damaged = marrowvine::value::CompressedText::from_parts({0xff, 0xff, 0xff}, nullptr, 300);
  auto h = g.load_vertex("1", {"A"}, cz_props({{"bio", ElementProperty::compressed(damaged)}}));
  ASSERT_TRUE(h);
  g.finish_load();
  ASSERT_EQ(cz_message(g.set_definition(Definition::compression("bio", cz_rule("A", "bio")))), "");
  // With a rule the value cannot be encoded again, and without one it cannot be made plain, since
  // both need the text. Either way it stays compressed as it was loaded, so the stored bytes are
  // not replaced.
  EXPECT_TRUE(cz_prop(g, *h, "bio").is_compressed());
  ASSERT_TRUE(*g.remove_definition(DefinitionKind::Compression, "bio"));
  EXPECT_TRUE(cz_prop(g, *h, "bio").is_compressed());
  EXPECT_FALSE(cz_prop(g, *h, "bio").compressed_text().try_text());
}
