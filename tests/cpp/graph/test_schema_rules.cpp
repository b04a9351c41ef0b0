// The schema parser's refusals, nested checks and coercion, inference, diff
// verdicts, merge patches and the violation report.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "graph/schema/nested.hpp"
#include "graph/schema/operations.hpp"
#include "graph/traversal_graph.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"
#include "value/value_type.hpp"
#include "value/property_map.hpp"
#include "value/uuid.hpp"

namespace {

namespace rg = marrowvine::graph;
using rg::schema::GraphSchema;
using rg::schema::PropertySchema;
using rg::schema::SchemaMode;
using marrowvine::error::SchemaError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// Checks with EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that
// returns void. A failed parse is reported with the JSON and the parser's message, and the caller
// then goes on with an empty schema. That schema has no label "p", so rs_node must not be called
// on it.
GraphSchema rs_parse(std::string_view json) {
  auto s = GraphSchema::from_json(json);
  EXPECT_TRUE(s) << json << ": " << (s ? "" : s.error().message());
  return s ? std::move(*s) : GraphSchema{};
}

// A label schema document for one vertex label "p" whose property "x" is `node`.
std::string rs_doc(std::string_view node, std::string_view mode = "closed") {
  // The node text is pasted in as it stands, so it can be an object, a bare literal such as true,
  // or an object with a repeated key. The nesting fixes the pointer that errors in the node are
  // reported under: /vertices/p/schema/properties/x. The mode is written out and is closed unless
  // the caller asks for another.
  return "{\"mode\":\"" + std::string(mode) +
         "\",\"vertices\":{\"p\":{\"schema\":{\"type\":\"object\",\"properties\":{\"x\":" + std::string(node) + "}}}}}";
}

// Dereferences without a check, so the schema must declare label "p" with a property "x", as
// documents from rs_doc do. The result refers into the schema: keep the schema in a named variable
// while the reference is used, or copy the node within the same expression.
const PropertySchema& rs_node(const GraphSchema& s) { return *s.vertex("p")->schema.property("x"); }

}  // namespace

// Each row feeds one document to the parser and checks where it was refused, why, and what advice
// came with it. The path is a JSON pointer to the offending place. A misplaced keyword such as
// minimum on a string is reported at the node, while a bad keyword value is reported at the
// keyword itself.
TEST(SchemaParser, RefusalTable) {
  struct Case {
    std::string json;
    const char* path;
    // Compared in full when given. An empty string means the row leaves the reason unchecked, as
    // the two rejected patterns do; they are pinned by path and hint alone.
    const char* reason;
    const char* hint_start;  // "" for an empty hint
  };
  // The rows keep const char* paths that point into this string, so it has to be declared before
  // the table, outlive it and stay unmodified.
  const std::string X = "/vertices/p/schema/properties/x";
  const std::vector<Case> cases{
      {"{} x", "/", "not valid JSON: unexpected text after the JSON value at byte 3", ""},
      {"[]", "/", "a schema must be an object, found an array", ""},
      {"{\"mode\":\"open\",\"mode\":\"open\"}", "/", "duplicate key 'mode'", "Each key may appear once"},
      {rs_doc("true"), X.c_str(), "a boolean schema (true/false) is not supported", "Write {} for \"anything\"."},
      {rs_doc("5"), X.c_str(), "a schema node must be an object, found a number", ""},
      {rs_doc("{\"type\":\"string\",\"minimum\":0}"), X.c_str(),
       "minimum applies to integer/number values, but the type is \"string\"", "Remove the keyword"},
      {rs_doc("{\"type\":[\"boolean\",\"null\"],\"maxLength\":3}"), X.c_str(),
       "maxLength applies to string values, but the type is [\"boolean\", \"null\"]", "Remove the keyword"},
      {rs_doc("{\"format\":\"uuid\"}"), "/vertices/p/schema/properties/x/format",
       "format needs \"type\": \"string\" on the same node", "Write {\"type\": \"string\", \"format\": \"uuid\"}."},
      {rs_doc("{\"type\":\"string\",\"format\":\"date-time\"}"), "/vertices/p/schema/properties/x/format",
       "unsupported format 'date-time'", "Only \"format\": \"uuid\""},
      {rs_doc("{\"type\":[]}"), "/vertices/p/schema/properties/x/type",
       "type must be a type name or a non-empty array of them, found an array", ""},
      {rs_doc("{\"type\":[\"string\",\"string\"]}"), "/vertices/p/schema/properties/x/type",
       "type 'string' is listed twice", ""},
      {rs_doc("{\"type\":\"long\"}"), "/vertices/p/schema/properties/x/type", "unknown type 'long'",
       "int64 is written \"integer\" in a schema."},
      {rs_doc("{\"type\":[\"string\",1]}"), "/vertices/p/schema/properties/x/type/1",
       "a type name must be a string, found a number", ""},
      {rs_doc("{\"required\":[\"a\",\"a\"]}"), "/vertices/p/schema/properties/x/required", "'a' is listed twice", ""},
      {rs_doc("{\"type\":\"array\",\"items\":[{}]}"), "/vertices/p/schema/properties/x/items",
       "items must be one schema (tuples are not supported)", "Write \"items\""},
      {rs_doc("{\"type\":\"array\",\"items\":true}"), "/vertices/p/schema/properties/x/items",
       "a boolean schema (true/false) is not supported", "Write {}"},
      {rs_doc("{\"type\":\"object\",\"additionalProperties\":{}}"),
       "/vertices/p/schema/properties/x/additionalProperties",
       "additionalProperties with a schema (a map of T) is not supported", "Use \"additionalProperties\": true"},
      {rs_doc("{\"additionalProperties\":\"yes\"}"), "/vertices/p/schema/properties/x/additionalProperties",
       "additionalProperties must be true or false, found a string", ""},
      {rs_doc("{\"enum\":[]}"), "/vertices/p/schema/properties/x/enum", "enum must not be empty", ""},
      {rs_doc("{\"anyOf\":[]}"), "/vertices/p/schema/properties/x/anyOf", "anyOf must not be empty", ""},
      {rs_doc("{\"nullable\":true}"), "/vertices/p/schema/properties/x/nullable", "unsupported keyword 'nullable'",
       "nullable is not JSON Schema;"},
      {rs_doc("{\"Type\":\"string\"}"), "/vertices/p/schema/properties/x/Type", "unknown keyword 'Type'",
       "The supported keywords are: type, format,"},
      {rs_doc("{\"$defs\":{}}"), "/vertices/p/schema/properties/x/$defs",
       "$defs is only allowed at the root of a label's schema", "Move the definitions"},
      {rs_doc("{\"$ref\":\"#/definitions/A\"}"), "/vertices/p/schema/properties/x/$ref",
       "unsupported reference '#/definitions/A'", "Only local references"},
      {rs_doc("{\"$ref\":\"#/$defs/Nope\"}"), "/vertices/p/schema/properties/x/$ref", "'#/$defs/Nope' is not defined",
       "Define it under"},
      {rs_doc("{\"type\":\"string\",\"pattern\":\"(\"}"), "/vertices/p/schema/properties/x/pattern", "",
       "A schema `pattern`"},
      {rs_doc("{\"type\":\"string\",\"pattern\":\"(?=a)\"}"), "/vertices/p/schema/properties/x/pattern", "",
       "A schema `pattern`"},
      {"{\"vertices\":{\"p\":{\"schema\":{\"type\":\"object\",\"$defs\":{\"A\":{\"$ref\":\"#/$defs/B\"},"
       "\"B\":{\"$ref\":\"#/$defs/A\"}}}}}}",
       "/vertices/p/schema/$defs/B/$ref", "'#/$defs/A' refers to itself (a cycle through A -> B)",
       "Recursive schemas are not supported"},
      {"{\"vertices\":{\"p\":{\"schema\":{\"type\":\"object\",\"properties\":{\"x\":{\"$ref\":\"#/$defs/A\","
       "\"type\":\"string\"}},\"$defs\":{\"A\":{}}}}}}",
       "/vertices/p/schema/properties/x/type", "'type' next to $ref is not supported", "Only annotations"},
      {rs_doc("{\"definitions\":{}}"), "/vertices/p/schema/properties/x/definitions",
       "unsupported keyword 'definitions'", "definitions is spelled $defs in JSON Schema 2020-12."},
      {rs_doc("{\"$recursiveRef\":\"#\"}"), "/vertices/p/schema/properties/x/$recursiveRef",
       "unsupported keyword '$recursiveRef'", "only local references \"$ref\": \"#/$defs/Name\" are supported."},
      {rs_doc("{\"type\":\"integer\",\"minimum\":1,\"minimum\":2}"), X.c_str(), "duplicate key 'minimum'",
       "Each key may appear once"},
      // The first problem in document order ends the read, wherever a later object repeats a key.
      {"{\"mode\":\"Open\",\"vertices\":{\"a\":{},\"a\":{}}}", "/mode", "unknown mode 'Open'", "The mode is one of"},
      {"{\"vertices\":{\"a\":{},\"a\":{}},\"mode\":\"Open\"}", "/vertices", "duplicate key 'a'",
       "Each key may appear once"},
  };
  for (const Case& c : cases) {
    auto r = GraphSchema::from_json(c.json);
    // A parse that succeeds has no error to read, so the test ends here at the first row that is
    // wrongly accepted. Later rows are then not tried.
    ASSERT_FALSE(r) << c.json;
    const auto* inv = r.error().as<SchemaError::InvalidSchema>();
    ASSERT_NE(inv, nullptr) << c.json;
    EXPECT_EQ(inv->path, c.path) << c.json;
    if (*c.reason) {
      EXPECT_EQ(inv->reason, c.reason) << c.json;
    }
    // Unlike the reason, an empty expected hint is a real check: the parser must give no hint at
    // all. A non-empty one is matched as a prefix, so the rest of the advice can be reworded
    // without touching the table.
    if (*c.hint_start) {
      EXPECT_TRUE(inv->hint.starts_with(c.hint_start)) << c.json << ": " << inv->hint;
    } else {
      EXPECT_EQ(inv->hint, "") << c.json;
    }
  }
}

// Covers the two limits that bound the work a schema can cause, nesting depth and total node
// count, and then how a reference merges annotations.
TEST(SchemaParser, DepthNodeCapsAndReferences) {
  // 129 levels of nested properties: the node at depth 129 is refused at its own pointer.
  // (JSON text that deep is refused by the reader's own nesting limit first, so the document is a value.)
  std::string node = "{}";
  // Builds from the inside out: after one pass the text is an object whose property "a" is {}, and
  // after 129 passes that {} lies 129 levels below the root node, one more than the 128 allowed.
  for (int i = 0; i < 129; ++i) node = "{\"type\":\"object\",\"properties\":{\"a\":" + node + "}}";
  // Each schema level costs two JSON levels, the node and its "properties" object. With the three
  // objects around the schema and the innermost {}, the text nests 3 + 2 * 129 + 1 = 262 deep, so
  // the reader is given a limit of 1000 to get the document as far as the schema parser.
  auto doc = marrowvine::value::read_json("{\"vertices\":{\"p\":{\"schema\":" + node + "}}}", 1000);
  ASSERT_TRUE(doc);
  auto deep = GraphSchema::from_physical(*doc);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().as<SchemaError::InvalidSchema>()->reason, "schemas nested deeper than 128 levels");
  // The whole pointer would repeat /properties/a 129 times, so just its tail is checked. It shows
  // that the refusal names a nested node and not the root.
  EXPECT_TRUE(deep.error().as<SchemaError::InvalidSchema>()->path.ends_with("/properties/a"));

  // Twenty definitions, each referring twice to the next, expand past the node cap.
  std::string defs;
  // D19 is a single node and every earlier definition is one node plus two copies of the next.
  // Inlining therefore gives D18 3 nodes, D17 7, and D0 2^20 - 1 = 1048575, far above the cap of
  // 100000, from a text of twenty short entries. There is no cycle, so the count is what stops it.
  for (int i = 0; i < 20; ++i) {
    if (i) defs += ",";
    defs += "\"D" + std::to_string(i) + "\":";
    defs += i == 19 ? "{}" : "{\"anyOf\":[{\"$ref\":\"#/$defs/D" + std::to_string(i + 1) + "\"},{\"$ref\":\"#/$defs/D" +
                                 std::to_string(i + 1) + "\"}]}";
  }
  auto wide = GraphSchema::from_json("{\"vertices\":{\"p\":{\"schema\":{\"type\":\"object\",\"$defs\":{" + defs + "}}}}}");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().as<SchemaError::InvalidSchema>()->reason,
            "more than 100000 schema nodes (after inlining $ref)");

  // A reference keeps the definition's annotations and adds its own; "~1" names a "/".
  GraphSchema s = rs_parse(
      "{\"vertices\":{\"p\":{\"schema\":{\"type\":\"object\",\"properties\":{\"x\":{\"$ref\":\"#/$defs/a~1b\","
      "\"title\":\"T\"}},\"$defs\":{\"a/b\":{\"type\":\"string\",\"description\":\"D\"}}}}}}");
  // The property is written as a reference, yet the node read back is the inlined definition: its
  // type is the definition's string, the title comes from the referring node and the description
  // from the definition.
  const PropertySchema& x = rs_node(s);
  ASSERT_TRUE(x.annotations);
  EXPECT_EQ(x.annotations->title, "T");
  EXPECT_EQ(x.annotations->description, "D");
  EXPECT_EQ(x.type_name(), "string");
}

// Reads a property node on its own, without a label document around it. Pointers in errors
// therefore start at the node, as in /pattern, and there is no $defs table, so a reference to a
// definition is reported as not defined.
TEST(SchemaParser, PropertyNodeFromValue) {
  // Goes through the untyped lift to get an ElementProperty, which is the form from_value takes.
  // The result is returned as it is, so callers test both accepted and refused nodes through the
  // same helper.
  auto node = [](std::string_view json) {
    auto v = marrowvine::value::read_json(json, 64);
    EXPECT_TRUE(v) << json;
    return PropertySchema::from_value(marrowvine::value::physical::lift_untyped(std::move(*v)));
  };
  auto uuid = node(R"({"type": "string", "format": "uuid"})");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->types, std::vector{rg::schema::JsonType::String});
  EXPECT_EQ(uuid->format, rg::schema::SchemaFormat::Uuid);
  // The root need not describe an object.
  auto integer = node(R"({"type": "integer"})");
  ASSERT_TRUE(integer);
  // The type name uses the value system's word, int64, while the schema text says integer.
  EXPECT_EQ(integer->type_name(), "int64");

  struct Refusal {
    const char* json;
    const char* path;
    const char* reason;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {R"({"$ref": "#/$defs/X"})", "/$ref", "'#/$defs/X' is not defined"},
           {R"({"$defs": {}})", "/$defs", "$defs is only allowed at the root of a label's schema"},
           {R"({"$id": "x"})", "/$id", "$id is only allowed at the root of a label's schema"},
           {R"({"type": "object", "properties": {"a": {"minLength": -1}}})", "/properties/a/minLength",
            "minLength must be a non-negative integer, found -1"},
           {R"(true)", "/", "a boolean schema (true/false) is not supported"},
           {R"([])", "/", "a schema node must be an object, found an array"},
       }) {
    auto r = node(c.json);
    // Reading the error needs a refusal, so a node that is accepted by mistake ends the test here
    // and names its JSON.
    ASSERT_FALSE(r) << c.json;
    const auto* inv = r.error().as<SchemaError::InvalidSchema>();
    ASSERT_NE(inv, nullptr) << c.json;
    EXPECT_EQ(inv->path, c.path) << c.json;
    EXPECT_EQ(inv->reason, c.reason) << c.json;
  }
  auto bad_pattern = node(R"({"type": "string", "pattern": "("})");
  ASSERT_FALSE(bad_pattern);
  EXPECT_EQ(bad_pattern.error().as<SchemaError::InvalidSchema>()->path, "/pattern");

  // A node read back from its own document form is the same node; values in it take their JSON form.
  auto rich = node(R"({"title": "T", "type": ["array", "null"], "minItems": 1,
      "items": {"anyOf": [{"type": "string", "pattern": "^a"}, {"type": "object", "properties": {"k": {}},
      "required": ["k"], "additionalProperties": false}]}, "default": [{"k": 1.0}]})");
  // The node mixes a type list, a bound, anyOf branches, a nested object and a default holding the
  // float 1.0, so the round trip below covers annotations and constraints as well as types.
  ASSERT_TRUE(rich);
  auto again = PropertySchema::from_value(rich->to_value());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *rich);
  auto held = PropertySchema::from_value(ElementProperty::property_map(PropertyMap(
      {{"const", ElementProperty::uuid(*marrowvine::value::uuid::parse_canonical("123e4567-e89b-12d3-a456-426614174000"))}})));
  ASSERT_TRUE(held);
  // The const was handed over as a typed uuid value, but JSON has no such type. The node keeps it
  // as a string, which is also what a reader of the written document would get.
  EXPECT_EQ(held->constraints->const_value, ElementProperty::string("123e4567-e89b-12d3-a456-426614174000"));
}

// Two naming schemes meet here, one for what a schema node admits and one for what a value holds.
// They differ most for arrays, where the node form is "array" and the empty value's form is
// "array<union<>>".
TEST(SchemaParser, NodeTypeNamesAgainstValueTypeNames) {
  // A node's type name says what the node admits: an array node without items admits any array.
  struct Case {
    const char* node;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"type": "array"})", "array"},
           {R"({"type": "array", "items": {"type": "number"}})", "array<float64>"},
           {R"({"type": "array", "items": {}})", "array<any>"},
           {R"({"type": ["array", "null"], "items": {"type": "array"}})", "union<array<array>|null>"},
           {R"({"anyOf": [{"type": "integer"}, {"type": "array"}]})", "union<int64|array>"},
           {R"({"type": "string", "format": "uuid"})", "uuid"},
           {R"({})", "any"},
       }) {
    // Held in a named variable because rs_node returns a reference into it.
    const GraphSchema s = rs_parse(rs_doc(c.node));
    EXPECT_EQ(rs_node(s).type_name(), c.name) << c.node;
  }
  // A value's type word names what it holds: the empty array holds no item type.
  EXPECT_EQ(marrowvine::value::types::value_type_name(ElementProperty::array({})), "array<union<>>");
  // The empty array still conforms to an array node without items, and the mismatch message names both words.
  const GraphSchema s = rs_parse(rs_doc(R"({"type": "array"})"));
  // The value's word array<union<>> is not the node's word array, and the write must pass all the
  // same. Conformance is therefore decided on the value's structure and not by comparing the two
  // names.
  PropertyMap ok({{"x", ElementProperty::array({})}});
  EXPECT_TRUE(rg::schema::SchemaValidator::validate_vertex(s, {"p"}, ok));
  PropertyMap bad({{"x", ElementProperty::integer(1)}});
  auto refused = rg::schema::SchemaValidator::validate_vertex(s, {"p"}, bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("array"), std::string::npos) << refused.error().message();
}

// Covers the questions other code can put to a parsed schema: which node declares a property for a
// set of labels, which kinds a node admits, and whether null is among them. It ends with the
// schema's JSON form.
TEST(SchemaModel, DeclaredPropertyKindsAndAdmittedKinds) {
  using rg::schema::DeclaredKind;
  using rg::schema::ElementKind;
  using rg::schema::JsonType;
  const GraphSchema s = rs_parse(R"({"vertices": {
      "A": {"schema": {"type": "object", "properties": {"age": {"type": "integer"},
            "home": {"type": "object", "properties": {"zip": {"type": "string"}}}}}},
      "B": {"schema": {"type": "object", "properties": {"age": {"type": "string"}}}}},
    "edges": {"E": {"schema": {"type": "object", "properties": {"w": {"type": "number"}}}}}})");
  // Turns the lookup into a word that is easy to compare, with "none" for the null pointer
  // returned when no label declares the key.
  auto declared = [&](ElementKind k, std::vector<std::string> labels, std::string_view key) {
    const PropertySchema* p = s.declared_property(k, labels, key);
    return p ? p->type_name() : std::string("none");
  };
  // Both labels declare age, with different types, and the order of the label list decides: A
  // before B gives int64, B before A gives string. A label the schema does not know, such as X, is
  // passed over and the next one is tried.
  EXPECT_EQ(declared(ElementKind::Vertex, {"A", "B"}, "age"), "int64");
  EXPECT_EQ(declared(ElementKind::Vertex, {"B", "A"}, "age"), "string");
  EXPECT_EQ(declared(ElementKind::Vertex, {"X", "B"}, "age"), "string");
  EXPECT_EQ(declared(ElementKind::Vertex, {}, "age"), "none");
  // zip is declared inside home. The lookup covers a label's own properties and does not search
  // nested objects.
  EXPECT_EQ(declared(ElementKind::Vertex, {"A"}, "zip"), "none");
  // Vertex and edge labels are separate name spaces, so the edge label E is not found when asked
  // for as a vertex, and A is not found as an edge.
  EXPECT_EQ(declared(ElementKind::Vertex, {"E"}, "w"), "none");
  EXPECT_EQ(declared(ElementKind::Edge, {"E"}, "w"), "float64");
  EXPECT_EQ(declared(ElementKind::Edge, {"A"}, "age"), "none");

  // The schema is a temporary that dies at the end of the expression. Returning PropertySchema by
  // value copies the node out in time; returning the reference would leave it dangling.
  auto node = [](std::string_view json) -> PropertySchema { return rs_node(rs_parse(rs_doc(json))); };
  using Kinds = std::optional<std::vector<DeclaredKind>>;
  // The format travels with the string kind alone, so null is listed without one. The kinds come
  // in the order of the type list.
  EXPECT_EQ(node(R"({"type": ["string", "null"], "format": "uuid"})").declared_kinds(),
            (Kinds{{{JsonType::String, rg::schema::SchemaFormat::Uuid}, {JsonType::Null, std::nullopt}}}));
  EXPECT_EQ(node(R"({"anyOf": [{"type": "integer"}, {"type": "string"}]})").declared_kinds(),
            (Kinds{{{JsonType::Integer, std::nullopt}, {JsonType::String, std::nullopt}}}));
  // An empty optional stands for "no restriction". One open branch {} in an anyOf is enough to
  // lose the restriction, because that branch takes anything, whatever the integer branch says.
  EXPECT_EQ(node(R"({"anyOf": [{"type": "integer"}, {}]})").declared_kinds(), Kinds{});
  EXPECT_EQ(node("{}").declared_kinds(), Kinds{});

  struct Nullable {
    const char* node;
    bool admits;
  };
  // The row with type string next to an anyOf of null is the subtle one: both keywords must hold
  // at once, so null passes the anyOf but fails the type and is not admitted. In the row before it
  // there is no type, and one null branch is enough.
  for (const Nullable& c : std::vector<Nullable>{{"{}", true},
                                                 {R"({"type": ["string", "null"]})", true},
                                                 {R"({"type": "string"})", false},
                                                 {R"({"anyOf": [{"type": "null"}, {"type": "string"}]})", true},
                                                 {R"({"type": "string", "anyOf": [{"type": "null"}]})", false},
                                                 {R"({"type": "integer"})", false}})
    EXPECT_EQ(node(c.node).admits_kind(JsonType::Null), c.admits) << c.node;
  // Admitting integers is not admitting numbers: a value like 1.5 is a number that this node
  // refuses.
  EXPECT_FALSE(node(R"({"type": "integer"})").admits_kind(JsonType::Number));

  const PropertySchema list = PropertySchema::array(PropertySchema::of(JsonType::String));
  EXPECT_EQ(list.types, std::vector{JsonType::Array});
  EXPECT_EQ(list.items->types, std::vector{JsonType::String});
  EXPECT_EQ(rg::schema::json_type_from_name("integer"), JsonType::Integer);
  EXPECT_EQ(rg::schema::json_type_from_name("Integer"), std::nullopt);
  // The display word int64 is not accepted back as a schema type name, and the match is
  // case-sensitive. Output of type_name() must not be fed to this function.
  EXPECT_EQ(rg::schema::json_type_from_name("int64"), std::nullopt);

  // The compact document reads back as the same schema; a float with no JSON form is refused.
  auto text = s.to_json();
  ASSERT_TRUE(text);
  // The input named no mode, and the output states "none", the default. The prefix also fixes the
  // key order: $schema first, then mode, then vertices.
  EXPECT_TRUE(text->starts_with("{\"$schema\":\"https://marrowvine.dev/schema/v1\",\"mode\":\"none\",\"vertices\":{"));
  EXPECT_EQ(rs_parse(*text), s);
  // JSON has no way to write infinity, so the conversion reports failure instead of producing text
  // that could not be read back.
  EXPECT_FALSE(GraphSchema::with_meta(ElementProperty::property_map(
                   PropertyMap({{"x", ElementProperty::floating(std::numeric_limits<double>::infinity())}})))
                   .to_json());
}

// Coercion converts a value where the declared type calls for it and otherwise hands it back as it
// is. It does not decide whether the value conforms; conforms_to does that as a separate step.
TEST(SchemaCoercion, EdgesOfConversion) {
  using rg::schema::coerce::coerce_to_declared;
  const GraphSchema num = rs_parse(rs_doc("{\"type\":\"number\"}"));
  const GraphSchema uid = rs_parse(rs_doc("{\"type\":\"string\",\"format\":\"uuid\"}"));
  // 2^53 = 9007199254740992 is the bound up to which every integer has an exact double. The next
  // one, 9007199254740993, has none and would round to a neighbour.
  const std::int64_t two53 = std::int64_t{1} << 53;
  auto at = coerce_to_declared(ElementProperty::integer(two53), rs_node(num));
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, ElementProperty::floating(9007199254740992.0));
  // The rule is a bound on magnitude, not a test of the single value: 2^60 is a power of two and
  // fits a double exactly, yet it is refused like 2^53 + 1. The negative case shows that the bound
  // applies on both sides of zero.
  for (std::int64_t bad : {two53 + 1, -(two53 + 1), std::int64_t{1} << 60}) {
    auto r = coerce_to_declared(ElementProperty::integer(bad), rs_node(num));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().reason, "integer cannot be represented exactly as float64");
    // The error carries the value as it was given, before any conversion, so a message can show
    // what the caller wrote.
    EXPECT_EQ(r.error().value, ElementProperty::integer(bad));
  }
  EXPECT_TRUE(coerce_to_declared(ElementProperty::string("123e4567-e89b-12d3-a456-426614174000"), rs_node(uid))->is_uuid());
  // These three spell the same UUID in upper case, without dashes and in braces. All are refused
  // instead of being normalised, so one UUID has a single accepted text form.
  for (const char* bad : {"123E4567-E89B-12D3-A456-426614174000", "123e4567e89b12d3a456426614174000",
                          "{123e4567-e89b-12d3-a456-426614174000}"}) {
    auto r = coerce_to_declared(ElementProperty::string(bad), rs_node(uid));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().reason, "not a canonical UUID (8-4-4-4-12 lowercase hex)");
  }
  // An integer under integer stays an integer; a float under integer is refused by the walk, not converted.
  const GraphSchema in = rs_parse(rs_doc("{\"type\":\"integer\"}"));
  // Success here means that nothing went wrong in converting, not that the value fits. The float
  // comes back unchanged, and the next check refuses it even though 3.0 has no fractional part.
  EXPECT_EQ(*coerce_to_declared(ElementProperty::floating(3.0), rs_node(in)), ElementProperty::floating(3.0));
  EXPECT_FALSE(rg::schema::coerce::conforms_to(rs_node(in), ElementProperty::floating(3.0)));
}

// Checks coercion at a path inside a property, then constraints on ordinary property writes to a
// graph that has the schema installed.
TEST(SchemaCoercion, WritesThroughTheStore) {
  rg::TraversalGraph g;
  // The vertex is added first and is empty. Label p requires no property, so the closed schema can
  // be installed over it.
  auto v = g.add_vertex(std::string_view("1"), {"p"}, PropertyMap{});
  ASSERT_TRUE(v);
  const GraphSchema s = rs_parse(
      "{\"mode\":\"closed\",\"vertices\":{\"p\":{\"schema\":{\"type\":\"object\",\"properties\":{"
      "\"ids\":{\"type\":\"array\",\"items\":{\"type\":\"string\",\"format\":\"uuid\"}},"
      "\"n\":{\"type\":\"string\",\"minLength\":2,\"maxLength\":2},\"c\":{\"const\":1},"
      "\"e\":{\"enum\":[1,2,3,4,5,6,7,8,9,10,11,12]}}}}}}");
  ASSERT_TRUE(rg::schema_ops::set_in_unit(g, s));
  using rg::schema::SchemaValidator;
  // The path goes through an array. The declared type for the leaf is found by stepping from ids
  // to its items node, which is a uuid string, so the text given for position 0 becomes a uuid
  // value.
  const auto path = *marrowvine::value::json_path::JsonPath::from_str("$.ids[0]");
  auto ok = SchemaValidator::coerce_path_leaf(s, rg::schema::ElementKind::Vertex, {"p"}, path,
                                              ElementProperty::string("123e4567-e89b-12d3-a456-426614174000"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_uuid());
  auto upper = SchemaValidator::coerce_path_leaf(s, rg::schema::ElementKind::Vertex, {"p"}, path,
                                                 ElementProperty::string("123E4567-E89B-12D3-A456-426614174000"));
  ASSERT_FALSE(upper);
  // The store's error type wraps the schema error, so it is unwrapped in two steps: first the
  // GraphError's Schema case, then the kind of SchemaError inside it.
  const auto* cf = upper.error().as<marrowvine::error::GraphError::Schema>()->error.as<SchemaError::CoercionFailed>();
  ASSERT_NE(cf, nullptr);
  // The name reported is the full path that was written, not just the property ids, so the failing
  // position can be found.
  EXPECT_EQ(cf->property_name, "$.ids[0]");
  // Two multi-byte characters have length 2; const 1 admits 1.0; the enum rule shows ten previews and an ellipsis.
  EXPECT_TRUE(g.set_vertex_property(*v, "n", ElementProperty::string("\u00e9\u00e9")));
  // The constant was written as the integer 1 and the value is a float, so const compares numbers
  // by their numeric value and not by their stored type.
  EXPECT_TRUE(g.set_vertex_property(*v, "c", ElementProperty::floating(1.0)));
  auto e = g.set_vertex_property(*v, "e", ElementProperty::integer(13));
  ASSERT_FALSE(e);
  const auto* cv = e.error().as<marrowvine::error::GraphError::Schema>()->error.as<SchemaError::ConstraintViolation>();
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->constraint_rule, "one of [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, \u2026]");
  EXPECT_EQ(cv->actual_value, "13");
  // A refused write must leave the vertex as it was, without the key and without a null in its
  // place.
  EXPECT_FALSE(g.vertex_properties_at(v->index).contains("e"));
}

// Infers a schema from the sample graph and compares it with one written by hand, including which
// properties are required and which labels each edge connects.
TEST(SchemaInference, ModernGraph) {
  const rg::TraversalGraph g = rg::TraversalGraph::tinkerpop_modern();
  const GraphSchema inferred = rg::schema_ops::infer(g);
  // Inference describes the data without enforcing anything. The expected document leaves its mode
  // out, which parses to the same none, so the two can be compared whole.
  EXPECT_EQ(inferred.mode(), SchemaMode::None);
  const GraphSchema expected = rs_parse(
      "{\"vertices\":{"
      "\"person\":{\"schema\":{\"type\":\"object\",\"properties\":{\"name\":{\"type\":\"string\"},"
      "\"age\":{\"type\":\"integer\"}},\"required\":[\"name\",\"age\"]}},"
      "\"software\":{\"schema\":{\"type\":\"object\",\"properties\":{\"name\":{\"type\":\"string\"},"
      "\"lang\":{\"type\":\"string\"}},\"required\":[\"name\",\"lang\"]}}},"
      "\"edges\":{"
      "\"knows\":{\"connections\":[{\"from\":\"person\",\"to\":\"person\"}],\"schema\":{\"type\":\"object\","
      "\"properties\":{\"weight\":{\"type\":\"number\"}},\"required\":[\"weight\"]}},"
      "\"created\":{\"connections\":[{\"from\":\"person\",\"to\":\"software\"}],\"schema\":{\"type\":\"object\","
      "\"properties\":{\"weight\":{\"type\":\"number\"}},\"required\":[\"weight\"]}}}}");
  EXPECT_EQ(inferred, expected) << marrowvine::value::physical::to_json_text(inferred.to_value()).value_or("?");
  // Installed closed, it accepts the data it came from.
  GraphSchema closed = inferred;
  // Enforcement has to be switched on first: under mode none the check finds no violations, and
  // the installation would prove nothing about the inferred types.
  closed.set_mode(SchemaMode::Closed);
  rg::TraversalGraph copy = rg::TraversalGraph::tinkerpop_modern();
  EXPECT_TRUE(rg::schema_ops::set_in_unit(copy, closed));
}

// Feeds the inferer elements chosen to disagree with each other and checks how their shapes are
// merged. Observations add up until finish(), which consumes the inferer.
TEST(SchemaInference, ValueShapes) {
  rg::schema::SchemaInferer inf;
  const auto uuid = ElementProperty::uuid(*marrowvine::value::uuid::parse_canonical("123e4567-e89b-12d3-a456-426614174000"));
  inf.observe_vertex({"A"}, PropertyMap{{"n", ElementProperty::integer(1)}, {"s", ElementProperty::string("x")},
                                        {"l", ElementProperty::array({})}, {"m", ElementProperty::property_map(PropertyMap{{"b", ElementProperty::integer(1)}})}});
  inf.observe_vertex({"A"}, PropertyMap{{"n", ElementProperty::floating(1.5)}, {"s", uuid},
                                        {"l", ElementProperty::array({ElementProperty::integer(2)})},
                                        {"m", ElementProperty::property_map(PropertyMap{{"c", ElementProperty::integer(2)}})},
                                        {"u", ElementProperty()}});
  // An element without a label has no entry to be recorded under, so this vertex, like the edge
  // with a null label below, leaves no trace in the result.
  inf.observe_vertex({}, PropertyMap{{"zz", ElementProperty::integer(1)}});
  inf.observe_edge(nullptr, {"A"}, {"A"}, PropertyMap{});
  const GraphSchema s = std::move(inf).finish();
  ASSERT_EQ(s.vertices().size(), 1u);
  EXPECT_TRUE(s.edges().empty());
  const PropertySchema& root = s.vertex("A")->schema;
  // A property is required when every observed vertex of the label has it. u appears on the second
  // vertex alone and is left out; the others are listed in the order they were first seen.
  EXPECT_EQ(root.required, (std::vector<std::string>{"n", "s", "l", "m"}));
  // Seeing 1 and then 1.5 keeps both types side by side. The integer is not widened into the float
  // type.
  EXPECT_EQ(root.property("n")->type_name(), "union<int64|float64>");
  EXPECT_EQ(root.property("s")->type_name(), "union<string|uuid>");
  // A plain string and a uuid are both JSON strings and differ by format, and a node has one
  // format for all its types. A type list could not tell them apart, so the union is not held in
  // types.
  EXPECT_FALSE(root.property("s")->types);
  // The empty array tells nothing about its items, so it adds no type, and the 2 in the second
  // array settles the item type alone.
  EXPECT_EQ(root.property("l")->type_name(), "array<int64>");
  EXPECT_EQ(root.property("u")->type_name(), "null");
  // The merging rule applies inside nested objects too: b is in the first map and c in the second,
  // so both are declared and neither is required.
  EXPECT_TRUE(root.property("m")->required.empty());
  EXPECT_EQ(root.property("m")->properties.size(), 2u);
}

// Each case gives two schemas and the changes expected between them, in order. A change is
// compatible when data accepted before it is still accepted after it, so raising maxLength from 10
// to 20 is, and lowering it from 20 to 10 is not.
TEST(SchemaDiffVerdicts, ChangesAndCompatibility) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::vector<std::pair<const char*, bool>> changes;  // kind name, compatible
  };
  // The mode affects the verdict on labels. Removing a label is incompatible while the new schema
  // is closed, since its vertices would no longer be admitted, but compatible under none, which
  // checks nothing. Adding a label to a closed schema breaks no data, because no vertex could have
  // carried that label before.
  const std::vector<Case> cases{
      {"identical", rs_doc("{\"type\":\"integer\"}"), rs_doc("{\"type\":\"integer\"}"), {}},
      {"closed to open", "{\"mode\":\"closed\"}", "{\"mode\":\"open\"}", {{"mode_changed", true}}},
      {"open to closed", "{\"mode\":\"open\"}", "{\"mode\":\"closed\"}", {{"mode_changed", false}}},
      {"widening", rs_doc("{\"type\":\"integer\"}"), rs_doc("{\"type\":[\"integer\",\"string\"]}"), {{"type_changed", true}}},
      {"narrowing", rs_doc("{\"type\":[\"integer\",\"string\"]}"), rs_doc("{\"type\":\"integer\"}"), {{"type_changed", false}}},
      {"maxLength raised", rs_doc("{\"type\":\"string\",\"maxLength\":10}"), rs_doc("{\"type\":\"string\",\"maxLength\":20}"),
       {{"constraint_changed", true}}},
      {"maxLength lowered", rs_doc("{\"type\":\"string\",\"maxLength\":20}"), rs_doc("{\"type\":\"string\",\"maxLength\":10}"),
       {{"constraint_changed", false}}},
      {"maxLength added", rs_doc("{\"type\":\"string\"}"), rs_doc("{\"type\":\"string\",\"maxLength\":10}"),
       {{"constraint_changed", false}}},
      {"maxLength removed", rs_doc("{\"type\":\"string\",\"maxLength\":10}"), rs_doc("{\"type\":\"string\"}"),
       {{"constraint_changed", true}}},
      {"required property added", rs_doc("{}"),
       "{\"mode\":\"closed\",\"vertices\":{\"p\":{\"schema\":{\"type\":\"object\",\"properties\":{\"x\":{},"
       "\"y\":{\"type\":\"string\"}},\"required\":[\"y\"]}}}}",
       {{"property_added", false}, {"required_added", false}}},
      {"label removed", rs_doc("{}"), "{\"mode\":\"closed\"}", {{"label_removed", false}}},
      {"label removed under none", rs_doc("{}"), "{\"mode\":\"none\"}", {{"mode_changed", true}, {"label_removed", true}}},
      {"label added while closed", "{\"mode\":\"closed\"}", rs_doc("{}"), {{"label_added", true}}},
  };
  for (const Case& c : cases) {
    const auto diff = rg::schema::SchemaDiff::between(rs_parse(c.before), rs_parse(c.after));
    // The loop below indexes both lists with one counter, so a difference in length has to end the
    // test here.
    ASSERT_EQ(diff.changes.size(), c.changes.size()) << c.name;
    bool all = true;
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
      EXPECT_EQ(rg::schema::change_kind_name(diff.changes[i].kind), c.changes[i].first) << c.name;
      EXPECT_EQ(diff.changes[i].compatible, c.changes[i].second) << c.name;
      all = all && c.changes[i].second;
    }
    // The diff as a whole is compatible when all its changes are. With an empty list, as in the
    // identical case, that holds without further checks.
    EXPECT_EQ(diff.compatible(), all) << c.name;
  }
  const auto mode = rg::schema::SchemaDiff::between(rs_parse("{\"mode\":\"closed\"}"), rs_parse("{\"mode\":\"open\"}"));
  // A mode change belongs to no label or property, so element, label and path are written as null
  // and not left out.
  EXPECT_EQ(marrowvine::value::physical::to_json_text(mode.to_value()).value(),
            "{\"changes\":[{\"kind\":\"mode_changed\",\"element\":null,\"label\":null,\"path\":null,"
            "\"before\":\"closed\",\"after\":\"open\",\"compatible\":true}],\"compatible\":true}");
  const auto bound = rg::schema::SchemaDiff::between(rs_parse(rs_doc("{\"type\":\"string\"}")),
                                                     rs_parse(rs_doc("{\"type\":\"string\",\"maxLength\":10}")));
  EXPECT_EQ(bound.changes[0].path, "$.x");
  // A bound that is not set is shown as a dash, so an added limit reads as a change from
  // "maxLength -" to "maxLength 10".
  EXPECT_EQ(bound.changes[0].before, "maxLength -");
  EXPECT_EQ(bound.changes[0].after, "maxLength 10");
}

TEST(SchemaMergePatch, Rfc7396Table) {
  using rg::schema::SchemaPatch;
  // The examples of RFC 7396, appendix A: target, patch, result.
  const std::vector<std::array<const char*, 3>> table{
      {"{\"a\":\"b\"}", "{\"a\":\"c\"}", "{\"a\":\"c\"}"},
      {"{\"a\":\"b\"}", "{\"b\":\"c\"}", "{\"a\":\"b\",\"b\":\"c\"}"},
      {"{\"a\":\"b\"}", "{\"a\":null}", "{}"},
      {"{\"a\":\"b\",\"b\":\"c\"}", "{\"a\":null}", "{\"b\":\"c\"}"},
      {"{\"a\":[\"b\"]}", "{\"a\":\"c\"}", "{\"a\":\"c\"}"},
      {"{\"a\":\"c\"}", "{\"a\":[\"b\"]}", "{\"a\":[\"b\"]}"},
      {"{\"a\":{\"b\":\"c\"}}", "{\"a\":{\"b\":\"d\",\"c\":null}}", "{\"a\":{\"b\":\"d\"}}"},
      {"{\"a\":[{\"b\":\"c\"}]}", "{\"a\":[1]}", "{\"a\":[1]}"},
      {"[\"a\",\"b\"]", "[\"c\",\"d\"]", "[\"c\",\"d\"]"},
      {"{\"a\":\"b\"}", "[\"c\"]", "[\"c\"]"},
      {"{\"a\":\"foo\"}", "null", "null"},
      {"{\"a\":\"foo\"}", "\"bar\"", "\"bar\""},
      {"{\"e\":null}", "{\"a\":1}", "{\"e\":null,\"a\":1}"},
      {"[1,2]", "{\"a\":\"b\",\"c\":null}", "{\"a\":\"b\"}"},
      {"{}", "{\"a\":{\"bb\":{\"ccc\":null}}}", "{\"a\":{\"bb\":{}}}"},
      // A replaced key keeps its place.
      {"{\"a\":1,\"b\":2}", "{\"a\":3}", "{\"a\":3,\"b\":2}"},
  };
  // SchemaPatch serves here as a plain JSON reader for the target too, since it accepts any JSON
  // value, even null or a string. The results are compared as text, so the order of keys counts
  // and not just their values.
  for (const auto& [target, patch, result] : table) {
    auto t = SchemaPatch::from_json(target);
    auto p = SchemaPatch::from_json(patch);
    ASSERT_TRUE(t && p) << target << " " << patch;
    // A null in the patch deletes its key, while a null already in the target stays, as in the row
    // with "e". Objects merge key by key, and everything else, arrays included, is replaced whole.
    // Deletion also works in objects the patch itself creates: "ccc": null leaves "bb" as {}.
    auto merged = rg::schema::merge_patch(t->patch, p->patch);
    EXPECT_EQ(marrowvine::value::physical::to_json_text(merged).value(), result) << target << " + " << patch;
  }
  // Byte offsets count from zero and include leading blanks: the space is byte 0, the first {}
  // takes 1 and 2, and the second value starts at 4. Blanks around a single value are accepted, as
  // the check further down shows.
  auto two = SchemaPatch::from_json(" {} {}");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().as<SchemaError::InvalidSchema>()->reason,
            "the patch is not valid JSON: unexpected text after the JSON value at byte 4");
  EXPECT_TRUE(SchemaPatch::from_json(" \n{}\t "));
  // Applied to a schema: {} changes nothing, an array label entry is refused by the parser.
  const GraphSchema base = rs_parse(rs_doc("{\"type\":\"integer\"}"));
  // The patch is the first argument and the base schema the second. The base is not modified; the
  // patched schema is returned as a new value.
  EXPECT_EQ(*SchemaPatch::apply(*SchemaPatch::from_json("{}"), base), base);
  // The merge itself has no objection to an array and puts it in place of the whole entry for p.
  // The result is then parsed as a schema, so the error has the same form and pointer as for a
  // document written by hand.
  auto bad = SchemaPatch::apply(*SchemaPatch::from_json("{\"vertices\":{\"p\":[]}}"), base);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().as<SchemaError::InvalidSchema>()->path, "/vertices/p");
}

TEST(SchemaViolationReport, GroupsAndDisplay) {
  rg::TraversalGraph g;
  // No schema is installed yet, so the graph takes data that breaks the rules to come: a number as
  // the name, numbers as tags, and no age.
  auto a = g.add_vertex(std::string_view("a"), {"person"},
                        PropertyMap{{"name", ElementProperty::integer(1)},
                                    {"tags", ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)})}});
  ASSERT_TRUE(a);
  ASSERT_TRUE(g.add_vertex(std::string_view("b"), {"robot", "drone"}, PropertyMap{}));
  ASSERT_TRUE(g.add_vertex(std::string_view("c"), {}, PropertyMap{}));
  const GraphSchema s = rs_parse(
      "{\"mode\":\"closed\",\"vertices\":{\"person\":{\"schema\":{\"type\":\"object\",\"properties\":{"
      "\"name\":{\"type\":\"string\"},\"tags\":{\"type\":\"array\",\"items\":{\"type\":\"string\"}}},"
      "\"required\":[\"name\",\"age\"]}}}}");
  // Checks the graph against a schema passed as an argument, without installing it, which lets the
  // full report be read before any attempt to apply the schema.
  auto validation = rg::schema_ops::validation(g, s);
  const auto& r = validation.report;
  EXPECT_EQ(r.elements_checked, 3u);
  EXPECT_EQ(r.violating_elements, 3u);
  // The six are three for a (name, tags, age), two for b, whose two labels are both undeclared,
  // and one for c, which has no label. Every one is of a different kind, hence six groups as well.
  EXPECT_EQ(r.total_violations, 6u);  // the two bad tags count once for vertex a
  ASSERT_EQ(r.groups.size(), 6u);
  const std::string text = r.display();
  EXPECT_TRUE(text.starts_with("Cannot apply the Closed schema: the existing data violates it (6 kinds of violations "
                               "on 3 elements of 3 checked)"))
      << text;
  // The group is keyed by the path with the position replaced by [*], so bad items at 0 and 1 fall
  // into one line. The first real position is kept as an example.
  EXPECT_NE(text.find("person $.tags[*] has the wrong type on 1 vertex (first at $.tags[0]) (declared string, found "
                      "int64) [ids: \"a\"]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1 vertex without a label (Closed admits only declared labels) [ids: \"c\"]"), std::string::npos);
  EXPECT_NE(text.find("person.age is declared mandatory but is missing on 1 vertex"), std::string::npos);
  // Installing refuses with that text; the graph keeps no schema.
  auto refused = rg::schema_ops::set_in_unit(g, s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Cannot apply the")) << refused.error().message();
  // The refusal happens before anything is stored, so a graph without a schema is still without
  // one afterwards.
  EXPECT_FALSE(g.get_schema());
  const auto value = r.to_value();
  EXPECT_EQ(*value.map().get("total_violations"), ElementProperty::integer(6));
  // Mode none scans and finds nothing.
  auto none = rg::schema_ops::validation(g, GraphSchema{});
  EXPECT_TRUE(none.report.is_empty());
  // The elements are counted even when no rule applies, so an empty report over three elements
  // differs from one over an empty graph.
  EXPECT_EQ(none.report.elements_checked, 3u);
}
