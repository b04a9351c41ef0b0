// GraphSON: the value codec, the reader's framing, notes and errors, the writer's
// exact lines, round trips, all-or-nothing imports and file replacement.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "graph/shared/graph.hpp"
#include "io/graph_files.hpp"
#include "io/graphson.hpp"
#include "value/compressed.hpp"
#include "value/json_reader.hpp"
#include "value/uuid.hpp"
#include "value/value_map.hpp"

namespace {

namespace gs = marrowvine::io::graphson;
namespace mvio = marrowvine::io;
namespace mvg = marrowvine::graph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// A parse failure is recorded without ending the test, and a default value is handed back so the
// caller still has something to decode. The later checks then run on that default, so when several
// failures are printed, the one showing the JSON text is the one to read first.
marrowvine::value::PhysicalValue gstest_json(std::string_view text) {
  auto v = marrowvine::value::read_json(text, 264);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : marrowvine::value::PhysicalValue{};
}

// Values are compared as the writer's text because the type tag is part of it: an integer 3 and a
// float 3.0 give different strings, so a decoder that picked the wrong kind is caught even when
// the numbers are equal.
std::string gstest_typed(const ElementProperty& v) {
  std::string out;
  EXPECT_TRUE(gs::write_typed(v, out).has_value());
  return out;
}

// The result is returned unasserted, so tests of failing input can look at the error themselves.
// The default limit is 2^29 = 536870912 bytes, far above the texts used here; a test of the limit
// passes its own small one. The graph is the caller's and may already hold elements, which is how
// clashes with earlier ids are set up.
std::expected<gs::ImportReport, marrowvine::error::IOError> gstest_read(mvg::TraversalGraph& g, const std::string& text,
                                                                        std::uint64_t limit = std::uint64_t(1) << 29) {
  std::istringstream in(text);
  return gs::GraphSONImport::new_().with_max_text_bytes(limit).import_outside_units(g, in, {});
}

// The exporter hands its output over in pieces through the callback, so they must be appended in
// call order to get the whole text. An empty expected tells it to go on; a string in its place
// would report a write failure.
std::string gstest_write(const mvg::TraversalGraph& g) {
  std::string out;
  auto r = gs::graphson_export(g, [&](std::string_view b) -> std::expected<void, std::string> {
    out.append(b);
    return {};
  });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return out;
}

// An unknown id gives the shared empty map, which is static so that the returned reference
// outlives the call; a lookup in it then fails in the caller's own check. For a known id, keep the
// graph alive and unchanged while the reference is in use.
const PropertyMap& gstest_props(const mvg::TraversalGraph& g, std::string_view id) {
  static const PropertyMap none;
  auto h = g.find_vertex(id);
  return h ? g.vertex_properties_at(h->index) : none;
}

// Each JSON text is decoded and, if that works, encoded again, so one row pins both directions. A
// row that must be skipped gives instead the text that explains the skip.
TEST(GraphSONValues, DecodingTypedAndUntypedForms) {
  struct Case {
    const char* json;
    const char* written;  // the value written back, or empty when skipped
    const char* skip;     // the skip's reason or type tag
  };
  // Rows come in pairs that mark a boundary. A g:Int32 of 5000000000 is kept, though it is above
  // 2147483647, and comes back as g:Int64. A g:Double takes the integer 3, but a g:Int64 refuses
  // 1.0. "NaN" is accepted and "nan" is not. A map that gives "a" as 1 and then 2 keeps 2. One bad
  // member, as in the last list, makes the whole list fail.
  const Case cases[] = {
      {R"({"@type":"g:Int32","@value":5000000000})", R"({"@type":"g:Int64","@value":5000000000})", ""},
      {R"({"@type":"g:Int64","@value":1.0})", "", "an integer type needs an integer payload"},
      {R"({"@type":"g:Double","@value":3})", R"({"@type":"g:Double","@value":3.0})", ""},
      {R"({"@type":"g:Float","@value":"NaN"})", R"({"@type":"g:Double","@value":"NaN"})", ""},
      {R"({"@type":"g:Double","@value":"nan"})", "", "a floating-point type needs a number payload"},
      {R"({"@type":"g:Double","@value":-0.0})", R"({"@type":"g:Double","@value":0.0})", ""},
      {R"({"@type":"g:UUID","@value":"0AE5E5D5-1F7E-4F0B-9C3F-2B1D5A6C7E8F"})",
       R"({"@type":"g:UUID","@value":"0ae5e5d5-1f7e-4f0b-9c3f-2b1d5a6c7e8f"})", ""},
      {R"({"@type":"g:UUID","@value":"0ae5e5d51f7e4f0b9c3f2b1d5a6c7e8f"})", "", "g:UUID needs a canonical UUID string"},
      {R"({"@type":"gx:Char","@value":"abc"})", R"("abc")", ""},
      {R"({"@type":"g:Set","@value":[1,1]})", R"({"@type":"g:List","@value":[{"@type":"g:Int64","@value":1},{"@type":"g:Int64","@value":1}]})", ""},
      {R"({"@type":"g:Map","@value":["a",1,"a",2]})", R"({"@type":"g:Map","@value":["a",{"@type":"g:Int64","@value":2}]})", ""},
      {R"({"@type":"g:Map","@value":["a",1,"b"]})", "", "g:Map needs an even number of items"},
      {R"({"@type":"g:Map","@value":[1,2]})", "", "a g:Map key must be a string"},
      {R"({"@type":"g:Map","@value":[{"@type":"gx:Char","@value":"k"},true]})", R"({"@type":"g:Map","@value":["k",true]})", ""},
      {R"({"@type":"g:LocalDate","@value":"2020-01-01"})", "", "g:LocalDate"},
      {R"({"@type":"g:Vertex","@value":{}})", "", "g:Vertex"},
      {R"({"@type":"Int32","@value":1})", "", "Int32"},
      {R"({"@type":"g:Int64"})", "", "an @type object must have exactly the keys @type and @value"},
      {R"({"@type":"g:Int64","@value":1,"x":2})", "", "an @type object must have exactly the keys @type and @value"},
      {R"({"@type":5,"@value":1})", "", "an @type object must have exactly the keys @type and @value"},
      {R"({"@value":1})", R"({"@type":"g:Map","@value":["@value",{"@type":"g:Int64","@value":1}]})", ""},
      {R"([1,{"@type":"g:Int64","@value":"x"}])", "", "an integer type needs an integer payload"},
      {R"(1e2)", R"({"@type":"g:Double","@value":100.0})", ""},
  };
  for (const auto& c : cases) {
    auto d = gs::decode_property(gstest_json(c.json));
    // The expected text selects the branch, so a new row must fill in exactly one of its last two
    // fields.
    if (*c.written != '\0') {
      ASSERT_TRUE(d.has_value()) << c.json;
      EXPECT_EQ(gstest_typed(*d), c.written) << c.json;
    } else {
      ASSERT_FALSE(d.has_value()) << c.json;
      const auto& s = d.error();
      // A skip with a stated reason is compared by that reason; one without falls back to the
      // kind's text, which is the type tag, such as g:LocalDate or the unprefixed Int32.
      const std::string got = s.reason ? std::string(*s.reason) : s.kind.text;
      EXPECT_EQ(got, c.skip) << c.json;
    }
  }
  // The table compares only texts, so the note tag is checked here: date types and other
  // unsupported types carry different tags even though both are skipped.
  auto date = gs::decode_property(gstest_json(R"({"@type":"g:LocalDate","@value":"x"})"));
  EXPECT_EQ(date.error().kind.tag, gs::NoteTag::SkippedDateTime);
  auto vertex = gs::decode_property(gstest_json(R"({"@type":"g:Vertex","@value":{}})"));
  EXPECT_EQ(vertex.error().kind.tag, gs::NoteTag::SkippedUnsupportedType);
}

// Pins the limit from both sides: 128 arrays inside each other decode and 129 do not.
TEST(GraphSONValues, NestingDepthOfProperties) {
  // Builds n opening and then n closing brackets, so nested(2) is [[]], whose depth is 2 with an
  // empty innermost array.
  auto nested = [](int n) { return std::string(std::size_t(n), '[') + std::string(std::size_t(n), ']'); };
  EXPECT_TRUE(gs::decode_property(gstest_json(nested(128))).has_value());
  // The text must still parse as JSON at this depth, since gstest_json would report a failure
  // otherwise; the refusal tested here is the property decoder's own.
  auto deep = gs::decode_property(gstest_json(nested(129)));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(*deep.error().reason, "the value is nested too deeply");
}

// An id ends up as text whatever its JSON type, so 7, "7" and a g:Int64 of 7 name the same
// element, while 7.0 is a different id. The text is made from the parsed number, not copied from
// the file: 1e2 becomes "100.0".
TEST(GraphSONValues, IdsOfEveryShape) {
  // Ids are looser than property values. A g:UUID of "ABC" is only lowercased, where a property
  // would need the canonical form. A bare null means no id, but a typed null gives the text
  // "null". An object holding relationId is reduced to that member, and a typed object without
  // @value gives no id.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"7", "7"},
      {"7.0", "7.0"},
      {"1e2", "100.0"},
      {"true", "true"},
      {"null", std::nullopt},
      {R"([1, "a"])", R"([1,"a"])"},
      {R"({"@type":"g:Int64","@value":7})", "7"},
      {R"({"@type":"g:UUID","@value":"ABC"})", "abc"},
      {R"({"@type":"x:Rel","@value":{"relationId":"r1"}})", "r1"},
      {R"({"@type":"g:Int64","@value":null})", "null"},
      {R"({"@type":"g:Int64"})", std::nullopt},
  };
  for (const auto& [json, id] : cases) EXPECT_EQ(gs::decode_id(gstest_json(json)), id) << json;
  // This text form of infinity differs from the one in typed values, where the same number is
  // written "-Infinity".
  EXPECT_EQ(gs::float_text(-HUGE_VAL), "-inf");
}

// Starts from values built in memory, so it reaches kinds that decoding does not produce from
// these tests' JSON, such as vertex references, value maps and compressed text.
TEST(GraphSONValues, EncodingEveryKind) {
  PropertyMap nested{{"k", ElementProperty::integer(1)}};
  marrowvine::value::ValueMap vm;
  vm.insert(ElementProperty::integer(1), ElementProperty::string("one"));
  auto compressed = marrowvine::value::CompressedText::compress(std::string(200, 'z'));
  ASSERT_TRUE(compressed.has_value());
  const std::pair<ElementProperty, std::string> cases[] = {
      {ElementProperty::integer(-5), R"({"@type":"g:Int64","@value":-5})"},
      {ElementProperty::floating(2.0), R"({"@type":"g:Double","@value":2.0})"},
      {ElementProperty::floating(-HUGE_VAL), R"({"@type":"g:Double","@value":"-Infinity"})"},
      {ElementProperty::string("q\"b\\t\t"), R"("q\"b\\t\t")"},
      {ElementProperty::string("\x01\x0c"), R"("\u0001\u000c")"},
      {ElementProperty::array({}), R"({"@type":"g:List","@value":[]})"},
      {ElementProperty::property_map(PropertyMap()), R"({"@type":"g:Map","@value":[]})"},
      {ElementProperty::vertex_ref(nested), R"({"@type":"g:Map","@value":["k",{"@type":"g:Int64","@value":1}]})"},
      {ElementProperty::value_map(vm), R"({"@type":"g:Map","@value":[{"@type":"g:Int64","@value":1},"one"]})"},
      {ElementProperty::compressed(std::move(*compressed)), "\"" + std::string(200, 'z') + "\""},
      {ElementProperty::null(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(gstest_typed(v), text);
}

// Every row is read with a limit of 32 bytes. The longest of the rows meant to fail for another
// reason, the one with "mode", is 31 bytes, so the size check cannot hide the error it is there
// for. The two rows with 40 x's go over the limit, once on a single line and once in a document
// over two lines.
TEST(GraphSONRead, MalformedFilesFailWithTheirErrors) {
  const std::string big(40, 'x');
  // Byte positions count from 0: in the third row the object fills bytes 0 to 8 less the space at
  // 8, so the stray x is at 9. Bad UTF-8 is worded differently for a single line and for a
  // document of several lines. Keep new rows within 32 bytes unless they test the limit.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"id\":1}\n[", "GraphSON parse error at line 2: unexpected end of the JSON text at byte 1"},
      {"[\n", "GraphSON parse error at line 1: unexpected end of the JSON text at byte 1"},
      {"{\"id\":1} x", "GraphSON parse error at line 1: unexpected text after the JSON value at byte 9"},
      {"{\"id\":1}\n\xEF\xBB\xBF{\"id\":2}", "GraphSON parse error at line 2: unexpected character at byte 0"},
      {"{\"id\":\"\xff\"}", "GraphSON parse error at line 1: the line is not valid UTF-8"},
      {"{\n\"id\": \xff}", "GraphSON parse error at line 1: the input is not valid UTF-8"},
      {"{\n\"id\": 1,\n", "GraphSON parse error at line 1: expected a string key in an object at byte 11"},
      {"7", "GraphSON parse error at line 1: line 1: a vertex must be a JSON object"},
      {"{\"vertices\":[{\"id\":1},5]}", "GraphSON parse error at line 2: vertices[1]: a vertex must be a JSON object"},
      {"{\"vertices\":{}}", "GraphSON parse error at line 1: \"vertices\" must be an array of vertex objects"},
      {"{\"mode\":\"NORMAL\",\"vertices\":[]}",
       "Unsupported GraphSON variant at line 1: this is the TinkerPop 2 (Blueprints) GraphSON format"},
      {"\n{\"_id\":1}", "Unsupported GraphSON variant at line 2: this is the TinkerPop 2 (Blueprints) GraphSON format"},
      {"{\"id\":1,\"@class\":\"m\"}",
       "Unsupported GraphSON variant at line 1: this is typed GraphSON 1.0 (@class)"},
      {"{\"id\":\"" + big + "\"}", "GraphSON input at line 1 is larger than the limit of 32 bytes"},
      {"{\n\"id\":\"" + big + "\"}", "GraphSON input at line 1 is larger than the limit of 32 bytes"},
  };
  for (const auto& [text, message] : cases) {
    // A fresh graph for each row keeps an id read in one row from clashing in the next.
    mvg::TraversalGraph g;
    auto r = gstest_read(g, text, 32);
    ASSERT_FALSE(r.has_value()) << text;
    // The whole message is compared, so a change of wording, line number or byte position fails
    // here.
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

TEST(GraphSONRead, FramingOfLinesAndDocuments) {
  {
    mvg::TraversalGraph g;
    auto r = gstest_read(g, "\xEF\xBB\xBF\r\n \xE3\x80\x80\n{\"id\":\"a\"}\r\n\n{\"id\":\"b\"}");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->to_string(), "imported 2 vertices and 0 edges");
  }
  {
    // A wrapped document on one line, then further records named by their index.
    mvg::TraversalGraph g;
    auto r = gstest_read(g, "{\"vertices\":[{\"id\":\"a\"}],\"edges\":[]}\n{\"id\":\"b\",\"x\":1}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->to_string(),
              "imported 2 vertices and 0 edges\n- ignored the unknown key 'edges': 1 (e.g. top level)\n"
              "- ignored the unknown key 'x': 1 (e.g. vertices[1])");
  }
  {
    // A pretty-printed document over several lines.
    mvg::TraversalGraph g;
    // The first line is only an opening brace, which is no complete JSON value, so the reader has
    // to take the following lines as part of the same document.
    auto r = gstest_read(g, "{\n  \"vertices\": [\n {\"id\": \"a\", \"label\": \"p\"},\n {\"id\": \"b\"}\n]\n}\n");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->vertices, 2u);
    EXPECT_TRUE(g.find_vertex("a").has_value());
  }
  {
    // With limit n, a document of exactly n bytes reads and one more byte fails.
    const std::string doc = "{\n\"id\":\"abc\"}";
    // The document is 13 bytes long. The added space makes 14 and is refused, although it would
    // change nothing in the parsed result: the limit counts bytes of text, not content. Each read
    // gets its own graph so that the id "abc" cannot be the cause of the failure.
    mvg::TraversalGraph g1, g2;
    EXPECT_TRUE(gstest_read(g1, doc, doc.size()).has_value());
    EXPECT_FALSE(gstest_read(g2, doc + " ", doc.size()).has_value());
  }
}

// One crowded vertex raises most of the notes at once, and two short records add a repeated id and
// a missing one. None of them fails the read: a bad part is left out and counted, and the rest of
// its vertex is kept.
TEST(GraphSONRead, VerticesPropertiesAndTheirNotes) {
  mvg::TraversalGraph g;
  // "age" is malformed because its typed object says value where @value is needed. "bad" is
  // neither an object nor an array, and "none" has an entry without a value. The file's own
  // "_meta" gives way because "name" has a meta-property that needs that key.
  const std::string text =
      "{\"id\":\"a\",\"label\":\"x::y::\",\"properties\":{"
      "\"name\":[{\"value\":\"n1\"},{\"value\":\"n2\",\"properties\":{\"since\":2009}}],"
      "\"age\":{\"id\":5,\"value\":{\"@type\":\"g:Int32\",\"value\":1}},"
      "\"bad\":5,"
      "\"none\":[{\"id\":1}],"
      "\"when\":{\"value\":{\"@type\":\"g:LocalDate\",\"@value\":\"2020\"}},"
      "\"_meta\":{\"value\":1}}}\n"
      "{\"id\":\"a\"}\n"
      "{\"label\":7}\n";
  auto r = gstest_read(g, text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->to_string(),
            "imported 2 vertices and 0 edges\n"
            "- '::' labels split into label sets: 1 (e.g. line 1: vertex \"a\", label \"x::y::\")\n"
            "- multi-valued vertex properties imported as arrays: 1 (e.g. line 1: vertex \"a\", property \"name\")\n"
            "- meta-properties imported into '_meta': 1 (e.g. line 1: vertex \"a\", property \"name\")\n"
            "- skipped malformed values: 1 (e.g. line 1: vertex \"a\", property \"age\" (an @type object must have "
            "exactly the keys @type and @value))\n"
            "- skipped malformed property or edge entries: 2 (e.g. line 1: vertex \"a\", property \"bad\"; "
            "line 1: vertex \"a\", property \"none\" (no value))\n"
            "- skipped date/time values (g:LocalDate, no date type yet): 1 (e.g. line 1: vertex \"a\", property \"when\")\n"
            "- skipped '_meta' properties of vertices with meta-properties ('_meta' holds those): 1 "
            "(e.g. line 1: vertex \"a\")\n"
            "- skipped vertices with an id already used in the file: 1 (e.g. line 2: vertex \"a\")\n"
            "- vertices without an id were given one: 1 (e.g. line 3: given id \"1\")");
  EXPECT_TRUE(r->has_skips());
  const auto& props = gstest_props(g, "a");
  // The list under _meta runs parallel to the values of the property: n1 has no meta-properties
  // and gets an empty map, so that {since: 2009} stays at the position of n2. Without the empty
  // map it would be read as belonging to n1.
  EXPECT_EQ(gstest_typed(ElementProperty::property_map(props)),
            R"({"@type":"g:Map","@value":["name",{"@type":"g:List","@value":["n1","n2"]},)"
            R"("_meta",{"@type":"g:Map","@value":["name",{"@type":"g:List","@value":[{"@type":"g:Map","@value":[]},)"
            R"({"@type":"g:Map","@value":["since",{"@type":"g:Int64","@value":2009}]}]}]}]})");
  // Splitting "x::y::" leaves an empty piece after the last separator, which must not become a
  // label.
  auto labels = g.vertex_labels_at(g.find_vertex("a")->index).to_vec();
  EXPECT_EQ(labels, (std::vector<std::string>{"x", "y"}));
}

// An edge may be written at its source, under outE, and again at its target, under inE. The test
// mixes matching, repeated, conflicting and incomplete copies and checks which of them become
// edges.
TEST(GraphSONRead, EdgeCopiesAndTheirNotes) {
  mvg::TraversalGraph g;
  // This vertex is not in the file; edge 8 points to it, which shows that endpoints are also
  // looked up in the graph as it was before the import.
  ASSERT_TRUE(g.add_vertex("old", {}, PropertyMap()).has_value());
  const std::string text =
      "{\"id\":\"a\",\"outE\":{\"knows\":[{\"id\":7,\"inV\":\"b\",\"properties\":{\"w\":0.5}},"
      "{\"id\":\"8\",\"inV\":\"old\"},{\"id\":9},{\"inV\":\"zz\"}],\"\":[{\"inV\":\"b\"}],\"bad\":5}}\n"
      "{\"id\":\"b\",\"inE\":{\"likes\":[{\"id\":7,\"outV\":\"a\"},{\"outV\":\"a\"}]},"
      "\"outE\":{\"knows\":[{\"id\":8,\"inV\":\"a\"}]}}\n"
      "{\"id\":\"c\",\"inE\":{\"x\":[{\"id\":\"e5\",\"outV\":\"b\"},{\"outV\":\"b\"}]},\"outE\":5}\n";
  auto r = gstest_read(g, text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->to_string(),
            "imported 3 vertices and 4 edges\n"
            "- skipped malformed property or edge entries: 3 (e.g. line 1: edge \"9\" has no inV; "
            "line 1: vertex \"a\", edge label \"bad\"; line 3: vertex \"c\", outE is not an object)\n"
            "- skipped edges to a vertex that does not exist: 1 (e.g. line 1: edge \"\" from \"a\" to \"zz\")\n"
            "- skipped edges with an id already used in the file: 1 (e.g. line 2: edge \"8\")\n"
            "- edges whose inE copy disagrees with the outE copy (outE kept): 1 (e.g. line 2: edge \"7\")");
  // knows a->b (7), knows a->old (8), unlabelled a->b, x b->c (e5); the id-less inE copies are dropped
  // because their out-vertices listed outE members.
  EXPECT_EQ(g.edge_count(), 4u);
  auto e7 = g.find_edge("7");
  ASSERT_TRUE(e7.has_value());
  EXPECT_EQ(g.edge_label_at(e7->index), std::optional<std::string_view>("knows"));
}

// Records after the first line are read by a direct path for the common shape and by the
// general path otherwise; a document on one line is read by the general path throughout. Both
// must give the same graph (elements, order, values) and the same report.
TEST(GraphSONRead, LineRecordsReadAsTheDocumentReadsThem) {
  // Each record adds a shape on which the two readings could part: spaces between tokens, @value
  // before @type, repeated keys, escapes, negative zero, the int64 extremes, and strings longer
  // than sixteen bytes with and without an escape. Adding or removing a record changes the totals
  // expected below.
  const std::vector<std::string> records = {
      R"({"id":"a","label":"person","properties":{"n":[{"id":{"@type":"g:Int64","@value":0},"value":{"@type":"g:Int64","@value":5}}],)"
      R"("f":{"value":1.5},"s":[{"value":"x y"}],"b":[{"value":true,"label":"q"}],"z":[{"value":null}],"e":[],"n":{"value":{"@type":"gx:Int32","@value":6}}},)"
      R"("outE":{"knows":[{"id":"e1","inV":"b","properties":{"w":{"@type":"g:Double","@value":0.5}}},{"id":"e2","inV":"c"},)"
      R"({"inV":"b","properties":{}}],"":[{"id":{"@type":"g:Int64","@value":77},"inV":{"@type":"g:Int64","@value":3}}]}})",
      R"( { "id" : "b" , "label" : "" , "inE" : { "knows" : [ {"id":"e1","outV":"a","properties":{"w":{"@type":"g:Double","@value":0.25}}},)"
      R"({"id":"e9","outV":"c","properties":{"w":{"@type":"g:Float","@value":"NaN"},"i":{"@value":-7,"@type":"g:Int32"},"d":{"@type":"g:Double","@value":3}}}]},)"
      R"("outE":{"likes":[{"id":"e3","inV":"old","x":[1,{"a":null}],"outV":"q"}]} } )",
      R"({"id":{"@type":"g:Int64","@value":3},"inE":{"":[{"id":77,"outV":"a"}],"knows":[{"id":"e2","outV":"a"}]}})",
      R"({"id":"c","outE":{"knows":[{"id":"e1","inV":"b"},{"id":"e4","inV":"nobody"},{"id":"e1","inV":"nobody"},{"id":"e9","inV":"b"}]}})",
      R"({"id":"c2","outE":{"knows":[{"inV":"a","properties":{"u":{"@type":"g:UUID","@value":"ABCDEF00-0000-0000-0000-000000000000"}}}]}})",
      R"({"id":"d\"q","label":"a\u0041"})",
      R"({"id":"d2","label":"x::y"})",
      R"({"id":"a"})",
      R"({"id":5,"properties":{"m":[{"value":1},{"value":2}]}})",
      R"({"id":"n1","properties":{"v":{"value":-0.0},"i":{"value":-0},"big":{"value":123456789012345678},"e":{"value":1e2},)"
      R"("neg":{"value":-12.5e-3},"max":{"value":9223372036854775807},"min":{"value":-9223372036854775808},"t":{"value":false}},)"
      R"("outE":{"k":[{"id":"-0x","inV":"n1","properties":{"f":{"@type":"g:Double","@value":-0.0},"x":{"@type":"g:Int64","@value":-3}}}]}})",
      R"({"id":"n2","inE":{"k":[{"outV":"n3"},{"outV":"n4"}]}})",
      R"({"id":"n3"})",
      R"({"id":"n4","outE":{}})",
      R"({"id":"t","properties":{"d":{"value":{"@type":"g:LocalDate","@value":"2020"}}}})",
      R"({"id":"u","foo":1})",
      R"({"id":"v1","inE":{"r":[{"id":"e50","outV":"v2","properties":{"k":"s","n":{"@value":3,"@type":"g:Int64"},"k":"t"}}]}})",
      R"({"id":"v2"})",
      R"({"id":"w","outE":{"k":[{"inV":"w","properties":{"arr":[1,2]}},{"inV":"w","properties":[1]},{"id":null,"inV":"w"}]}})",
      R"({"id":2.5})",
      R"({"id":{"@type":"g:UUID","@value":"ABC"},"label":7})",
      R"({"id":"m","properties":{"p":{"value":1,"properties":{"since":2}}}})",
      R"({"id":"m2","properties":{"p":{"value":1,"properties":{}},"_meta":{"value":2}}})",
      R"({"label":"nolabel"})",
      R"({"id":"last","inE":{"k":[{"id":"e60","outV":"zz"}]}})",
      R"({"id":"long","properties":{"s":{"value":"a long plain string of more than sixteen bytes, é and all"}},)"
      R"("outE":{"a label longer than sixteen bytes":[{"inV":"long","properties":{"s":"x\u0041 past sixteen bytes"}}]}})",
      R"({"id":"long2","properties":{"s":{"value":"another long string, an escape \" well past sixteen"}}})",
  };
  std::string lines = "{\"vertices\":[{\"id\":\"z0\"}]}";
  std::string doc = "{\"vertices\":[{\"id\":\"z0\"}";
  for (const auto& r : records) {
    lines += "\n" + r;
    doc += "," + r;
  }
  doc += "]}";
  // Results go out through parameters because a fatal googletest assertion can only be used in a
  // function returning void. Such a failure leaves this lambda alone, and the comparisons after it
  // still run.
  auto read = [](const std::string& text, std::string& report, std::string& exported, std::string& edge_ids) {
    mvg::TraversalGraph g;
    ASSERT_TRUE(g.add_vertex("old", {"o"}, PropertyMap()).has_value());
    auto r = gstest_read(g, text);
    if (!r) {
      // A failed read becomes report text, so a fault on one side shows up as a difference between
      // the reports, with its message.
      report = "error: " + r.error().message();
      return;
    }
    report = r->to_string();
    exported = gstest_write(g);
    // Slots are walked in storage order, with free ones passed over. This exposes the order in
    // which edges were added across the whole graph, which the export hides by grouping them under
    // each vertex, and it includes the ids given to edges that had none.
    for (std::uint32_t i = 0; i < g.edge_slot_count(); ++i)
      if (g.edge_slot_occupied(i)) edge_ids += std::string(g.edge_id_at(i)) + " ";
  };
  std::string report_lines, report_doc, export_lines, export_doc, ids_lines, ids_doc;
  read(lines, report_lines, export_lines, ids_lines);
  read(doc, report_doc, export_doc, ids_doc);
  // Agreement alone would also hold if both reads failed in the same way, so the checks on fixed
  // counts further down are needed too.
  EXPECT_EQ(report_lines, report_doc);
  EXPECT_EQ(export_lines, export_doc);
  EXPECT_EQ(ids_lines, ids_doc);
  // The file is not a trivial one: edges from both copies, notes of every edge kind.
  EXPECT_NE(report_lines.find("imported 26 vertices and 14 edges"), std::string::npos) << report_lines;
  // The 26 records hold one repeated "a", and z0 brings the total back to 26 vertices. The missing
  // endpoints are "nobody" for e4 and "zz" for e60. The second e1 that points to "nobody" counts
  // as a repeat instead, so the id is checked before the endpoint.
  for (const char* note : {"skipped edges with an id already used in the file: 2",
                           "edges whose inE copy disagrees with the outE copy (outE kept): 1",
                           "skipped edges to a vertex that does not exist: 2"})
    EXPECT_NE(report_lines.find(note), std::string::npos) << report_lines;
  // Edge e50 gives "k" twice, as "s" and then "t": the last value wins but the key stays in its
  // first place, ahead of "n". The number 3 is also read correctly although its @value comes
  // before its @type.
  EXPECT_NE(export_lines.find(R"("e50","outV":"v2","properties":{"k":"t","n":{"@type":"g:Int64","@value":3}})"),
            std::string::npos)
      << export_lines;
}

// Errors of records after the first line, whichever path reads them.
TEST(GraphSONRead, LaterRecordsFailWithTheirErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"id\":\"a\"}\n{\"id\":\"b\"} x", "GraphSON parse error at line 2: unexpected text after the JSON value at byte 11"},
      {"{\"id\":\"a\"}\n{\"id\":\"b\",}", "GraphSON parse error at line 2: expected a string key in an object at byte 10"},
      {"{\"id\":\"a\"}\n{\"id\":1e999}", "GraphSON parse error at line 2: number out of the float64 range at byte 6"},
      {"{\"id\":\"a\"}\n{\"id\":01}", "GraphSON parse error at line 2: invalid number at byte 8"},
      {"{\"id\":\"a\"}\n{\"id\":\"b\",\"properties\":{\"x\":{\"value\":99999999999999999999}}}",
       "GraphSON parse error at line 2: integer out of the int64 range at byte 37"},
      {"{\"id\":\"a\"}\n{\"id\":\"b\",\"_id\":1}",
       "Unsupported GraphSON variant at line 2: this is the TinkerPop 2 (Blueprints) GraphSON format"},
      {"{\"id\":\"a\"}\n{\"id\":\"old\"}", "Vertex with ID 'old' already exists"},
      {"{\"id\":\"a\"}\n{\"id\":\"b\",\"outE\":{\"k\":[{\"id\":\"e\",\"inV\":\"a\"}]}}", "Edge with ID 'e' already exists"},
      {"{\"id\":\"a\"}\n{\"id\":\"b\",\"outE\":{\"k\":[{\"inV\":\"a\"},{\"id\":\"1\",\"inV\":\"a\"}]}}",
       "Edge with ID '1' already exists"},
      // An inE copy naming the id the store gave an id-less outE copy into the same vertex.
      {"{\"id\":\"a\"}\n{\"id\":\"b\",\"outE\":{\"k\":[{\"inV\":\"c\"}]}}\n"
       "{\"id\":\"c\",\"inE\":{\"k\":[{\"id\":\"1\",\"outV\":\"a\"}]}}",
       "Edge with ID '1' already exists"},
  };
  for (const auto& [text, message] : cases) {
    mvg::TraversalGraph g;
    auto old = g.add_vertex("old", {}, PropertyMap());
    // Puts a vertex "old" and an edge "e" into the graph before the read, which the rows about
    // existing ids depend on; the other rows are not affected by them.
    ASSERT_TRUE(old && g.add_edge("e", std::nullopt, *old, *old, PropertyMap()).has_value());
    auto r = gstest_read(g, text);
    ASSERT_FALSE(r.has_value()) << text;
    // Only part of the message is matched, so text around it may change without breaking these
    // rows.
    EXPECT_NE(r.error().message().find(message), std::string::npos) << r.error().message();
  }
}

// Only ids the file itself gave make a later element a repeat; an id the graph held before,
// or one the import generated, is a clash that fails the read.
TEST(GraphSONRead, IdsFromOutsideTheFileClash) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each file is a single record, so the clash arises on the first line, which is read differently
  // from later ones. In the second row the edge without an id is given "1" and the next edge asks
  // for "1". Had the file itself named "1" twice, the second would only have been skipped with a
  // note.
  const Case cases[] = {
      {"{\"id\":\"old\"}\n", "Vertex with ID 'old' already exists"},
      {"{\"id\":\"a\",\"outE\":{\"k\":[{\"inV\":\"a\"},{\"id\":\"1\",\"inV\":\"a\"}]}}\n", "Edge with ID '1' already exists"},
      {"{\"id\":\"a\",\"outE\":{\"k\":[{\"id\":\"e\",\"inV\":\"a\"}]}}\n", "Edge with ID 'e' already exists"},
  };
  for (const auto& c : cases) {
    mvg::TraversalGraph g;
    auto old = g.add_vertex("old", {}, PropertyMap());
    ASSERT_TRUE(old && g.add_edge("e", std::nullopt, *old, *old, PropertyMap()).has_value());
    auto r = gstest_read(g, c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
}

TEST(GraphSONWrite, ExactLines) {
  mvg::TraversalGraph g;
  auto a = g.add_vertex("a", {"city"}, PropertyMap{{"name", ElementProperty::string("north")}});
  auto b = g.add_vertex("b", {"city"}, PropertyMap());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(g.add_edge("e1", "road", *a, *b, PropertyMap{{"km", ElementProperty::integer(12)}}).has_value());
  // The edge appears in full on both lines, as outE at "a" and as inE at "b", each copy naming
  // only the other end. Vertex properties are wrapped in a list with a numbered id, while edge
  // properties are plain values. Parts with nothing in them are left out, so "b" has no
  // "properties" key.
  EXPECT_EQ(gstest_write(g),
            R"({"id":"a","label":"city","outE":{"road":[{"id":"e1","inV":"b","properties":{"km":{"@type":"g:Int64","@value":12}}}]},"properties":{"name":[{"id":{"@type":"g:Int64","@value":0},"value":"north"}]}})"
            "\n"
            R"({"id":"b","label":"city","inE":{"road":[{"id":"e1","outV":"a","properties":{"km":{"@type":"g:Int64","@value":12}}}]}})"
            "\n");

  // Newest edge first, groups in the order first met, a self-loop on both sides, meta-properties back.
  mvg::TraversalGraph h;
  // The _meta list lines up with the two names: {x: 1} belongs to "a" and the empty map to "b".
  // The writer moves x back beside "a", writes nothing extra for "b", and does not list _meta as a
  // property.
  auto v = h.add_vertex("5", {}, PropertyMap{{"name", ElementProperty::array({ElementProperty::string("a"),
                                                                                ElementProperty::string("b")})},
                                             {"_meta", ElementProperty::property_map(PropertyMap{
                                                           {"name", ElementProperty::array(
                                                                        {ElementProperty::property_map(PropertyMap{
                                                                             {"x", ElementProperty::integer(1)}}),
                                                                         ElementProperty::property_map(PropertyMap())})}})}});
  ASSERT_TRUE(v.has_value());
  // The edges are added as x, unlabelled, x. Walking them newest first gives 3, 2, 1, so the group
  // "x" is met first and holds 3 and then 1, and "edge" follows with 2. Changing the order of
  // these calls changes the expected text.
  ASSERT_TRUE(h.add_edge("1", "x", *v, *v, PropertyMap()).has_value());
  ASSERT_TRUE(h.add_edge("2", std::nullopt, *v, *v, PropertyMap()).has_value());
  ASSERT_TRUE(h.add_edge("3", "x", *v, *v, PropertyMap()).has_value());
  EXPECT_EQ(gstest_write(h),
            R"({"id":"5","label":"vertex","inE":{"x":[{"id":"3","outV":"5"},{"id":"1","outV":"5"}],"edge":[{"id":"2","outV":"5"}]},)"
            R"("outE":{"x":[{"id":"3","inV":"5"},{"id":"1","inV":"5"}],"edge":[{"id":"2","inV":"5"}]},)"
            R"("properties":{"name":[{"id":{"@type":"g:Int64","@value":0},"value":"a","properties":{"x":{"@type":"g:Int64","@value":1}}},)"
            R"({"id":{"@type":"g:Int64","@value":1},"value":"b"}]}})"
            "\n");
}

// Exports a graph, imports the text into an empty one, and compares both the values and a second
// export. The values are chosen where a round trip easily loses something: the smallest int64,
// 0.1, NaN, infinity, control characters and nested nulls.
TEST(GraphSONRoundTrip, EveryValueKindReadsBack) {
  mvg::TraversalGraph g;
  const auto uuid = *marrowvine::value::uuid::parse_canonical("0ae5e5d5-1f7e-4f0b-9c3f-2b1d5a6c7e8f");
  auto compressed = marrowvine::value::CompressedText::compress(std::string(300, 'q') + "tail");
  ASSERT_TRUE(compressed.has_value());
  PropertyMap inner{{"deep", ElementProperty::array({ElementProperty::null(), ElementProperty::boolean(false)})}};
  PropertyMap props{
      {"s", ElementProperty::string("t\"ext\n\x01 é")},
      {"i", ElementProperty::integer(std::numeric_limits<std::int64_t>::min())},
      {"f", ElementProperty::floating(0.1)},
      {"nan", ElementProperty::floating(std::nan(""))},
      {"inf", ElementProperty::floating(HUGE_VAL)},
      {"b", ElementProperty::boolean(true)},
      {"u", ElementProperty::uuid(uuid)},
      {"l", ElementProperty::array({ElementProperty::integer(1), ElementProperty::string("x")})},
      {"m", ElementProperty::property_map(PropertyMap{{"inner", ElementProperty::property_map(inner)}})},
      {"c", ElementProperty::compressed(std::move(*compressed))},
      {"n", ElementProperty::null()},
  };
  auto a = g.add_vertex("a", {"p", "q"}, props);
  auto b = g.add_vertex("b", {}, PropertyMap());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(g.add_edge("e", "rel", *a, *b, PropertyMap{{"u", ElementProperty::uuid(uuid)}}).has_value());
  ASSERT_TRUE(g.add_edge("f", std::nullopt, *b, *a, PropertyMap()).has_value());
  const std::string first = gstest_write(g);

  mvg::TraversalGraph back;
  auto r = gstest_read(back, first);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Without this check a dropped value would show only as a difference further down; here the
  // report names what was skipped.
  EXPECT_FALSE(r->has_skips()) << r->to_string();
  EXPECT_EQ(back.vertex_count(), 2u);
  EXPECT_EQ(back.edge_count(), 2u);
  const auto& got = gstest_props(back, "a");
  for (const auto& e : props) {
    const ElementProperty* v = got.get(e.key.view());
    ASSERT_NE(v, nullptr) << e.key.view();
    // NaN is unequal even to itself, so it is tested on the number that came back rather than
    // compared.
    if (e.key.view() == "nan") {
      EXPECT_TRUE(std::isnan(v->number().as_float()));
    } else {
      // Comparing the written forms lets the compressed text match although it comes back from an
      // ordinary JSON string; a comparison of the stored kinds could tell them apart.
      EXPECT_EQ(gstest_typed(*v), gstest_typed(e.value)) << e.key.view();
    }
  }
  // The kind is checked as well, since a UUID that came back as a plain string would print the
  // same digits when read by eye but behave as another type.
  EXPECT_TRUE(got.get("u")->is_uuid());
  // A label-less vertex comes back labelled "vertex"; otherwise the second export equals the first.
  std::string expected = first;
  // Equal texts also mean that the order of vertices, edges and properties survived, which the
  // separate checks above do not cover.
  EXPECT_EQ(gstest_write(back), expected);
}

// Runs a failing import, a good one and one of a missing file against the same shared graph, in
// that order; the counts expected after the good import rely on the failed one having added
// nothing.
TEST(GraphSONImport, AFailedImportLeavesTheGraphAsItWas) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("gs_unit_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  mvg::TraversalGraph base;
  auto x = base.add_vertex("x", {}, PropertyMap());
  ASSERT_TRUE(x && base.add_edge("used", std::nullopt, *x, *x, PropertyMap()).has_value());
  auto shared = mvg::shared::Graph::new_(std::move(base));
  // Taken before the import, so that a commit which left the counts unchanged would still be
  // noticed.
  const auto seq = *shared->last_commit_seq();

  const std::string bad = (dir / "bad.json").string();
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the import opens it. Vertex "a" is new and acceptable; the fault is its edge id
  // "used", which the graph already holds.
  std::ofstream(bad) << "{\"id\":\"a\",\"outE\":{\"k\":[{\"id\":\"used\",\"inV\":\"x\"}]}}\n{\"id\":\"b\"}\n";
  auto r = mvio::import_graphson_file(*shared, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(shared->counts(), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(*shared->last_commit_seq(), seq);

  const std::string good = (dir / "good.json").string();
  std::ofstream(good) << "{\"id\":\"a\",\"outE\":{\"k\":[{\"inV\":\"x\"}]}}\n";
  auto ok = mvio::import_graphson_file(*shared, good);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // One vertex and one edge are added to the original 1 and 1. The new edge ends at "x", which was
  // there before the file, so the graph is still usable and searchable after the failed import.
  EXPECT_EQ(shared->counts(), (std::pair<std::size_t, std::size_t>{2, 2}));

  auto missing = mvio::import_graphson_file(*shared, (dir / "none.json").string());
  ASSERT_FALSE(missing.has_value());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(missing.error().message().rfind("Failed to read file '", 0), 0u);
  std::filesystem::remove_all(dir);
}

// The export goes to a path that is a symbolic link to another file. The link itself must be
// replaced by a regular file, and the file it pointed to must keep its contents; writing through
// the link would destroy them.
TEST(GraphSONExport, ReplacesTheFileWholeAndNeverFollowsALink) {
  const auto dir = std::filesystem::temp_directory_path() / ("gs_export_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  mvg::TraversalGraph g;
  ASSERT_TRUE(g.add_vertex("a", {}, PropertyMap()).has_value());
  auto shared = mvg::shared::Graph::new_(std::move(g));

  const auto victim = dir / "victim.txt";
  std::ofstream(victim) << "keep";
  const auto link = dir / "out.json";
  std::filesystem::create_symlink(victim, link);
  ASSERT_TRUE(mvio::export_graphson_file(*shared, link.string()).has_value());
  // If the export had opened the path and written in place, the link would still exist and the
  // "keep" checked below would be gone.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  std::ifstream v(victim);
  std::string kept((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  std::ifstream o(link);
  std::string written((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "{\"id\":\"a\",\"label\":\"vertex\"}\n");

  // The folder "missing" was not created, so the export has nowhere to put its file and must
  // return an error instead of creating the folder.
  auto failed = mvio::export_graphson_file(*shared, (dir / "missing" / "x.json").string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().rfind("Failed to write file '", 0), 0u);
  // Counted after both a successful and a failed export. The two entries are victim.txt and
  // out.json.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary left behind
  std::filesystem::remove_all(dir);
}

}  // namespace
