// The schema renderings against small expected texts, the text functions they
// share, and the meta-graph of a schema.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "graph/schema/meta_graph.hpp"
#include "graph/schema/render.hpp"
#include "graph/traversal_graph.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"

namespace {

namespace sr = marrowvine::graph::schema;
namespace vz = marrowvine::graph::schema::visualize;
using marrowvine::value::ElementProperty;
using sr::GraphSchema;
using vz::VisualizeFormat;

// Compares the text renderings of a schema, and the graph built from its labels, with expected
// results written out in full. Each schema starts as JSON text, is read into a property value and
// then into a schema, and is handed to the renderers. Three shared documents grow from one plain
// vertex label to nested arrays, unions and awkward names, so a change in a shared text function
// tends to show in several formats at once. Later tests check those text functions, the flattening
// of nested properties and the narrowing of a schema to chosen labels directly.
ElementProperty sr_json(std::string_view text) {
  auto doc = marrowvine::value::read_json(text, 128);
  EXPECT_TRUE(doc.has_value()) << text;
  return marrowvine::value::physical::lift_untyped(std::move(*doc));
}

// A refused document is reported together with its text and then replaced by an empty schema, so
// the test runs on. The mismatches that follow are consequences; the first failure is the one to
// read.
GraphSchema sr_schema(std::string_view text) {
  auto s = GraphSchema::from_property(sr_json(text));
  EXPECT_TRUE(s.has_value()) << text << "\n" << (s ? "" : s.error().debug());
  return s ? std::move(*s) : GraphSchema{};
}

// person with a required name of length >= 1; knows from person to person.
constexpr std::string_view kPersonKnows = R"({"mode": "open",
  "vertices": {"person": {"schema": {"type": "object",
      "properties": {"name": {"type": "string", "minLength": 1}}, "required": ["name"]}}},
  "edges": {"knows": {"connections": [{"from": "person", "to": "person"}]}}})";

// The same person with an optional address holding a city.
constexpr std::string_view kPersonAddress = R"({"mode": "none",
  "vertices": {"person": {"schema": {"type": "object",
      "properties": {"name": {"type": "string", "minLength": 1},
                     "address": {"type": "object", "properties": {"city": {"type": "string"}}}},
      "required": ["name"]}}},
  "edges": {"knows": {"connections": [{"from": "person", "to": "person"}]}}})";

// Nested objects and arrays, unions, enums, uuids, nullable values, notes,
// awkward label names, a wildcard end and an edge label without connections.
constexpr std::string_view kRich = R"({"mode": "closed", "meta": {"v": 1},
  "vertices": {
    "doc-item": {"schema": {"type": "object", "description": "A doc\nwith | bar",
      "properties": {
        "tags": {"type": "array", "items": {"type": "object",
                 "properties": {"key": {"type": "string"}}, "required": ["key"]}},
        "labels": {"type": "array", "items": {"type": "string"}, "maxItems": 3},
        "kind": {"enum": ["a", "b"]},
        "ref": {"type": ["string", "null"], "format": "uuid"},
        "value": {"anyOf": [{"type": "integer", "minimum": 0, "maximum": 9},
                            {"type": "object", "properties": {"x": {"type": "number", "exclusiveMinimum": 0.5}}}]},
        "extra": {"type": "object", "additionalProperties": true, "properties": {"k": {"type": "string"}}}},
      "required": ["tags"]}},
    "\u00dcn\u00ef2": {"schema": {"type": "object"}}},
  "edges": {
    "rel:\"x\"": {"connections": [{"from": "doc-item", "to": "*"}],
                 "schema": {"type": "object", "properties": {"w": {"type": "string", "pattern": "a|b:c"}}}},
    "floating": {"schema": {"type": "object", "properties": {"p": {"type": "boolean", "deprecated": true}}}}}})";

// The meta-graph as lines: "id [label] keys" per vertex in slot order, then
// "label: from -> to keys" per edge.
std::vector<std::string> sr_describe(const marrowvine::graph::TraversalGraph& g) {
  std::vector<std::string> out;
  // A missing map adds nothing, and each key brings its own leading space, so a line without
  // properties ends right after the label or the target.
  auto keys = [](const marrowvine::value::PropertyMap* m) {
    std::string k;
    if (m)
      for (const auto& e : *m) k += " " + std::string(e.key.view());
    return k;
  };
  g.for_each_vertex([&](auto h) {
    // Only the first label of a vertex is printed.
    out.push_back(std::string(g.vertex_id_at(h.index)) + " [" + std::string(*g.vertex_labels_at(h.index).first()) + "]" +
                  keys(g.vertex_properties(h)));
  });
  g.for_each_edge([&](auto h) {
    // An edge holds handles to its ends, so each is resolved to the vertex id before printing.
    out.push_back(std::string(*g.edge_label_at(h.index)) + ": " +
                  std::string(g.vertex_id_at(g.edge_source_at(h.index).index)) + " -> " +
                  std::string(g.vertex_id_at(g.edge_target_at(h.index).index)) + keys(g.edge_properties_at(h.index)));
  });
  return out;
}

}  // namespace


// The renderings treat the connection differently: Markdown gives it a column and the tree puts it
// in brackets, while the JSON Schema leaves it out and keeps only an object node named edge:knows.
TEST(SchemaRender, MarkdownTreeAndJsonSchemaOfASmallSchema) {
  const GraphSchema s = sr_schema(kPersonKnows);
  // The edge label has no properties but still gets a row, with dashes in the property columns, so
  // that its connection is shown. The Notes cell is left empty rather than dashed.
  EXPECT_EQ(vz::to_markdown(s),
            "**Schema (mode: open)**\n\n"
            "### Vertices\n\n"
            "| Label | Property | Type | Required | Nullable | Constraints | Notes |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| person | name | string | yes | no | length >= 1 |  |\n\n"
            "### Edges\n\n"
            "| Label | Connections | Property | Type | Required | Nullable | Constraints | Notes |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n"
            "| knows | person -> person | - | - | - | - | - |  |");
  // The escapes draw the branches. The vertex is followed by an edge, so a vertical bar runs on
  // beside its child; the last entry gets the corner piece. The text has no final newline.
  EXPECT_EQ(vz::to_tree(s),
            "Schema (mode: open)\n"
            "\u251c\u2500\u2500 vertex person\n"
            "\u2502   \u2514\u2500\u2500 name: string (required, length >= 1)\n"
            "\u2514\u2500\u2500 edge knows [person -> person]");
  // Open mode writes "additionalProperties": true on every object node.
  EXPECT_EQ(vz::to_json_schema(s),
            "{\n"
            "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n"
            "  \"$defs\": {\n"
            "    \"vertex:person\": {\n"
            "      \"type\": \"object\",\n"
            "      \"properties\": {\n"
            "        \"name\": {\n"
            "          \"type\": \"string\",\n"
            "          \"minLength\": 1\n"
            "        }\n"
            "      },\n"
            "      \"required\": [\n"
            "        \"name\"\n"
            "      ],\n"
            "      \"additionalProperties\": true\n"
            "    },\n"
            "    \"edge:knows\": {\n"
            "      \"type\": \"object\",\n"
            "      \"additionalProperties\": true\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(SchemaRender, MermaidAndPlantUmlOfANestedObject) {
  const GraphSchema s = sr_schema(kPersonAddress);
  // Entities cannot nest here, so the address object becomes an entity named after its path,
  // person_address, joined to its owner by a one-to-one line. The attribute itself stays in person
  // with the type object. Connections between labels come last and use the one-to-many form.
  EXPECT_EQ(vz::to_mermaid(s),
            "erDiagram\n"
            "  person {\n"
            "    string name \"required, length >= 1\"\n"
            "    object address\n"
            "  }\n"
            "  person_address {\n"
            "    string city\n"
            "  }\n"
            "  person ||--|| person_address : address\n"
            "  person ||--o{ person : knows");
  // The first diagram keeps nested properties in one entity under dotted paths and marks required
  // ones with a star, padding the others to the same width. The second shows them truly nested.
  // There a plain property has its description as the value, while an object needs its value for
  // the children, so its type moves into the key, as in "address (object)".
  EXPECT_EQ(vz::to_plantuml(s),
            "@startuml\n"
            "!pragma layout smetana\n"
            "entity \"person\" as person << (V,#ADD8E6) >> {\n"
            "  * name : string [length >= 1]\n"
            "    address : object\n"
            "    address.city : string\n"
            "}\n"
            "person --> person : \"knows\"\n"
            "@enduml\n"
            "\n"
            "@startjson\n"
            "{\n"
            "  \"mode\": \"none\",\n"
            "  \"vertices\": {\n"
            "    \"person\": {\n"
            "      \"name\": \"string, required, length >= 1\",\n"
            "      \"address (object)\": {\n"
            "        \"city\": \"string\"\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"edges\": {\n"
            "    \"knows (person -> person)\": {}\n"
            "  }\n"
            "}\n"
            "@endjson");
}

TEST(SchemaRender, NestedArraysUnionsEnumsNotesAndAwkwardNames) {
  const GraphSchema s = sr_schema(kRich);
  // The line break in the description becomes a space and its bar is escaped, since either would
  // break the table row. The description belongs to the label, so it gets a row of its own before
  // the properties. Nullable follows the type and not the enum: kind has no type, so it reads yes
  // although null is not among its listed values.
  EXPECT_EQ(vz::to_markdown(s),
            "**Schema (mode: closed) meta: {\"v\":1}**\n\n"
            "### Vertices\n\n"
            "| Label | Property | Type | Required | Nullable | Constraints | Notes |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| doc-item | - | - | - | - | - | A doc with \\| bar |\n"
            "| doc-item | tags | array<object> | yes | no | - |  |\n"
            "| doc-item | tags[].key | string | yes | no | - |  |\n"
            "| doc-item | labels | array<string> | no | no | items <= 3 |  |\n"
            "| doc-item | kind | any | no | yes | one of [\"a\",\"b\"] |  |\n"
            "| doc-item | ref | uuid | no | yes | - |  |\n"
            "| doc-item | value | union<int64\\|object> | no | no | - |  |\n"
            "| doc-item | value.x | float64 | no | no | > 0.5 |  |\n"
            "| doc-item | extra | object | no | no | additional: true |  |\n"
            "| doc-item | extra.k | string | no | no | - |  |\n"
            "| \u00dcn\u00ef2 | - | - | - | - | - |  |\n\n"
            "### Edges\n\n"
            "| Label | Connections | Property | Type | Required | Nullable | Constraints | Notes |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n"
            "| rel:\"x\" | doc-item -> * | w | string | no | no | pattern a\\|b:c |  |\n"
            "| floating | any | p | boolean | no | no | deprecated |  |");
  // An array whose items are objects gets an extra "[] items" node to hold their properties, while
  // labels, an array of strings, gets none. Properties of a union member hang directly under the
  // union. The last edge has nothing below it, so its child is indented by blanks instead of a
  // bar.
  EXPECT_EQ(vz::to_tree(s),
            "Schema (mode: closed) meta: {\"v\":1}\n"
            "\u251c\u2500\u2500 vertex doc-item\n"
            "\u2502   \u251c\u2500\u2500 tags: array<object> (required)\n"
            "\u2502   \u2502   \u2514\u2500\u2500 [] items: object\n"
            "\u2502   \u2502       \u2514\u2500\u2500 key: string (required)\n"
            "\u2502   \u251c\u2500\u2500 labels: array<string> (items <= 3)\n"
            "\u2502   \u251c\u2500\u2500 kind: any (nullable, one of [\"a\",\"b\"])\n"
            "\u2502   \u251c\u2500\u2500 ref: uuid (nullable)\n"
            "\u2502   \u251c\u2500\u2500 value: union<int64|object>\n"
            "\u2502   \u2502   \u2514\u2500\u2500 x: float64 (> 0.5)\n"
            "\u2502   \u2514\u2500\u2500 extra: object (additional: true)\n"
            "\u2502       \u2514\u2500\u2500 k: string\n"
            "\u251c\u2500\u2500 vertex \u00dcn\u00ef2\n"
            "\u251c\u2500\u2500 edge rel:\"x\" [doc-item -> *]\n"
            "\u2502   \u2514\u2500\u2500 w: string (pattern a|b:c)\n"
            "\u2514\u2500\u2500 edge floating\n"
            "    \u2514\u2500\u2500 p: boolean (deprecated)");
  // Entity names are made into identifiers character by character, so rel:"x" becomes rel__x_,
  // while the text on a relation drops quotes and gives rel_x. Double quotes inside an attribute
  // comment turn into single ones, because the comment is itself quoted. Array items are linked as
  // one-to-many and objects or unions as one-to-one. An edge label with properties gets its own
  // edge_ entity, and floating has no relation line because it declares no connection.
  EXPECT_EQ(vz::to_mermaid(s),
            "erDiagram\n"
            "  doc_item {\n"
            "    array~object~ tags \"required\"\n"
            "    array~string~ labels \"items <= 3\"\n"
            "    any kind \"nullable, one of ['a','b']\"\n"
            "    uuid ref \"nullable\"\n"
            "    union value\n"
            "    object extra \"additional: true\"\n"
            "  }\n"
            "  doc_item_tags {\n"
            "    string key \"required\"\n"
            "  }\n"
            "  doc_item_value {\n"
            "    float64 x \"> 0.5\"\n"
            "  }\n"
            "  doc_item_extra {\n"
            "    string k\n"
            "  }\n"
            "  \u00dcn\u00ef2 {\n"
            "  }\n"
            "  edge_rel__x_ {\n"
            "    string w \"pattern a|b:c\"\n"
            "  }\n"
            "  edge_floating {\n"
            "    boolean p \"deprecated\"\n"
            "  }\n"
            "  doc_item ||--o{ doc_item_tags : tags\n"
            "  doc_item ||--|| doc_item_value : value\n"
            "  doc_item ||--|| doc_item_extra : extra\n"
            "  doc_item ||--o{ _ : rel_x");
  const std::string uml = vz::to_plantuml(s);
  // Only the part before the JSON section is compared as text. A question mark after the type
  // marks a nullable property. The properties of edge labels do not appear in this diagram, and
  // floating, having no connection, is absent from it.
  EXPECT_EQ(uml.substr(0, uml.find("@startjson")),
            "@startuml\n"
            "!pragma layout smetana\n"
            "entity \"doc-item\" as doc_item << (V,#ADD8E6) >> {\n"
            "  -- A doc with | bar --\n"
            "  * tags : array<object>\n"
            "  * tags[].key : string\n"
            "    labels : array<string> [items <= 3]\n"
            "    kind : any? [one of [\"a\",\"b\"]]\n"
            "    ref : uuid?\n"
            "    value : union<int64|object>\n"
            "    value.x : float64 [> 0.5]\n"
            "    extra : object [additional: true]\n"
            "    extra.k : string\n"
            "}\n"
            "entity \"\u00dcn\u00ef2\" as \u00dcn\u00ef2 << (V,#ADD8E6) >> {\n"
            "}\n"
            "doc_item --> _ : \"rel_x\"\n"
            "@enduml\n\n");
  // The JSON section: items as a one-element array, nested keys with their condensed
  // text, an edge label without connections under its bare name.
  const std::string json = uml.substr(uml.find("@startjson\n") + 11, uml.rfind("\n@endjson") - uml.find("@startjson\n") - 11);
  // The cut starts 11 characters after the marker begins, ten for @startjson and one for the line
  // break, and stops before the line break ahead of @endjson. What is left must be a complete JSON
  // document.
  const ElementProperty section = sr_json(json);
  const auto& rich = section.map().get("vertices")->map().get("doc-item")->map();
  const auto& tags = rich.get("tags (array<object>, required)")->map();
  // The key type and its required mark are read from the only element of the "[]" array, which
  // stands for every item of tags.
  EXPECT_EQ(tags.get("[]")->items().at(0).map().get("key")->as_str(), "string, required");
  EXPECT_NE(section.map().get("edges")->map().get("floating"), nullptr);
  EXPECT_NE(section.map().get("edges")->map().get("rel:\"x\" (doc-item -> *)"), nullptr);

  // Closed mode: every object node without a setting of its own gets false; extra keeps true.
  const ElementProperty js = sr_json(vz::to_json_schema(s));
  const auto& item = js.map().get("$defs")->map().get("vertex:doc-item")->map();
  EXPECT_EQ(item.get("additionalProperties")->boolean_value(), false);
  const auto& props = item.get("properties")->map();
  // The setting is also written below the top level: here into the items of an array, and on the
  // next line into the second member of a union, the first being an integer.
  EXPECT_EQ(props.get("tags")->map().get("items")->map().get("additionalProperties")->boolean_value(), false);
  EXPECT_EQ(props.get("value")->map().get("anyOf")->items().at(1).map().get("additionalProperties")->boolean_value(), false);
  EXPECT_EQ(props.get("extra")->map().get("additionalProperties")->boolean_value(), true);
  // An enum without a type is no object node, so nothing is added to it; get returns null for the
  // absent key.
  EXPECT_EQ(props.get("kind")->map().get("additionalProperties"), nullptr);
  EXPECT_EQ(js.map().get("$defs")->map().get("edge:floating")->map().get("additionalProperties")->boolean_value(), false);
  // Mode none changes no node.
  const std::string none = vz::to_json_schema(sr_schema(kPersonAddress));
  // The search covers the whole text, so it also proves that the nested address object and the
  // edge node were left alone.
  EXPECT_EQ(none.find("additionalProperties"), std::string::npos);
}

TEST(SchemaRender, FormatsDispatchAndTheEmptySchema) {
  const GraphSchema s = sr_schema(kPersonKnows);
  EXPECT_EQ(vz::visualize(s, VisualizeFormat::Auto), vz::visualize(s, VisualizeFormat::Tree));
  // Here the table format returns a fixed sentence in place of a table, whether the schema is
  // filled or empty, and reports no error.
  EXPECT_EQ(vz::visualize(s, VisualizeFormat::Table), "Table display requires the 'display' feature flag");
  EXPECT_EQ(vz::visualize(GraphSchema{}, VisualizeFormat::Table), "Table display requires the 'display' feature flag");
  EXPECT_EQ(vz::visualize(s, VisualizeFormat::Markdown), vz::to_markdown(s));
  EXPECT_EQ(vz::visualize(s, VisualizeFormat::JsonSchema), vz::to_json_schema(s));
  EXPECT_EQ(vz::visualize(s, VisualizeFormat::Mermaid), vz::to_mermaid(s));
  EXPECT_EQ(vz::visualize(s, VisualizeFormat::PlantUML), vz::to_plantuml(s));
  // Json is the schema document itself, indented; it reads back as the same schema.
  const std::string doc = vz::visualize(s, VisualizeFormat::Json);
  EXPECT_TRUE(doc.starts_with("{\n  \"$schema\": \"https://marrowvine.dev/schema/v1\",\n  \"mode\": \"open\",\n"));
  // Reading the text back also shows that the reader accepts the "$schema" key which the writer
  // puts first.
  EXPECT_EQ(sr_schema(doc), s);

  // With no labels each format still writes its frame: the tree its heading, Markdown both section
  // titles with a placeholder, the JSON Schema an empty $defs and Mermaid its opening keyword.
  const GraphSchema empty;
  EXPECT_EQ(vz::to_tree(empty), "Schema (mode: none)");
  EXPECT_EQ(vz::to_markdown(empty),
            "**Schema (mode: none)**\n\n### Vertices\n\n*(no vertex labels)*\n\n### Edges\n\n*(no edge labels)*");
  EXPECT_EQ(vz::to_json_schema(empty),
            "{\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n  \"$defs\": {}\n}");
  EXPECT_EQ(vz::to_mermaid(empty), "erDiagram");

  struct Name {
    const char* text;
    std::optional<VisualizeFormat> format;
  };
  // The name is trimmed at both ends, lower-cased and then compared as a whole. An inner space is
  // therefore not forgiven: "JSON_SCHEMA" and "jsonschema" match but "json schema" does not. The
  // zero-width space U+200B is not white space in Unicode and the byte ff is not valid UTF-8, so
  // neither is trimmed away and both names stay unknown.
  for (const Name& n : std::vector<Name>{{"  MarkDown \n", VisualizeFormat::Markdown},
                                         {"JSON_SCHEMA", VisualizeFormat::JsonSchema},
                                         {"jsonschema", VisualizeFormat::JsonSchema},
                                         {"PlantUML", VisualizeFormat::PlantUML},
                                         {"json schema", std::nullopt},
                                         {"mermaid diagram", std::nullopt},
                                         {"", std::nullopt},
                                         // Unicode white space and lower-casing: no-break and ideographic
                                         // spaces, the Kelvin sign lower-cases to k.
                                         {"\u00a0Tree\u3000", VisualizeFormat::Tree},
                                         {"\u2003MAR\u212aDOWN\u2028", VisualizeFormat::Markdown},
                                         {"\u200bjson", std::nullopt},
                                         {" \xff auto", std::nullopt},
                                         {"\u00a0", std::nullopt}})
    EXPECT_EQ(vz::from_name(n.text), n.format) << n.text;
}

TEST(SchemaRender, TextFunctions) {
  struct TypeCase {
    const char* node;
    const char* non_null;
    bool nullable;
  };
  // Null is taken out of the type name and reported by the flag instead. One remaining member
  // stands without the word union, two or more are listed, and if nothing else remains the name is
  // null itself. A type list and an anyOf give the same result. When both a type and an anyOf are
  // present, null must pass both, so a string type with a null member admits no null.
  for (const TypeCase& c : std::vector<TypeCase>{
           {R"({"anyOf": [{"type": "null"}, {"type": "integer"}]})", "int64", true},
           {R"({"anyOf": [{"type": "null"}, {"type": "integer"}, {"type": "string"}]})", "union<int64|string>", true},
           {R"({"anyOf": [{"type": "integer"}, {"type": "string"}]})", "union<int64|string>", false},
           {R"({"anyOf": [{"type": "null"}]})", "null", true},
           {R"({"type": "null"})", "null", true},
           {R"({"type": ["integer", "string", "null"]})", "union<int64|string>", true},
           {R"({"type": ["string", "null"], "format": "uuid"})", "uuid", true},
           {R"({"type": "string", "anyOf": [{"type": "null"}]})", "string", false},
           {R"({})", "any", true},
       }) {
    // The node is placed as the only property of one vertex label; the five closing braces end
    // properties, schema, v, vertices and the document.
    const std::string doc = std::string(R"({"vertices": {"v": {"schema": {"type": "object", "properties": {"p": )") +
                            c.node + "}}}}}";
    const GraphSchema s = sr_schema(doc);
    const sr::PropertySchema& p = *s.vertex("v")->schema.property("p");
    EXPECT_EQ(vz::non_null_type_name(p), c.non_null) << c.node;
    EXPECT_EQ(vz::admits_null(p), c.nullable) << c.node;
  }

  // Every constraint part, in its order.
  const GraphSchema s = sr_schema(R"({"vertices": {"v": {"schema": {"type": "object", "properties": {
      "n": {"type": "number", "minimum": 1.5, "maximum": 10, "exclusiveMinimum": -0.0, "exclusiveMaximum": 1e3},
      "t": {"type": "string", "minLength": 1, "maxLength": 20, "pattern": "^[a-z]+$", "const": "ab"},
      "a": {"type": "array", "minItems": 2, "enum": [[1, 2]]},
      "o": {"type": "object", "additionalProperties": false, "deprecated": true,
            "title": "T", "description": "two\nlines", "default": {"k": 1}}}}}}})");
  const sr::PropertySchema& root = s.vertex("v")->schema;
  // Inclusive bounds merge into one range, and exclusive ones follow as separate parts. The
  // document says -0.0, but reading a schema number drops the sign of zero, so "> 0" appears. The
  // bound 1e3 is written out as 1000.
  EXPECT_EQ(vz::constraint_text(*root.property("n")), "1.5..10, > 0, < 1000");
  // A const is shown as JSON, so a string keeps its quotes and cannot be mistaken for a number or
  // a keyword.
  EXPECT_EQ(vz::constraint_text(*root.property("t")), "length 1..20, pattern ^[a-z]+$, = \"ab\"");
  // With only a lower bound the text uses a comparison instead of a range. Enum values are written
  // as compact JSON without spaces.
  EXPECT_EQ(vz::constraint_text(*root.property("a")), "items >= 2, one of [[1,2]]");
  EXPECT_EQ(vz::constraint_text(*root.property("o")), "additional: false, deprecated");
  // Title, description and default go into the notes and not into the constraints, since they
  // restrict no value. They are joined by semicolons, and the line break in the description
  // becomes a space to keep the note on one line.
  EXPECT_EQ(vz::note_text(root.property("o")->annotations), "T; two lines; default {\"k\":1} (annotation)");
  EXPECT_EQ(vz::note_text(root.property("n")->annotations), "");
  // The flag says whether the property is required. It has to be passed in, because a property's
  // own node does not hold this; the required list belongs to the object around it.
  EXPECT_EQ(vz::condensed_text(*root.property("t"), true), "string, required, length 1..20, pattern ^[a-z]+$, = \"ab\"");

  // Floats are written in full decimal form without an exponent, using the shortest digits that
  // read back as the same value. A whole float loses its fraction, but here negative zero keeps
  // its sign, because no schema reader has been at work.
  EXPECT_EQ(vz::number_text(marrowvine::value::Number::floating(1.0)), "1");
  EXPECT_EQ(vz::number_text(marrowvine::value::Number::floating(-0.0)), "-0");
  EXPECT_EQ(vz::number_text(marrowvine::value::Number::floating(0.1)), "0.1");
  EXPECT_EQ(vz::number_text(marrowvine::value::Number::floating(1e21)), "1000000000000000000000");
  // The smallest positive double needs 324 decimals: 323 zeros and then the 5.
  EXPECT_EQ(vz::number_text(marrowvine::value::Number::floating(5e-324)), "0." + std::string(323, '0') + "5");
  // The largest double has 309 digits before the point: 17 significant ones followed by 292 zeros.
  EXPECT_EQ(vz::number_text(marrowvine::value::Number::floating(1.7976931348623157e308)),
            "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(vz::number_text(marrowvine::value::Number::integer(-7)), "-7");

  // Each character that is neither letter nor digit becomes one underscore, so "*" gives "_". An
  // empty name would leave no identifier at all, so it gets a fixed word.
  EXPECT_EQ(vz::sanitize_identifier("a-b c"), "a_b_c");
  EXPECT_EQ(vz::sanitize_identifier(""), "Entity");
  EXPECT_EQ(vz::sanitize_identifier("*"), "_");
  // Letters and digits outside ASCII are kept, here an accented e and an Arabic-Indic digit, and a
  // leading digit is kept too. An invalid byte is replaced like any other unfit character.
  EXPECT_EQ(vz::sanitize_identifier("9\u00e9\u0663x"), "9\u00e9\u0663x");
  EXPECT_EQ(vz::sanitize_identifier("\xff"), "_");
  // Labels follow another rule: quotes are removed and colons become underscores, so "a":b:c first
  // loses its quotes to give a:b:c and then becomes a_b_c.
  EXPECT_EQ(vz::sanitize_label("\"a\":b:c"), "a_b_c");

  std::string pretty;
  vz::pretty_json::write(sr_json(R"(["a", "b"])"), 0, pretty);
  EXPECT_EQ(pretty, "[\n  \"a\",\n  \"b\"\n]");
}

TEST(SchemaRender, ChildrenFlattenAndCondensedObjects) {
  // An array of arrays of objects, and a union whose members declare the same key.
  const GraphSchema s = sr_schema(R"({"vertices": {"v": {"schema": {"type": "object", "properties": {
      "grid": {"type": "array", "items": {"type": "array", "items": {"type": "object", "properties": {"x": {"type": "integer"}}}}},
      "words": {"type": "array", "items": {"type": "string"}},
      "u": {"anyOf": [{"type": "object", "properties": {"k": {"type": "string"}, "m": {"type": "boolean"}}},
                      {"type": "object", "properties": {"k": {"type": "integer"}}}]}}}}}})");
  const sr::PropertySchema& root = s.vertex("v")->schema;
  std::vector<vz::FlatEntry> flat;
  vz::flatten(root, "", flat);
  std::vector<std::string> paths;
  for (const auto& e : flat) paths.push_back(e.path);
  // Entries come depth first, each parent before its children. Every array level adds "[]" to the
  // path, so x inside two arrays is grid[][].x, and the inner array gets no entry of its own. Both
  // members of the union declare k, and each declaration keeps its entry, so u.k is listed twice.
  EXPECT_EQ(paths, (std::vector<std::string>{"grid", "grid[][].x", "words", "u", "u.k", "u.m", "u.k"}));
  // Items that are plain strings declare no properties, so the array has no children and is shown
  // on a single line.
  EXPECT_TRUE(vz::children(*root.property("words")).empty());

  std::string text;
  vz::pretty_json::write(vz::condensed_object(root), 0, text);
  // Both sides are parsed before the comparison, so indentation does not matter. Each array level
  // becomes a "[]" key holding a one-element array, which is why grid shows two of them. A map has
  // room for only one k, unlike the flattened list: the string from the first member gives way to
  // the int64 from the second.
  EXPECT_EQ(sr_json(text), sr_json(R"js({
      "grid (array<array<object>>)": {"[]": [{"[]": [{"x": "int64"}]}]},
      "words": "array<string>",
      "u (union<object|object>)": {"k": "int64", "m": "boolean"}})js"));
  // The later "k" replaces the earlier one and keeps its first position.
  const ElementProperty condensed = vz::condensed_object(root);
  const auto& u = condensed.map().get("u (union<object|object>)")->map();
  EXPECT_EQ(u.at(0).key.view(), "k");
}

TEST(SchemaMetaGraph, VerticesPerLabelEdgesPerDeclaredConnection) {
  const GraphSchema s = sr_schema(R"({"vertices": {
      "person": {"schema": {"type": "object", "description": "a human", "properties": {"name": {"type": "string"}}}},
      "software": {"schema": {"type": "object"}}},
    "edges": {
      "created": {"connections": [{"from": "person", "to": "software"}, {"from": "software", "to": "software"}],
                  "schema": {"type": "object", "properties": {"weight": {"type": "number"}}}},
      "any_in": {"connections": [{"from": "*", "to": "person"}]},
      "to_ghost": {"connections": [{"from": "person", "to": "ghost"}]}}})");
  const auto g = sr::meta_graph::to_graph(s);
  // The label created declares two connections and so yields two edges. any_in starts at the
  // wildcard and to_ghost ends at a label that is not declared; neither has two vertices to join,
  // so no edge is made for them. The description key appears only on person, the one label that
  // has a description.
  EXPECT_EQ(sr_describe(g), (std::vector<std::string>{"person [schema_vertex] label_name description schema",
                                                      "software [schema_vertex] label_name schema",
                                                      "created: person -> software label_name schema",
                                                      "created: software -> software label_name schema"}));
  // The label name serves as the vertex id, so a label can be looked up directly.
  const auto* person = g.vertex_properties(*g.find_vertex("person"));
  EXPECT_EQ(person->get("description")->as_str(), "a human");
  EXPECT_EQ(*person->get("schema"), s.vertex("person")->schema.to_value());
  // Both edges of one label carry equal properties.
  std::vector<marrowvine::value::PropertyMap> edge_props;
  g.for_each_edge([&](auto h) { edge_props.push_back(*g.edge_properties_at(h.index)); });
  // The size is asserted first because the lines below index both entries.
  ASSERT_EQ(edge_props.size(), 2u);
  EXPECT_EQ(edge_props[0], edge_props[1]);
  EXPECT_EQ(edge_props[0].get("label_name")->as_str(), "created");

  EXPECT_EQ(sr::meta_graph::to_graph(GraphSchema{}).vertex_count(), 0u);
}

TEST(SchemaMetaGraph, NarrowingKeepsConnectionsBetweenChosenLabels) {
  const GraphSchema s = sr_schema(R"({"mode": "open", "meta": {"owner": "x"},
    "vertices": {"person": {"schema": {"type": "object"}}, "software": {"schema": {"type": "object"}}},
    "edges": {
      "created": {"connections": [{"from": "person", "to": "software"}, {"from": "*", "to": "software"}]},
      "knows": {"connections": [{"from": "person", "to": "person"}]},
      "free": {}}})");
  // Prints the number of connections with each edge label, so that a label which stays but loses
  // some of its connections can be told from an untouched one.
  auto labels_of = [](const GraphSchema& n) {
    std::vector<std::string> out;
    for (const auto& [k, v] : n.vertices()) out.push_back("v:" + k);
    for (const auto& [k, e] : n.edges()) out.push_back("e:" + k + "/" + std::to_string(e.connections.size()));
    return out;
  };
  // An edge label stays only if at least one of its connections has both ends among the chosen
  // labels. With person alone that holds for knows; created also needs software, and free has no
  // connection at all.
  EXPECT_EQ(labels_of(sr::meta_graph::subgraph_labels(s, {"person"})), (std::vector<std::string>{"v:person", "e:knows/1"}));
  // The repeated person and the order of the request have no effect on the result. Both ends of
  // person to software are chosen, but the wildcard is not, so created keeps one of its two
  // connections.
  EXPECT_EQ(labels_of(sr::meta_graph::subgraph_labels(s, {"software", "person", "person"})),
            (std::vector<std::string>{"v:person", "v:software", "e:created/1", "e:knows/1"}));
  // The wildcard is matched as a name like the others and does not stand for all labels. Choosing
  // it keeps the connection from * to software and drops the one from person, and no vertex label
  // is made for it.
  EXPECT_EQ(labels_of(sr::meta_graph::subgraph_labels(s, {"software", "*"})),
            (std::vector<std::string>{"v:software", "e:created/1"}));
  // An unknown label is no error and simply selects nothing. Mode and meta belong to the schema as
  // a whole, so they are carried over even when no label is left.
  const GraphSchema none = sr::meta_graph::subgraph_labels(s, {"ghost"});
  EXPECT_TRUE(labels_of(none).empty());
  EXPECT_EQ(none.mode(), sr::SchemaMode::Open);
  EXPECT_EQ(none.meta(), s.meta());
}
