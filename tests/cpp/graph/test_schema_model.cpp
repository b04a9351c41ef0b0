// The schema document reader (refusals with pointer, reason and hint), the
// writer round trip, write-time validation per mode with coercion, and the
// all-or-nothing installing of a schema over existing data.
#include <gtest/gtest.h>

#include "graph/schema/operations.hpp"
#include "graph/storage.hpp"
#include "graph/traversal_graph.hpp"
#include "value/property_map.hpp"

namespace {

namespace smg = marrowvine::graph;
using smg::schema::GraphSchema;
using smg::schema::SchemaMode;
using marrowvine::error::SchemaError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// Short wrappers that let the schema documents below be written as nested literals, close to the
// shape of the JSON they stand for.
ElementProperty sm_m(PropertyMap m) { return ElementProperty::property_map(std::move(m)); }
ElementProperty sm_s(std::string_view s) { return ElementProperty::string(s); }
ElementProperty sm_i(std::int64_t v) { return ElementProperty::integer(v); }
ElementProperty sm_a(std::vector<ElementProperty> v) { return ElementProperty::array(std::move(v)); }
// For a schema error this returns the debug text, which contains the name of the error kind, such
// as "TypeMismatch"; the tests search for that name. Other errors fall back to their plain
// message, so a failed search still prints something useful.
std::string sm_debug(const marrowvine::error::GraphError& e) {
  if (const auto* s = e.as<marrowvine::error::GraphError::Schema>()) return s->error.debug();
  return e.message();
}
ElementProperty sm_obj() { return sm_m({{"type", sm_s("object")}}); }

// person: name (string, required), age (integer >= 0), score (number); knows person -> person.
ElementProperty sm_person_doc(std::string_view mode) {
  // The mode is the only part that varies, so the same declarations can be tried under "closed",
  // "open" and "none". Besides the rules above, a name must start with a capital letter, so "Ann"
  // passes and "ann" fails, and each tag must be a string.
  return sm_m({{"mode", sm_s(mode)},
               {"vertices",
                sm_m({{"person",
                       sm_m({{"schema",
                              sm_m({{"type", sm_s("object")},
                                    {"properties", sm_m({{"name", sm_m({{"type", sm_s("string")}, {"pattern", sm_s("^[A-Z]")}})},
                                                         {"age", sm_m({{"type", sm_s("integer")}, {"minimum", sm_i(0)}})},
                                                         {"score", sm_m({{"type", sm_s("number")}})},
                                                         {"tags", sm_m({{"type", sm_s("array")},
                                                                        {"items", sm_m({{"type", sm_s("string")}})}})}})},
                                    {"required", sm_a({sm_s("name")})}})}})}})},
               {"edges", sm_m({{"knows", sm_m({{"connections", sm_a({sm_m({{"from", sm_s("person")}, {"to", sm_s("person")}})})}})}})}});
}

}  // namespace

TEST(SchemaReader, RefusalsCarryPointerReasonAndHint) {
  struct Case {
    const char* name;
    ElementProperty doc;
    // The path is a JSON Pointer to the offending node, with "/" standing for the document itself.
    // Inside a label, "/" is written as "~1" and "~" as "~0", so "a/b~" becomes "a~1b~0". An empty
    // label leaves the path ending in a slash.
    const char* path;
    // An empty reason here means that the text is not compared, unlike an empty hint, which must
    // really be empty.
    const char* reason;
    const char* hint_start;  // "" for an empty hint
  };
  // Keys and modes are case-sensitive, so "Mode" and "Open" are refused. The "connection third
  // key" case has two faults, an unknown "x" and no "to", and the unknown key is the one reported.
  // The last case shows that a definition is checked even when no $ref points to it.
  const std::vector<Case> cases{
      {"not an object", sm_a({}), "/", "a schema must be an object, found an array", ""},
      {"mode in capitals", sm_m({{"mode", sm_s("Open")}}), "/mode", "unknown mode 'Open'", "The mode is one of"},
      {"envelope key in capitals", sm_m({{"Mode", sm_s("open")}}), "/Mode", "unknown key 'Mode'", "The envelope keys"},
      {"version key", sm_m({{"version", sm_i(2)}}), "/version", "unknown key 'version'", "There is no schema version"},
      {"description key", sm_m({{"description", sm_s("x")}}), "/description", "unknown key 'description'", "Put free text"},
      {"foreign $schema", sm_m({{"$schema", sm_s("x")}}), "/$schema", "unsupported schema format 'x'", "This engine reads"},
      {"meta array", sm_m({{"meta", sm_a({})}}), "/meta", "meta must be an object, found an array", ""},
      {"vertices array", sm_m({{"vertices", sm_a({})}}), "/vertices", "vertices must be an object, found an array", ""},
      {"empty label", sm_m({{"vertices", sm_m({{"", sm_m({})}})}}), "/vertices/", "a label must not be empty", ""},
      {"properties beside schema", sm_m({{"vertices", sm_m({{"a/b~", sm_m({{"properties", sm_m({})}})}})}}),
       "/vertices/a~1b~0/properties", "unknown key 'properties'", "A label's properties are a JSON Schema"},
      {"connections object", sm_m({{"edges", sm_m({{"e", sm_m({{"connections", sm_m({})}})}})}}),
       "/edges/e/connections", "connections must be an array, found an object", "Write \"connections\""},
      {"connection without to", sm_m({{"edges", sm_m({{"e", sm_m({{"connections", sm_a({sm_m({{"from", sm_s("*")}})})}})}})}}),
       "/edges/e/connections/0", "a connection needs a non-empty \"from\" and \"to\"", "Use \"*\""},
      {"connection third key",
       sm_m({{"edges", sm_m({{"e", sm_m({{"connections", sm_a({sm_m({{"from", sm_s("*")}, {"x", sm_s("*")}})})}})}})}}),
       "/edges/e/connections/0/x", "unknown key 'x' in a connection", "A connection has exactly"},
      {"connection from number", sm_m({{"edges", sm_m({{"e", sm_m({{"connections", sm_a({sm_m({{"from", sm_i(1)}})})}})}})}}),
       "/edges/e/connections/0/from", "from must be a string, found a number", ""},
      {"label schema without type", sm_m({{"vertices", sm_m({{"p", sm_m({{"schema", sm_m({})}})}})}}), "/vertices/p/schema",
       "a label's schema must be an object node", "Write {\"type\": \"object\""},
      {"label schema nullable",
       sm_m({{"vertices", sm_m({{"p", sm_m({{"schema", sm_m({{"type", sm_a({sm_s("object"), sm_s("null")})}})}})}})}}),
       "/vertices/p/schema", "a label's schema must be an object node", "Write"},
      {"negative length",
       sm_m({{"vertices",
              sm_m({{"p", sm_m({{"schema", sm_m({{"type", sm_s("object")},
                                                 {"properties", sm_m({{"n", sm_m({{"minLength", sm_i(-1)}})}})}})}})}})}}),
       "/vertices/p/schema/properties/n/minLength", "minLength must be a non-negative integer, found -1", ""},
      {"look-around pattern",
       sm_m({{"vertices",
              sm_m({{"p", sm_m({{"schema", sm_m({{"type", sm_s("object")},
                                                 {"properties", sm_m({{"n", sm_m({{"pattern", sm_s("(?=a)")}})}})}})}})}})}}),
       "/vertices/p/schema/properties/n/pattern", "", "A schema `pattern` is a regular expression"},
      {"unused invalid definition",
       sm_m({{"vertices",
              sm_m({{"p", sm_m({{"schema", sm_m({{"type", sm_s("object")},
                                                 {"$defs", sm_m({{"D", sm_m({{"type", sm_s("bogus")}})}})}})}})}})}}),
       "/vertices/p/schema/$defs/D/type", "unknown type 'bogus'", "The types are"},
  };
  for (const Case& c : cases) {
    auto r = GraphSchema::from_property(c.doc);
    ASSERT_FALSE(r) << c.name;
    // as() gives a null pointer when the error is of another kind, so the assertion must come
    // before the fields are read.
    const auto* inv = r.error().as<SchemaError::InvalidSchema>();
    ASSERT_NE(inv, nullptr) << c.name;
    EXPECT_EQ(inv->path, c.path) << c.name;
    if (*c.reason) {
      EXPECT_EQ(inv->reason, c.reason) << c.name;
    }
    if (*c.hint_start) {
      // Only the start of the hint is compared, so the rest of its wording can change without
      // touching the table.
      EXPECT_TRUE(inv->hint.starts_with(c.hint_start)) << c.name << ": " << inv->hint;
    } else {
      EXPECT_EQ(inv->hint, "") << c.name;
    }
  }
}

TEST(SchemaReader, AcceptsAndWritesBackTheSameSchema) {
  // The documents cover an empty one, a full one, a label without a schema, a repeated connection,
  // and a label schema that is only a $ref. The last has no type of its own and is still accepted,
  // because the reference leads to an object node.
  const std::vector<ElementProperty> docs{
      sm_m({}),
      sm_person_doc("closed"),
      sm_m({{"vertices", sm_m({{"person", sm_m({})}})}}),
      sm_m({{"edges", sm_m({{"e", sm_m({{"connections", sm_a({sm_m({{"from", sm_s("*")}, {"to", sm_s("*")}}),
                                                              sm_m({{"from", sm_s("*")}, {"to", sm_s("*")}})})}})}})}}),
      sm_m({{"vertices",
             sm_m({{"p", sm_m({{"schema", sm_m({{"$ref", sm_s("#/$defs/P")}, {"$defs", sm_m({{"P", sm_obj()}})}})}})}})}}),
  };
  for (const auto& d : docs) {
    auto s = GraphSchema::from_property(d);
    // The streamed part runs only when the assertion fails, so error() is not called on a result
    // that holds a schema.
    ASSERT_TRUE(s) << d.debug() << ": " << s.error().message();
    // The round trip compares the two parsed schemas and not the documents, so the writer may lay
    // out its output differently from the input as long as it reads back equal.
    auto again = GraphSchema::from_property(s->to_value());
    ASSERT_TRUE(again) << s->to_value().debug();
    EXPECT_EQ(*again, *s) << d.debug();
  }
  auto empty = GraphSchema::from_property(sm_m({}));
  // A document with no keys is valid and gives the default schema.
  EXPECT_TRUE(empty->is_default());
  auto dup = GraphSchema::from_property(sm_m({{"edges", sm_m({{"e", sm_m({{"connections", sm_a({sm_m({{"from", sm_s("*")}, {"to", sm_s("*")}}),
                                                                                        sm_m({{"from", sm_s("*")}, {"to", sm_s("*")}})})}})}})}}));
  // Repeated connections are kept as written, not merged, so both copies of the "*" to "*" pair
  // are counted.
  EXPECT_EQ(dup->edge("e")->connections.size(), 2u);
}

TEST(SchemaValidation, WritesPerModeAndValueKind) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> labels;
    PropertyMap props;
    // Otherwise the name of the error kind, looked for as a substring of the debug text.
    const char* refusal;  // nullptr: accepted
  };
  const double big = 9007199254740992.0;  // 2^53
  // "closed" refuses undeclared labels and keys, and treats a vertex without labels as an unknown
  // label. "open" lets undeclared names through but still checks the declared ones. "none" accepts
  // even a number as a name. For the last case, 2^53 + 1 has no exact double and would round to
  // 2^53, so the write is refused instead of storing a changed number.
  const std::vector<Case> cases{
      {"declared and valid", "closed", {"person"}, PropertyMap{{"name", sm_s("Ann")}, {"age", sm_i(3)}}, nullptr},
      {"missing required", "closed", {"person"}, PropertyMap{{"age", sm_i(3)}}, "MissingRequiredProperty"},
      {"wrong type", "closed", {"person"}, PropertyMap{{"name", sm_i(3)}}, "TypeMismatch"},
      {"below minimum", "closed", {"person"}, PropertyMap{{"name", sm_s("Ann")}, {"age", sm_i(-1)}}, "ConstraintViolation"},
      {"pattern miss", "closed", {"person"}, PropertyMap{{"name", sm_s("ann")}}, "ConstraintViolation"},
      {"array item type", "closed", {"person"}, PropertyMap{{"name", sm_s("Ann")}, {"tags", sm_a({sm_i(1)})}}, "TypeMismatch"},
      {"undeclared key closed", "closed", {"person"}, PropertyMap{{"name", sm_s("Ann")}, {"x", sm_i(1)}}, "UndeclaredProperty"},
      {"undeclared key open", "open", {"person"}, PropertyMap{{"name", sm_s("Ann")}, {"x", sm_i(1)}}, nullptr},
      {"undeclared label closed", "closed", {"robot"}, PropertyMap{}, "UnknownVertexLabel"},
      {"unlabeled closed", "closed", {}, PropertyMap{}, "UnknownVertexLabel"},
      {"undeclared label open", "open", {"robot"}, PropertyMap{{"any", sm_i(1)}}, nullptr},
      {"declared label open still checked", "open", {"person"}, PropertyMap{{"name", sm_i(1)}}, "TypeMismatch"},
      {"mode none checks nothing", "none", {"person"}, PropertyMap{{"name", sm_i(1)}}, nullptr},
      {"int to float at 2^53", "closed", {"person"}, PropertyMap{{"name", sm_s("A")}, {"score", sm_i(std::int64_t{1} << 53)}}, nullptr},
      {"int to float beyond 2^53", "closed", {"person"},
       PropertyMap{{"name", sm_s("A")}, {"score", sm_i((std::int64_t{1} << 53) + 1)}}, "CoercionFailed"},
  };
  for (const Case& c : cases) {
    // The mode is part of the document, so each case parses a schema of its own.
    auto schema = GraphSchema::from_property(sm_person_doc(c.mode));
    ASSERT_TRUE(schema);
    // validate_vertex may rewrite the properties it is given, so it works on a copy and the table
    // stays constant.
    PropertyMap props = c.props;
    auto r = smg::schema::SchemaValidator::validate_vertex(*schema, c.labels, props);
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
      // An accepted case has no error to look at, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(sm_debug(r.error()).find(c.refusal), std::string::npos) << c.name << ": " << sm_debug(r.error());
  }
  // The coerced value is stored as a float.
  auto schema = GraphSchema::from_property(sm_person_doc("closed"));
  PropertyMap props{{"name", sm_s("A")}, {"score", sm_i(std::int64_t{1} << 53)}};
  ASSERT_TRUE(smg::schema::SchemaValidator::validate_vertex(*schema, {"person"}, props));
  // The integer passed in has been replaced in the caller's own map. 2^53 is exactly representable
  // as a double, so the conversion loses nothing.
  EXPECT_EQ(*props.get("score"), ElementProperty::floating(big));
}

TEST(SchemaValidation, EdgeTopologyAndLabels) {
  auto schema = GraphSchema::from_property(sm_person_doc("closed"));
  ASSERT_TRUE(schema);
  using V = smg::schema::SchemaValidator;
  // The edge label is passed by pointer, so the labels need named strings whose address can be
  // taken.
  const std::string knows = "knows";
  const std::string likes = "likes";
  PropertyMap none;
  // "knows" declares only its connections and no property schema, so an empty property map is
  // enough.
  EXPECT_TRUE(V::validate_edge(*schema, &knows, {"person"}, {"person"}, none));
  // The label is declared and the source fits, but no connection of "knows" leads to "robot". The
  // error is about the topology, although "robot" is not a declared vertex label either.
  auto wrong = V::validate_edge(*schema, &knows, {"person"}, {"robot"}, none);
  ASSERT_FALSE(wrong);
  EXPECT_NE(sm_debug(wrong.error()).find("InvalidEdgeTopology"), std::string::npos);
  // Here both endpoints are valid, so the undeclared label is the only ground for refusal in
  // closed mode.
  auto undeclared = V::validate_edge(*schema, &likes, {"person"}, {"person"}, none);
  ASSERT_FALSE(undeclared);
  EXPECT_NE(sm_debug(undeclared.error()).find("UnknownEdgeLabel"), std::string::npos);
}

TEST(SchemaInstall, RefusedOverViolatingDataAndWritesAllOrNothing) {
  smg::TraversalGraph g;
  // No schema is installed yet, so a person without a name can be added. This vertex is what the
  // first install has to trip over.
  auto v = g.add_vertex(std::string_view("1"), {"person"}, PropertyMap{{"age", sm_i(3)}});
  ASSERT_TRUE(v);
  auto schema = GraphSchema::from_property(sm_person_doc("closed"));
  ASSERT_TRUE(schema);
  // The vertex lacks the required name: the schema is not installed.
  auto refused = smg::schema_ops::set_in_unit(g, *schema);
  ASSERT_FALSE(refused);
  // The message must contain the label, so the user can tell which kind of vertex stands in the
  // way.
  EXPECT_NE(refused.error().message().find("person"), std::string::npos) << refused.error().message();
  EXPECT_FALSE(g.get_schema());

  // The missing name was the only violation, since the age of 3 meets the minimum of 0. Once it is
  // set, the same schema installs.
  ASSERT_TRUE(g.set_vertex_property(*v, "name", sm_s("Ann")));
  ASSERT_TRUE(smg::schema_ops::set_in_unit(g, *schema));
  ASSERT_TRUE(g.get_schema());
  EXPECT_EQ(*g.get_schema(), *schema);

  // A refused write leaves the graph as it was.
  const std::uint64_t before = g.vertex_count();
  // With the schema in place, the graph's own write calls validate without being asked. The first
  // vertex fails on its undeclared label, the second on a name that is a number, and neither may
  // raise the count.
  EXPECT_FALSE(g.add_vertex(std::string_view("2"), {"robot"}, PropertyMap{}));
  EXPECT_FALSE(g.add_vertex(std::string_view("3"), {"person"}, PropertyMap{{"name", sm_i(1)}}));
  EXPECT_EQ(g.vertex_count(), before);
  EXPECT_FALSE(g.set_vertex_property(*v, "age", sm_s("old")));
  // The old value must survive the refused write: age is still the integer 3, not "old" and not
  // absent.
  EXPECT_EQ(*g.vertex_properties_at(v->index).get("age"), sm_i(3));
  // Removing a property is checked as well as setting one. Without its required name the vertex
  // would break the schema, so the drop is refused and the name stays.
  EXPECT_FALSE(g.drop_vertex_property(*v, "name"));
  EXPECT_TRUE(g.vertex_properties_at(v->index).contains("name"));
}
