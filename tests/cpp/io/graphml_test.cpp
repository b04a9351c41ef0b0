// GraphML reading and writing: malformed documents and their errors, the exact
// bytes of the writer, key types that read back, and file replacement.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/atomic_file.hpp"
#include "graph/shared/graph.hpp"
#include "io/graph_files.hpp"
#include "io/graphml.hpp"
#include "io/graphml/line_ends.hpp"
#include "graph/schema/schema.hpp"
#include "value/physical.hpp"
#include "value/uuid.hpp"

namespace {

namespace mvio = marrowvine::io;
namespace mvg = marrowvine::graph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// Feeds a text to the stream importer and hands its result back unchanged, so a test can compare
// the exact error message. What the graph holds after a failure is also left for the caller to
// look at; one test counts the vertices that were added before the fault.
std::expected<void, marrowvine::error::IOError> gmltest_read(mvg::TraversalGraph& g, const std::string& text) {
  std::istringstream in(text);
  return mvio::graphml_import_outside_units(g, in, {});
}

// Collects the writer's output by appending each piece the sink is given, so the pieces must
// arrive in document order. A failed export is recorded as a non-fatal failure and the bytes
// written up to then are still returned; the caller's own comparison then fails as well.
std::string gmltest_write(const mvg::TraversalGraph& g, bool beautify) {
  std::string out;
  auto r = mvio::graphml_export(
      g,
      [&](std::string_view b) -> std::expected<void, std::string> {
        out.append(b);
        return {};
      },
      beautify);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return out;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string and not an error, so comparisons should name the content they expect.
std::string gmltest_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The common opening of most short documents here: an int key "a" for nodes, a string key "s" for
// every kind of element, and an open graph element. Both graphml and graph are left open. A case
// that should reach the end must append the closing tags; one that fails earlier may leave them
// out.
const std::string kGmlKeys =
    "<graphml><key id=\"a\" for=\"node\" attr.name=\"a\" attr.type=\"int\"/>"
    "<key id=\"s\" for=\"all\" attr.name=\"s\" attr.type=\"string\"/><graph>";

// Table test of refusals. Each row is read alone and its error text is compared in full, apart
// from the byte position of XML faults. Changing the wording of an error, or the order in which
// two checks are made, shows up here.
TEST(GraphMLRead, MalformedDocumentsFailWithTheirErrors) {
  struct Case {
    const char* name;
    std::string text;
    // For XML faults this is just the part after "XML parsing error at position N: "; for the
    // others it is the whole message.
    std::string message;
  };
  // Offsets inside the messages are relative to the text or tag, not the document. In "ab&e;" the
  // name e is byte 3, hence "3..4" with an exclusive end. In node id="1" id="2", counted from the
  // n of node, the ids start at 5 and 12. UTF-8 indexes restart after a reference: behind "&lt;"
  // the two bytes of a valid character come first, so the broken one is at index 2.
  // 9223372036854775808 is one above the largest signed 64-bit integer. The literal "\xFF" "cd" is
  // split because c and d would otherwise extend the hex escape.
  const Case cases[] = {
      {"value not an int", kGmlKeys + "<node id=\"1\"><data key=\"a\"> x1</data></node>",
       "Invalid attribute 'a' value ' x1' for key 'a' (expected 'int')"},
      {"int out of range", kGmlKeys + "<node id=\"1\"><data key=\"a\">9223372036854775808</data></node>",
       "Invalid attribute 'a' value '9223372036854775808' for key 'a' (expected 'int')"},
      {"type words are exact",
       "<graphml><key id=\"k\" for=\"node\" attr.name=\"k\" attr.type=\"Boolean\"/></graphml>",
       "Invalid attribute 'attr.type' value 'Boolean' for key 'k' (expected 'bool|string|float|double|int|long')"},
      {"for judged before attr.type",
       "<graphml><key id=\"k\" for=\"nodes\" attr.name=\"k\" attr.type=\"x\"/></graphml>",
       "Invalid attribute 'for' value 'nodes' for key 'k' (expected 'graph|node|edge|all')"},
      {"key without attr.name", "<graphml><key id=\"k\" for=\"node\" attr.type=\"int\"/></graphml>",
       "Missing required XML attribute 'attr.name' on element 'key'"},
      {"node without id", kGmlKeys + "<node/>", "Missing required XML attribute 'id' on element 'node'"},
      {"edge without target", kGmlKeys + "<node id=\"1\"/><edge source=\"1\"/>",
       "Missing required XML attribute 'target' on element 'edge'"},
      {"data without key", kGmlKeys + "<node id=\"1\"><data>1</data></node>",
       "Missing required XML attribute 'key' on element 'data'"},
      {"edge to a later node", kGmlKeys + "<node id=\"1\"/><edge source=\"1\" target=\"2\"/><node id=\"2\"/>",
       "Vertex with ID '2' was not found in the graph"},
      {"repeated node id", kGmlKeys + "<node id=\"1\"/><node id=\"1\"/>",
       "Vertex with ID '1' already exists in the graph"},
      {"bad default", "<graphml><key id=\"k\" for=\"node\" attr.name=\"k\" attr.type=\"double\"><default>x</default></key></graphml>",
       "Invalid attribute 'k' value 'x' for key 'k' (expected 'double')"},
      {"entity declared in the document type",
       "<!DOCTYPE g [<!ENTITY e \"7\">]>" + kGmlKeys + "<node id=\"1\"><data key=\"s\">ab&e;</data></node></graph></graphml>",
       "at 3..4: unrecognized entity `e`"},
      {"entity declared in the document type, in an attribute",
       "<!DOCTYPE g [<!ENTITY e \"7\">]>" + kGmlKeys + "<node id=\"x&e;\"/></graph></graphml>",
       "at 2..3: unrecognized entity `e`"},
      {"external entity never fetched",
       "<!DOCTYPE g [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" + kGmlKeys +
           "<node id=\"1\"><data key=\"s\">&e;</data></node></graph></graphml>",
       "at 1..2: unrecognized entity `e`"},
      {"undefined entity", kGmlKeys + "<node id=\"1\"><data key=\"s\">ab&nope;</data></node></graph></graphml>",
       "at 3..7: unrecognized entity `nope`"},
      {"mismatched end tag", kGmlKeys + "<node id=\"1\"></edge></graph></graphml>",
       "ill-formed document: expected `</node>`, but `</edge>` was found"},
      {"lone ampersand", kGmlKeys + "<node id=\"1\"><data key=\"s\">1 & 2</data></node></graph></graphml>",
       "ill-formed document: entity or character reference not closed: `;` not found before end of input"},
      {"character not allowed", kGmlKeys + "<node id=\"1\"><data key=\"s\">&#0;</data></node></graph></graphml>",
       "invalid character reference: 0x0 character is not permitted in XML"},
      {"cut off inside a tag", kGmlKeys + "<node id=\"1\"", "syntax error: tag not closed: `>` not found before end of input"},
      {"cut off inside a comment", kGmlKeys + "<!-- c",
       "syntax error: comment not closed: `-->` not found before end of input"},
      {"attribute given twice", kGmlKeys + "<node id=\"1\" id=\"2\"/></graph></graphml>",
       "position 12: duplicated attribute, previous declaration at position 5"},
      {"attribute given twice, apart", kGmlKeys + "<edge  x='1' source=\"1\"\tx=\"2\" target=\"1\"/>",
       "position 23: duplicated attribute, previous declaration at position 6"},
      {"attribute given twice after an undeclared prefix",
       kGmlKeys + "<y:node id=\"0\"/><node id=\"1\" id=\"2\"/></graph></graphml>",
       "position 12: duplicated attribute, previous declaration at position 5"},
      {"end tag after the root", kGmlKeys + "</graph></graphml></graphml >",
       "ill-formed document: close tag `</graphml>` does not match any open tag"},
      {"end tag before any element", "</graphml>",
       "ill-formed document: close tag `</graphml>` does not match any open tag"},
      {"byte that starts no character", kGmlKeys + "<node id=\"1\"><data key=\"s\">ab\xFF" "cd</data></node>",
       "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"sequence broken after two bytes", kGmlKeys + "<node id=\"1\"><data key=\"s\">&lt;\xC3\xA9\xF0\x9F" "x</data></node>",
       "cannot decode input using UTF-8: invalid utf-8 sequence of 2 bytes from index 2"},
      {"text ends inside a sequence", kGmlKeys + "<node id=\"1\"><data key=\"s\">ab\xE2\x82</data></node>",
       "cannot decode input using UTF-8: incomplete utf-8 byte sequence from index 2"},
      {"hexadecimal reference without digits", kGmlKeys + "<node id=\"1\"><data key=\"s\">&#x;</data></node>",
       "invalid character reference: cannot parse integer from empty string"},
      {"decimal reference without digits", kGmlKeys + "<node id=\"&#;\"/>",
       "invalid character reference: cannot parse integer from empty string"},
      {"reference with a sign", kGmlKeys + "<node id=\"1\"><data key=\"s\">&#-5;</data></node>",
       "invalid character reference: unexpected number sign"},
      {"reference to a surrogate", kGmlKeys + "<node id=\"1\"><data key=\"s\">&#xD800;</data></node>",
       "invalid character reference: `55296` is not a valid codepoint"},
      {"reference beyond 32 bits", kGmlKeys + "<node id=\"1\"><data key=\"s\">&#99999999999;</data></node>",
       "invalid character reference: number too large to fit in target type"},
      {"reference with a bad digit", kGmlKeys + "<node id=\"1\"><data key=\"s\">&#x1g;</data></node>",
       "invalid character reference: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    // A new graph per case, because many rows use the same node ids and a leftover "1" would turn
    // the expected error into a repeated-id one.
    mvg::TraversalGraph g;
    auto r = gmltest_read(g, c.text);
    // A fatal check is needed here: error() may not be called on a result that holds a value. It
    // also ends the test, so the rows after a wrongly accepted document are not run.
    ASSERT_FALSE(r.has_value()) << c.name;
    // XML faults carry the reader's byte position, which depends on its buffering.
    const std::string got = r.error().message();
    // With the position cut off, the remainder must still match to its last byte. The ": " put
    // before the expected text ties its start to a separator, so extra words directly in front of
    // it fail the check.
    if (got.starts_with("XML parsing error at position "))
      EXPECT_TRUE(got.ends_with(": " + c.message)) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.message) << c.name;
  }
  {
    // A byte-order mark is not counted in positions.
    const std::string bad = kGmlKeys + "<node id=\"1\"><data key=\"s\">&e;</data></node></graph></graphml>";
    // Two graphs, so that reading the marked document does not depend on what the first read left
    // behind.
    mvg::TraversalGraph g1, g2;
    auto plain = gmltest_read(g1, bad);
    auto marked = gmltest_read(g2, "\xEF\xBB\xBF" + bad);
    ASSERT_FALSE(plain.has_value() || marked.has_value());
    // Here the complete messages are compared, position included. Both documents run through the
    // same reader with nearly the same content, so counting the mark's three bytes would show as a
    // position that is 3 higher.
    EXPECT_EQ(plain.error().message(), marked.error().message());
  }
  // The XML reader's own faults: the variant and position are ours, the wording the parser's.
  const std::string xml_faults[] = {
      kGmlKeys + "<node id=\"1\"/>",  // cut off between elements: a truncated file is refused, not half read
      kGmlKeys + "<node id=1/></graph></graphml>",  // unquoted attribute value
  };
  // Just the prefix is checked for these two, which leaves the parser free to phrase its own
  // complaint. The first text is well formed as far as it goes and both its elements are left open
  // at the end of input; it must fail for that alone.
  for (const auto& text : xml_faults) {
    mvg::TraversalGraph g;
    auto r = gmltest_read(g, text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(r.error().message().starts_with("XML parsing error at position ")) << r.error().message();
  }
}

// One document carries many lenient rules at once: an external document type that is named but not
// needed, data directly under graph, repeated data, undeclared keys, defaults and empty values.
// Node 1 holds the filled cases, node 2 the empty ones, and the edge shows a given value taking
// the place of a key default.
TEST(GraphMLRead, ValuesDefaultsLabelsAndLooseDocuments) {
  mvg::TraversalGraph g;
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE graphml SYSTEM \"http://example.invalid/graphml.dtd\">"
      "<graphml><key id=\"lv\" for=\"node\" attr.name=\"labelV\" attr.type=\"string\"/>"
      "<key id=\"le\" for=\"edge\" attr.name=\"labelE\" attr.type=\"string\"/>"
      "<key id=\"b\" for=\"node\" attr.name=\"flag\" attr.type=\"boolean\"/>"
      "<key id=\"d\" for=\"all\" attr.name=\"w\" attr.type=\"float\"><default>-0</default></key>"
      "<key id=\"n\" for=\"node\" attr.name=\"n\" attr.type=\"long\"/>"
      "<key id=\"t\" for=\"node\" attr.name=\"t\" attr.type=\"string\"/>"
      "<graph edgedefault=\"undirected\"><data key=\"t\">dropped</data>"
      "<node id=\"1\"><data key=\"lv\">a::b::a</data><data key=\"b\"> TRUE </data><data key=\"n\">+7</data>"
      "<data key=\"t\">x&#13;\n&lt;y<!-- c -->z</data><data key=\"n\">8</data></node>"
      "<node id=\"2\"><data key=\"t\"/><data key=\"n\"></data><data key=\"undeclared\">q</data></node>"
      "<edge source=\"2\" target=\"1\"><data key=\"le\">r</data><data key=\"d\">1e2</data></edge>"
      "</graph></graphml>";
  auto r = gmltest_read(g, text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(g.vertex_count(), 2u);
  ASSERT_EQ(g.edge_count(), 1u);
  const auto v1 = *g.find_vertex("1");
  // The label text "a::b::a" is split at "::" into a, b and a, which leaves two distinct labels.
  const auto labels = g.vertex_labels_at(v1.index);
  ASSERT_EQ(labels.size(), 2u);  // the repeated label is dropped
  const PropertyMap& p1 = g.vertex_properties_at(v1.index);
  // The text is " TRUE ": boolean values are trimmed and read without regard to case, unlike the
  // type words in attr.type, where "Boolean" is refused.
  EXPECT_EQ(*p1.get("flag"), ElementProperty::boolean(true));
  // Node 1 gives n twice, first "+7" and then "8". A leading plus sign is accepted, and the second
  // value replaces the first without an error.
  EXPECT_EQ(*p1.get("n"), ElementProperty::integer(8));
  // Place 0 belongs to flag. Neither the label, which is not stored among the properties ahead of
  // n, nor the defaulted w may come before it.
  EXPECT_EQ(p1.position("n"), std::optional<std::size_t>(1));  // the later value keeps the first place
  // The value is built from x, the reference for a carriage return, a line feed, "<" from its
  // entity, and y. A comment ends the value, so the z behind it is dropped.
  EXPECT_EQ(*p1.get("t"), ElementProperty::string("x\r\n<y"));
  const auto w = p1.get("w");  // the key default, a float zero without sign
  ASSERT_NE(w, nullptr);
  // The default is written "-0". Equality cannot tell the two zeros apart, since -0.0 == 0.0, so
  // the sign bit is tested directly.
  EXPECT_FALSE(std::signbit(w->number().as_float()));
  const PropertyMap& p2 = g.vertex_properties_at(g.find_vertex("2")->index);
  // Empty data means different things by type: a string key yields an empty string, while the
  // empty long just below yields no property at all. Data whose key was never declared is ignored
  // without an error.
  EXPECT_EQ(*p2.get("t"), ElementProperty::string(""));
  EXPECT_EQ(p2.get("n"), nullptr);
  EXPECT_EQ(p2.get("undeclared"), nullptr);
  EXPECT_EQ(g.vertex_labels_at(g.find_vertex("2")->index).size(), 0u);
  // Expectations inside a callback pass silently when the callback is never run, so the flag
  // proves that the edge was visited.
  bool seen = false;
  g.for_each_edge([&](mvg::EdgeHandle e) {
    seen = true;
    EXPECT_EQ(g.edge_label_at(e.index), std::optional<std::string_view>("r"));
    EXPECT_EQ(g.vertex_id(g.edge_source_at(e.index)), std::optional<std::string_view>("2"));
    // Key d applies to nodes and edges alike and has a default. The edge supplies "1e2" itself, so
    // it must hold 100 and not the default zero.
    EXPECT_EQ(*g.edge_properties_at(e.index)->get("w"), ElementProperty::floating(100.0));
  });
  EXPECT_TRUE(seen);

  {
    // Two hyphens inside a comment do not end it; elsewhere they are plain text.
    mvg::TraversalGraph c;
    // The comments stand before the root, between elements, inside a value and after the root.
    // Each runs to the first "-->", so extra hyphens before that belong to it, and "<!---->" is an
    // empty comment. The id "a--b" and the value "x--y" show that hyphens outside comments are
    // kept.
    auto read = gmltest_read(c, "<!-- a -- b ---->" + kGmlKeys + "<!---- c --- -->"
                                "<node id=\"a--b\"><data key=\"s\">x--y<!-- -- --></data></node><!---->"
                                "</graph></graphml><!-- end --->");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    const auto v = c.find_vertex("a--b");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*c.vertex_properties_at(v->index).get("s"), ElementProperty::string("x--y"));
  }
  // Input without any element, whether empty, blank or a lone byte-order mark, is a successful
  // import of nothing. This differs from a document that starts and is then cut off, which is
  // refused.
  for (const char* empty : {"", " \n\t ", "\xEF\xBB\xBF"}) {
    mvg::TraversalGraph e;
    EXPECT_TRUE(gmltest_read(e, empty).has_value());
    EXPECT_EQ(e.vertex_count(), 0u);
  }
}

// The parser turns carriage returns into line feeds on its own: values keep them as written,
// wherever its reads fall, and a fault after one is placed as in the document.
TEST(GraphMLRead, CarriageReturnsAreKept) {
  // Closes the two elements that the shared opening leaves open, so a row holds nothing but its
  // own body.
  auto doc = [](const std::string& body) { return kGmlKeys + body + "</graph></graphml>"; };
  struct Case {
    const char* name;
    std::string text;
    std::string id;  // of the one node, whose "s" is checked
    std::string s;
  };
  // Rows cover each place a carriage return can stand. "Beside references" traces as "<" from its
  // entity, a raw CR, a CR from its reference, raw CR LF and "&", so three CRs come before the
  // line feed. Between attributes or in end tags a CR is plain white space, while in an attribute
  // value it is content, hence the id "a\rb". A skipped CDATA section still leaves an empty
  // string, not an absent value.
  const Case cases[] = {
      {"CR LF in a value", doc("<node id=\"1\"><data key=\"s\">a\r\nb</data></node>"), "1", "a\r\nb"},
      {"lone CRs", doc("<node id=\"1\"><data key=\"s\">\ra\rb\r</data></node>"), "1", "\ra\rb\r"},
      {"line ends alone", doc("<node id=\"1\"><data key=\"s\">\r\n\r\n</data></node>"), "1", "\r\n\r\n"},
      {"beside references", doc("<node id=\"1\"><data key=\"s\">&lt;\r&#13;\r\n&amp;</data></node>"), "1",
       "<\r\r\r\n&"},
      {"in a comment, which ends the value", doc("<node id=\"1\"><data key=\"s\">a\r<!-- \r\n -->b</data></node>"), "1",
       "a\r"},
      {"in a CDATA section, which is skipped", doc("<node id=\"1\"><data key=\"s\"><![CDATA[\r\n]]></data></node>"),
       "1", ""},
      {"in a processing instruction", doc("<node id=\"1\"><?pi a\r\nb?><data key=\"s\">x\r</data></node>"), "1", "x\r"},
      {"in tags, as white space", doc("<node\r\nid=\"1\"\r><data\rkey=\"s\"\r\n>x</data\r\n></node\r>"), "1", "x"},
      {"in an attribute value", doc("<node id=\"a\rb\"><data key=\"s\">x</data></node>"), "a\rb", "x"},
      {"in a key default",
       "<graphml><key id=\"s\" for=\"node\" attr.name=\"s\" attr.type=\"string\"><default>\r\nz\r</default></key>"
       "<graph><node id=\"1\"/></graph></graphml>",
       "1", "\r\nz\r"},
      {"line ends throughout, before and after the root too",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!DOCTYPE graphml\r\n[\r\n]>\r\n<!-- c\r\n -->\r\n<graphml>\r\n"
       "<key id=\"s\" for=\"node\" attr.name=\"s\" attr.type=\"string\"/>\r\n<graph>\r\n<node id=\"1\">\r\n"
       "<data key=\"s\">x\r\ny</data>\r\n</node>\r\n</graph>\r\n</graphml>\r\n<!-- end -->\r\n",
       "1", "x\r\ny"},
  };
  for (const auto& c : cases) {
    mvg::TraversalGraph g;
    auto r = gmltest_read(g, c.text);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    // The lookup uses the row's own id because one row has the carriage return in the id itself; a
    // reader that turned it into a space or a line feed would not find the node.
    const auto v = g.find_vertex(c.id);
    ASSERT_TRUE(v.has_value()) << c.name;
    const auto* s = g.vertex_properties_at(v->index).get("s");
    // get returns a pointer that is null for an absent property, so this must come before the
    // dereference. It also separates "no value" from the empty string that the CDATA row expects.
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(*s, ElementProperty::string(c.s)) << c.name;
  }

  // The parser is handed the input in reads of 64 KiB after its first four bytes.
  for (int delta = -6; delta <= 6; ++delta) {
    const std::string head = kGmlKeys + "<node id=\"f\"><data key=\"s\">";
    const std::string mid = "</data></node><node id=\"1\"><data key=\"s\">a";
    // Padding that makes everything before the "\r\n" exactly 65540 + delta bytes long, which is 4
    // + 65536 + delta. At delta 0 the carriage return is the first byte of the next read; at -1 it
    // is the last byte of one read and its line feed opens the next. A longer head or mid is
    // absorbed by the fill, as long as their sum stays below 65534.
    const std::size_t fill = std::size_t(65540 + delta) - head.size() - mid.size();
    const std::string text = head + std::string(fill, 'f') + mid + "\r\nb\r</data></node></graph></graphml>";
    mvg::TraversalGraph g;
    auto r = gmltest_read(g, text);
    ASSERT_TRUE(r.has_value()) << delta << ": " << r.error().message();
    EXPECT_EQ(*g.vertex_properties_at(g.find_vertex("1")->index).get("s"), ElementProperty::string("a\r\nb\r"))
        << delta;
  }

  // A fault reads as in the same document with a space for every carriage return.
  std::string many;
  // About 145 KB, more than two reads of 64 KiB, with two carriage returns in each of the 3000
  // nodes. A position that is off by a little for each of them would be far out by the time the
  // fault after this text is met.
  for (int i = 0; i < 3000; ++i)
    many += "<node id=\"m" + std::to_string(i) + "\"><data key=\"s\">\r\n</data></node>\r\n";
  // Each document has at least one carriage return before or inside the faulty part, and the
  // faults differ in kind: entity, encoding, repeated attribute, wrong end tag, bad reference and
  // cut-off tag. None of the expected messages quotes text that holds a carriage return, which the
  // comparison with the twin relies on.
  const std::string faults[] = {
      doc("<node id=\"1\"><data key=\"s\">a\r\nb\r&nope;</data></node>"),
      doc("<node id=\"1\"><data key=\"s\">a\r\n\xFF</data></node>"),
      doc("<node id=\"a\rb\" id=\"2\"/>"),
      doc("<node id=\"1\"><data key=\"s\">\r\n\r\n</data></edge>"),
      doc(many + "<node id=\"1\"><data key=\"s\">\r</data></edge>"),
      "\xEF\xBB\xBF" + doc("\r\n<node id=\"1\"><data key=\"s\">a\r</data><data key=\"s\">&#x1g;</data></node>"),
      doc("<node id=\"1\"><data key=\"s\">\r\n</data></node>\r\n<node id=\"2\""),
  };
  for (const auto& text : faults) {
    std::string twin = text;
    // A space is one byte, like the carriage return it replaces, so offsets in the twin are those
    // of the original document.
    std::replace(twin.begin(), twin.end(), '\r', ' ');
    mvg::TraversalGraph g1, g2;
    auto got = gmltest_read(g1, text);
    auto want = gmltest_read(g2, twin);
    ASSERT_FALSE(got.has_value() || want.has_value()) << text;
    // Whole messages are compared, including the position. This works without knowing the position
    // itself, since both reads have the same length and the same structure.
    EXPECT_EQ(got.error().message(), want.error().message()) << text;
  }
}

// Bytes free of carriage returns are passed over in runs, the rest byte by byte: wherever the
// reads fall, the rewrite is the same, and it maps back to the input byte for byte.
TEST(GraphMLRead, CarriageReturnRewriteIsTheSameWhereverReadsFall) {
  // Holds no carriage return, but is full of places where markup is easily misjudged: ">" and "/"
  // within quotes, one kind of quote inside the other, ">" in a comment, a processing instruction,
  // a CDATA section and plain text. Losing track in any of them would make the tail be rewritten
  // wrongly.
  const std::string head =
      "<?xml version='1.0'?><!-- a > b -- c --><!DOCTYPE g><graphml a=\"x>y/\" b='q\"/>'>"
      "<?pi > ?><e/><f g=\"/\"/><h i='j'/>t > u<![CDATA[ > ]] ]]><k></k ><l\n/>";
  // A carriage return in each kind of place: text, both quote styles, tag white space, a comment,
  // a processing instruction, CDATA, and after the root.
  const std::string tail =
      "a\r\n<m n=\"\r\" o='\r'\r/>\r<!-- \r --><?p \r?><![CDATA[\r]]></graphml>\r\n<!-- \r -->\r\n";
  const std::string doc = head + tail;
  std::string whole;
  mvio::GmlLineEnds one;
  // The return value tells whether the output string was filled with a rewritten piece. On false
  // the caller has to go on with its own input, as the two loops below do.
  ASSERT_TRUE(one.pass(doc, whole));
  // Four carriage returns become "&#13;": the two in text and the two in attribute values. Those
  // in tag white space, comments, the processing instruction, CDATA and after the root stay raw,
  // since a reference there would not be read as one or would not be allowed.
  EXPECT_EQ(whole, head + "a&#13;\n<m n=\"&#13;\" o='&#13;'\r/>&#13;<!-- \r --><?p \r?><![CDATA[\r]]></graphml>\r\n"
                          "<!-- \r -->\r\n");
  EXPECT_EQ(one.original_text(whole, 0), doc);
  // Offsets in the rewritten text map back to the input. Before "<m" there is "a&#13;\n", 7 bytes,
  // in place of "a\r\n", 3 bytes, so the offset must come back 4 lower. At the end of the text the
  // four rewritten places make that 16.
  EXPECT_EQ(one.original(whole.find("<m")), doc.find("<m"));
  EXPECT_EQ(one.original(whole.size()), doc.size());
  // The cut goes up to and including the end of the head, so the first piece never has a carriage
  // return and is never rewritten. The second piece comes out right only if the object remembers
  // where the first one stopped, perhaps within quotes or halfway through "-->".
  for (std::size_t cut = 0; cut <= head.size(); ++cut) {
    mvio::GmlLineEnds split;
    std::string out;
    EXPECT_FALSE(split.pass(std::string_view(doc).substr(0, cut), out)) << cut;
    ASSERT_TRUE(split.pass(std::string_view(doc).substr(cut), out)) << cut;
    // The first piece was passed over as it is, so it is taken from the input and just the second
    // from the output.
    EXPECT_EQ(head.substr(0, cut) + out, whole) << cut;
  }
  mvio::GmlLineEnds bytewise;
  std::string out, rewritten;
  // The same output string is used for every byte, so pass must replace its content and not append
  // to it; otherwise earlier pieces would be added again. A byte that is not rewritten is copied
  // from the input.
  for (char c : doc) rewritten += bytewise.pass(std::string_view(&c, 1), out) ? out : std::string(1, c);
  EXPECT_EQ(rewritten, whole);
}

// Documents long enough to be read in many pieces: every element arrives in document order,
// edges name only the document's own nodes, and the first fault in document order ends the read.
TEST(GraphMLRead, LongDocumentsAndTheFirstFault) {
  const int nodes = 3000, edges = 12000;
  std::string body = "<graphml><key id=\"lv\" for=\"node\" attr.name=\"labelV\" attr.type=\"string\"/>"
                     "<key id=\"le\" for=\"edge\" attr.name=\"labelE\" attr.type=\"string\"/>"
                     "<key id=\"n\" for=\"node\" attr.name=\"n\" attr.type=\"long\"/>"
                     "<key id=\"w\" for=\"edge\" attr.name=\"w\" attr.type=\"double\"/><graph>";
  // Nodes come before the edges because an edge may name just those nodes that stand earlier in
  // the document.
  for (int i = 0; i < nodes; ++i)
    body += "<node id=\"v" + std::to_string(i) + "\"><data key=\"lv\">p</data><data key=\"n\">" + std::to_string(i) +
            "</data></node>";
  // Sources run through the nodes in turn and targets use a stride of 7, so most edges join two
  // different nodes. The weight "i.5" is unique per edge, which makes a value that lands on the
  // wrong edge visible.
  for (int i = 0; i < edges; ++i)
    body += "<edge id=\"e" + std::to_string(i) + "\" source=\"v" + std::to_string(i % nodes) + "\" target=\"v" +
            std::to_string((i * 7) % nodes) + "\"><data key=\"le\">k</data><data key=\"w\">" + std::to_string(i) +
            ".5</data></edge>";
  {
    mvg::TraversalGraph g;
    auto r = gmltest_read(g, body + "</graph></graphml>");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(g.vertex_count(), std::size_t(nodes));
    ASSERT_EQ(g.edge_count(), std::size_t(edges));
    // The last node and the last edge are looked at, because losing or mixing up a piece would
    // most likely disturb the end.
    const auto v = g.find_vertex("v2999");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*g.vertex_properties_at(v->index).get("n"), ElementProperty::integer(2999));
    const auto e = g.find_edge("e11999");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(g.edge_label_at(e->index), std::optional<std::string_view>("k"));
    // For the last edge 11999 * 7 = 83993, and 83993 mod 3000 = 2993, so the target is "v2993".
    EXPECT_EQ(g.vertex_id(g.edge_target_at(e->index)), std::optional<std::string_view>("v" + std::to_string((11999 * 7) % nodes)));
    EXPECT_EQ(*g.edge_properties_at(e->index)->get("w"), ElementProperty::floating(11999.5));
  }
  struct Case {
    const char* name;
    std::string tail;
    std::string message;
  };
  // Each tail is appended to the open body. In the third one the repeated id "v0" precedes a wrong
  // end tag, and the earlier fault must win even if the parser has already looked further ahead.
  // The cut-off row gives just the prefix, as its position is not fixed.
  const Case cases[] = {
      {"a late edge to an unknown node", "<edge source=\"v1\" target=\"nope\"/></graph></graphml>",
       "Vertex with ID 'nope' was not found in the graph"},
      {"a late value that is no number", "<node id=\"x\"><data key=\"n\">1.5</data></node></graph></graphml>",
       "Invalid attribute 'n' value '1.5' for key 'n' (expected 'long')"},
      {"a fault in the document after a fault in its content",
       "<node id=\"v0\"/><node id=\"y\"></graph></graphml>",
       "Vertex with ID 'v0' already exists in the graph"},
      {"cut off", "<node id=\"z\"><data key=\"n\">1", "XML parsing error at position "},
  };
  for (const auto& c : cases) {
    mvg::TraversalGraph g;
    auto r = gmltest_read(g, body + c.tail);
    ASSERT_FALSE(r.has_value()) << c.name;
    // A prefix is enough for the three content faults, whose text is given in full, and necessary
    // for the cut-off one.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
  }
  {
    // A refused reference deep inside a long document is placed within its own text.
    std::string doc = body + "</graph></graphml>";
    // Put in front of the first edge, thus behind 3000 nodes. The range "3..5" counts from the
    // start of "ab&zz;" and covers zz. The key is a long, yet the reference is reported and not
    // the bad number, so references are resolved first.
    doc.insert(doc.find("<edge "), "<node id=\"q\"><data key=\"n\">ab&zz;</data></node>");
    mvg::TraversalGraph g;
    auto r = gmltest_read(g, doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().ends_with(": at 3..5: unrecognized entity `zz`")) << r.error().message();
  }
  {
    // Also in a short document: the repeated id comes before the unclosed tag.
    mvg::TraversalGraph g;
    // Node 2 is closed by the wrong end tag, a fault of the document itself, but the second "1"
    // stands before it and is the one to be reported.
    auto r = gmltest_read(g, kGmlKeys + "<node id=\"1\"/><node id=\"1\"/><node id=\"2\"></graph></graphml>");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Vertex with ID '1' already exists in the graph");
  }
  {
    // A node the graph held before the import is not one an edge of the document can name.
    mvg::TraversalGraph g;
    // Added directly to the graph, so the id exists there while the document knows nothing of it.
    ASSERT_TRUE(g.add_vertex("keep", {}, PropertyMap()).has_value());
    auto r = gmltest_read(g, kGmlKeys + "<node id=\"1\"/><edge source=\"1\" target=\"keep\"/></graph></graphml>");
    ASSERT_FALSE(r.has_value());
    // Edge ends are looked up among the document's own ids. If this fell back to the graph, an
    // import could attach edges to older vertices that happen to share an id.
    EXPECT_EQ(r.error().message(), "Vertex with ID 'keep' was not found in the graph");
  }
}

// Number and boolean texts lose the Unicode white space around them, strings keep it, and the
// refusal shows the text as written.
TEST(GraphMLRead, ValueTextsTrimUnicodeWhiteSpace) {
  struct Case {
    mvio::AttrType type;
    std::string text;
    std::optional<ElementProperty> value;  // none: refused
  };
  // Four white-space characters outside ASCII, written as their UTF-8 bytes. A trim that knows
  // just blanks, tabs and line ends would leave them in place and refuse the numbers.
  const std::string nbsp = "\xC2\xA0", em = "\xE2\x80\x83", ideo = "\xE3\x80\x80", para = "\xE2\x80\xA9";
  // Trimming works on the two ends alone: white space between 4 and 2 still makes the text
  // invalid. The literal before "42" is split because 4 and 2 are hex digits and would become part
  // of the escape.
  const Case cases[] = {
      {mvio::AttrType::Int, nbsp + "42" + em, ElementProperty::integer(42)},
      {mvio::AttrType::Long, em + " -7\t" + nbsp, ElementProperty::integer(-7)},
      {mvio::AttrType::Double, ideo + "1.5" + para, ElementProperty::floating(1.5)},
      {mvio::AttrType::Bool, nbsp + "True" + nbsp, ElementProperty::boolean(true)},
      {mvio::AttrType::String, nbsp + "x" + em, ElementProperty::string(nbsp + "x" + em)},
      {mvio::AttrType::Int, "4" + nbsp + "2", std::nullopt},                 // inside the number
      {mvio::AttrType::Int, "\xE2\x80\x8B" "42", std::nullopt},             // a zero-width space is no white space
      {mvio::AttrType::Float, "\xC2" " 1", std::nullopt},                    // not UTF-8
  };
  for (const auto& c : cases) {
    auto r = mvio::parse_attr_value("k", "name", c.type, c.text);
    if (!c.value) {
      ASSERT_FALSE(r.has_value()) << c.text;
      // The quoted text must be the untrimmed one, so that a user can find it in the file. The
      // search is for the part "value '...'" and leaves the rest of the message open.
      EXPECT_NE(r.error().message().find("value '" + c.text + "'"), std::string::npos) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, *c.value) << c.text;
  }
}

// A graph whose schema declares properties of the vertex label "p" and the edge label "r".
mvg::TraversalGraph gmltest_declared() {
  mvg::TraversalGraph g;
  auto schema = marrowvine::graph::schema::GraphSchema::from_json(
      R"({"mode":"open","vertices":{"p":{"schema":{"type":"object","properties":{)"
      R"("tags":{"type":"array","items":{"type":"string"}},"cfg":{"type":"object"},)"
      R"("u":{"type":"string","format":"uuid"},"f":{"type":"number"},"amb":{"type":["array","string"]}}}}},)"
      R"("edges":{"r":{"schema":{"type":"object","properties":{"tags":{"type":"array"}}}}}})");
  EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().message());
  if (schema) {
    EXPECT_TRUE(g.set_schema(std::move(*schema)).has_value());
  }
  return g;
}

// The three strings are pasted in as they are, so callers must pass text that is already valid
// XML, such as &quot; or &lt;. The key for "amb" is declared without any data, which also shows
// that a declaration alone is not refused; the refusal comes with a value.
std::string gmltest_node(const std::string& label, const std::string& key, const std::string& text) {
  return "<graphml><key id=\"lv\" for=\"node\" attr.name=\"labelV\" attr.type=\"string\"/>"
         "<key id=\"k\" for=\"node\" attr.name=\"" + key + "\" attr.type=\"string\"/>"
         "<key id=\"i\" for=\"node\" attr.name=\"amb\" attr.type=\"int\"/><graph>"
         "<node id=\"1\"><data key=\"lv\">" + label + "</data><data key=\"k\">" + text + "</data></node>"
         "</graph></graphml>";
}

// Text of a string key is turned into the type that the schema declares for the element's labels.
// The first part checks what is stored, the second what is refused and what the graph holds
// afterwards.
TEST(GraphMLRead, DeclaredPropertiesTakeTheirTypes) {
  using marrowvine::value::PhysicalValue;
  struct Lifted {
    const char* name;
    std::string label, key, text;
    std::string want_json;  // the stored value's JSON text
  };
  // White space around the JSON text is allowed. With "q::p" the declaration is found through p
  // although q comes first. Under the undeclared name "other" the text [1] stays a string, so its
  // JSON form has quotes around it.
  const Lifted lifted[] = {
      {"array from its JSON text", "p", "tags", "\n [\"a\",\"b\"] ", R"(["a","b"])"},
      {"object", "p", "cfg", "{&quot;cpu&quot;:2}", R"({"cpu":2})"},
      {"declared by the second label", "q::p", "tags", "[\"x\"]", R"(["x"])"},
      {"undeclared text stays text", "p", "other", "[1]", R"("[1]")"},
      {"a vertex without labels is not lifted", "", "tags", "x", R"("x")"},
  };
  for (const auto& c : lifted) {
    auto g = gmltest_declared();
    std::string doc = gmltest_node(c.label, c.key, c.text);
    // 22 is the length of the empty label element, 15 for the start tag and 7 for the end tag.
    // Removing it gives a node with no label data at all, so no declaration applies to it.
    if (c.label.empty()) doc.replace(doc.find("<data key=\"lv\"></data>"), 22, "");
    auto r = gmltest_read(g, doc);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    const ElementProperty* v = g.vertex_properties_at(g.find_vertex("1")->index).get(c.key);
    ASSERT_NE(v, nullptr) << c.name;
    // Comparing JSON text shows type and content together: an array prints as ["x"], a string that
    // merely looks like one prints in quotes.
    auto json = marrowvine::value::physical::to_json_text(*v);
    ASSERT_TRUE(json.has_value()) << c.name;
    EXPECT_EQ(*json, c.want_json) << c.name;
  }
  {
    auto g = gmltest_declared();
    ASSERT_TRUE(gmltest_read(g, gmltest_node("p", "u", "12345678-1234-5678-1234-567812345678")).has_value());
    // The kind is checked because the same characters stored as a string would look right when
    // printed.
    EXPECT_EQ(g.vertex_properties_at(g.find_vertex("1")->index).get("u")->kind(),
              marrowvine::value::PropertyKind::Uuid);
  }

  struct Refused {
    const char* name;
    std::string doc;
    std::string message;
  };
  // Messages are prefixes, since the JSON parser's own wording may follow. In "[1] x" the stray x
  // is byte 4, counted from 0. The union is refused for the plain int 5, which could be neither an
  // array nor a string, so the decision rests on the declaration. The last UUID differs from an
  // accepted form by its capital A.
  const Refused refused[] = {
      {"not JSON", gmltest_node("p", "tags", "a,b"), "Property 'tags' is declared as array<string>, but its GraphML value is not valid JSON: "},
      {"text after the JSON value", gmltest_node("p", "tags", "[1] x"),
       "Property 'tags' is declared as array<string>, but its GraphML value is not valid JSON: "
       "unexpected text after the JSON value at byte 4"},
      {"a union of a container and a text, whatever the value",
       "<graphml><key id=\"lv\" for=\"node\" attr.name=\"labelV\" attr.type=\"string\"/>"
       "<key id=\"i\" for=\"node\" attr.name=\"amb\" attr.type=\"int\"/><graph>"
       "<node id=\"1\"><data key=\"lv\">p</data><data key=\"i\">5</data></node></graph></graphml>",
       "Property 'amb' is declared as union<array|string>, a union of an array/object and a text type, which "
       "GraphML import cannot tell apart"},
      {"not a canonical UUID", gmltest_node("p", "u", "12345678-1234-5678-1234-56781234567A"),
       "Invalid attribute 'u' value '12345678-1234-5678-1234-56781234567A' for key 'u' (expected 'uuid')"},
      {"edge with its label", "<graphml><key id=\"le\" for=\"edge\" attr.name=\"labelE\" attr.type=\"string\"/>"
       "<key id=\"t\" for=\"edge\" attr.name=\"tags\" attr.type=\"string\"/><graph><node id=\"1\"/>"
       "<edge source=\"1\" target=\"1\"><data key=\"le\">r</data><data key=\"t\">[</data></edge></graph></graphml>",
       "Property 'tags' is declared as array, but its GraphML value is not valid JSON: "},
  };
  for (const auto& c : refused) {
    auto g = gmltest_declared();
    auto r = gmltest_read(g, c.doc);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
    // This entry point does not undo earlier elements. A node with a refused property is not
    // added, giving 0, but in the edge row node "1" was already in when its edge failed, giving 1.
    // The name is compared as a std::string, since comparing two char pointers would compare
    // addresses.
    EXPECT_EQ(g.vertex_count(), c.name == std::string("edge with its label") ? 1u : 0u) << c.name;
  }
}

// A small graph with both extremes: vertex 1 has a label and a property, vertex 2 has neither. The
// edge needs the handles of both, so the vertices are added first.
mvg::TraversalGraph gmltest_example() {
  mvg::TraversalGraph g;
  auto a = g.add_vertex("1", {"city"}, PropertyMap{{"size", ElementProperty::integer(7)}});
  auto b = g.add_vertex("2", {}, PropertyMap());
  EXPECT_TRUE(g.add_edge("3", std::string("road"), *a, *b, PropertyMap()).has_value());
  return g;
}

// Pins the writer byte for byte, as other programs and stored files may depend on it. A change in
// key order, spacing or quoting must be made here on purpose.
TEST(GraphMLWrite, DocumentBytes) {
  const auto g = gmltest_example();
  // Node keys come before edge keys, and in both groups the label key comes first. Integers are
  // declared as long.
  const std::string keys =
      "<key id=\"labelV\" for=\"node\" attr.name=\"labelV\" attr.type=\"string\"/>"
      "<key id=\"size\" for=\"node\" attr.name=\"size\" attr.type=\"long\"/>"
      "<key id=\"labelE\" for=\"edge\" attr.name=\"labelE\" attr.type=\"string\"/>";
  // The compact form has no white space between elements. An element with nothing inside, like
  // node 2, is closed in its own start tag.
  EXPECT_EQ(gmltest_write(g, false),
            "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">" + keys +
                "<graph id=\"G\" edgedefault=\"directed\"><node id=\"1\"><data key=\"labelV\">city</data>"
                "<data key=\"size\">7</data></node><node id=\"2\"/><edge id=\"3\" source=\"1\" target=\"2\">"
                "<data key=\"labelE\">road</data></edge></graph></graphml>");
  // Indentation is two spaces per level and is put between elements, never inside data, where it
  // would become part of a string value. No line feed follows the last tag.
  EXPECT_EQ(gmltest_write(g, true),
            "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
            "  <key id=\"labelV\" for=\"node\" attr.name=\"labelV\" attr.type=\"string\"/>\n"
            "  <key id=\"size\" for=\"node\" attr.name=\"size\" attr.type=\"long\"/>\n"
            "  <key id=\"labelE\" for=\"edge\" attr.name=\"labelE\" attr.type=\"string\"/>\n"
            "  <graph id=\"G\" edgedefault=\"directed\">\n"
            "    <node id=\"1\">\n"
            "      <data key=\"labelV\">city</data>\n"
            "      <data key=\"size\">7</data>\n"
            "    </node>\n"
            "    <node id=\"2\"/>\n"
            "    <edge id=\"3\" source=\"1\" target=\"2\">\n"
            "      <data key=\"labelE\">road</data>\n"
            "    </edge>\n"
            "  </graph>\n"
            "</graphml>");
  // Without vertices and edges no keys are written, not even the label keys. The graph element
  // still has separate start and end tags, unlike an empty node.
  EXPECT_EQ(gmltest_write(mvg::TraversalGraph(), false),
            "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"><graph id=\"G\" edgedefault=\"directed\">"
            "</graph></graphml>");
}

TEST(GraphMLWrite, DeclaredTypesReadBack) {
  // Mixed kinds under one key must be declared so that every written value reads back.
  mvg::TraversalGraph g;
  // Three names with conflicts: v is a string here and a float on b, n is an integer here and a
  // float on b, and labelV is also the name under which labels are written.
  auto a = g.add_vertex("a", {"x"}, PropertyMap{{"v", ElementProperty::string("text")},
                                                {"n", ElementProperty::integer(1)},
                                                {"labelV", ElementProperty::floating(2.5)}});
  // The names k and e_k appear on this vertex and again on the edge with other kinds. The writer
  // therefore has to keep node and edge keys apart by id, or one type would be applied to both.
  auto b = g.add_vertex("b", {"y"}, PropertyMap{{"v", ElementProperty::floating(1.5)},
                                                {"n", ElementProperty::floating(0.5)},
                                                {"e_k", ElementProperty::string("vertex")},
                                                {"k", ElementProperty::boolean(true)}});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(g.add_edge("e", std::string("l"), *a, *b,
                         PropertyMap{{"k", ElementProperty::integer(3)}, {"e_k", ElementProperty::integer(4)}}));
  const std::string doc = gmltest_write(g, false);
  // The declared type has to hold each value of the name: a string and a float need string, an
  // integer and a float fit in double.
  EXPECT_NE(doc.find("attr.name=\"v\" attr.type=\"string\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("attr.name=\"n\" attr.type=\"double\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("attr.name=\"labelV\" attr.type=\"string\""), std::string::npos) << doc;

  mvg::TraversalGraph back;
  auto r = gmltest_read(back, doc);
  ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << doc;
  const PropertyMap& pa = back.vertex_properties_at(back.find_vertex("a")->index);
  EXPECT_EQ(*pa.get("v"), ElementProperty::string("text"));
  // Widening changes the kind but not the number: the integer 1 returns as the float 1.0. For v
  // the float 1.5 returns as the text "1.5".
  EXPECT_EQ(*pa.get("n"), ElementProperty::floating(1.0));
  const PropertyMap& pb = back.vertex_properties_at(back.find_vertex("b")->index);
  EXPECT_EQ(*pb.get("v"), ElementProperty::string("1.5"));
  EXPECT_EQ(*pb.get("e_k"), ElementProperty::string("vertex"));
  EXPECT_EQ(*pb.get("k"), ElementProperty::boolean(true));
  back.for_each_edge([&](mvg::EdgeHandle e) {
    const PropertyMap* pe = back.edge_properties_at(e.index);
    EXPECT_EQ(*pe->get("k"), ElementProperty::integer(3));
    EXPECT_EQ(*pe->get("e_k"), ElementProperty::integer(4));
  });
}

// With the same schema on both sides, declared containers and UUIDs survive although GraphML
// itself has no types for them. Undeclared properties survive just as far as their common key type
// allows.
TEST(GraphMLWrite, RoundTripIntoTheSameSchemaKeepsEveryValueKind) {
  auto g = gmltest_declared();
  const auto u = *marrowvine::value::uuid::parse_canonical("12345678-1234-5678-1234-567812345678");
  // The quote in a"b has to be escaped for JSON, and the "<b>" in the tags below for XML, so both
  // layers of escaping are exercised in nested values.
  PropertyMap cfg{{"cpu", ElementProperty::integer(2)}, {"tag", ElementProperty::string("a\"b")}};
  PropertyMap props{{"tags", ElementProperty::array({ElementProperty::string("a"), ElementProperty::string("<b>")})},
                    {"cfg", ElementProperty::property_map(std::move(cfg))},
                    {"u", ElementProperty::uuid(u)},
                    {"f", ElementProperty::floating(1.0)},
                    {"free", ElementProperty::string("1.5")}};
  // props is handed over as a copyable value and not moved, because it serves again below as the
  // expected content.
  auto a = g.add_vertex("a", {"p"}, props);
  auto b = g.add_vertex("b", {"q"}, PropertyMap{{"free", ElementProperty::floating(2.5)}});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(g.add_edge("e", std::string("r"), *a, *b,
                         PropertyMap{{"tags", ElementProperty::array({ElementProperty::integer(1)})}}));
  // The indented form is used, so white space leaking into a value would be noticed on reading
  // back.
  const std::string doc = gmltest_write(g, true);
  // "free" holds a string and a float: declared string, so both read back.
  EXPECT_NE(doc.find("attr.name=\"free\" attr.type=\"string\""), std::string::npos) << doc;

  // The target must carry the schema as well; without it the array and the object would come back
  // as plain text.
  auto back = gmltest_declared();
  auto r = gmltest_read(back, doc);
  ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << doc;
  const PropertyMap& pa = back.vertex_properties_at(back.find_vertex("a")->index);
  for (const char* name : {"tags", "cfg", "u", "f"}) EXPECT_EQ(*pa.get(name), *props.get(name)) << name;
  EXPECT_EQ(*pa.get("free"), ElementProperty::string("1.5"));
  EXPECT_EQ(*back.vertex_properties_at(back.find_vertex("b")->index).get("free"), ElementProperty::string("2.5"));
  back.for_each_edge([&](mvg::EdgeHandle e) {
    EXPECT_EQ(*back.edge_properties_at(e.index)->get("tags"), ElementProperty::array({ElementProperty::integer(1)}));
  });
  // Written again, the document is the same.
  EXPECT_EQ(gmltest_write(back, true), doc);
}

TEST(GraphMLWrite, NonFiniteFloatStopsTheExport) {
  mvg::TraversalGraph g;
  // The string stands before the NaN, so there is a finished value in the output when the export
  // stops.
  ASSERT_TRUE(g.add_vertex("a", {}, PropertyMap{{"s", ElementProperty::string("x")}, {"f", ElementProperty::floating(NAN)}}));
  std::string got;
  auto r = mvio::graphml_export(
      g,
      [&](std::string_view b) -> std::expected<void, std::string> {
        got.append(b);
        return {};
      },
      false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Property 'f' holds the non-finite float NaN, which GraphML cannot represent");
  // What came before the value stays in the sink; the document is left unfinished.
  EXPECT_TRUE(got.ends_with("<node id=\"a\"><data key=\"s\">x</data>")) << got;

  // A sink that fails ends the export with its own text at position 0.
  int calls = 0;
  // An error from the sink is reported in the wording of an XML error. Position 0 is a fixed
  // filler here, as no input is being read.
  auto w = mvio::graphml_export(
      gmltest_example(),
      [&](std::string_view) -> std::expected<void, std::string> {
        ++calls;
        return std::unexpected(std::string("disk full"));
      },
      false);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "XML parsing error at position 0: disk full");
  // After the first failure the sink is not called again, so a full disk does not lead to repeated
  // writes.
  EXPECT_EQ(calls, 1);
}

// Gives each file test its own directory and removes it with its content in the destructor, which
// also runs when an ASSERT leaves the test early.
struct GmlTempDir {
  std::filesystem::path dir;
  GmlTempDir() {
    // mkdtemp overwrites the trailing X characters in place, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/mv_graphml_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~GmlTempDir() { std::filesystem::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
};

// In contrast to the stream import, importing a file into a shared graph takes effect completely
// or not at all.
TEST(GraphMLFiles, FailedImportLeavesTheGraphAsItWas) {
  GmlTempDir tmp;
  mvg::TraversalGraph start;
  ASSERT_TRUE(start.add_vertex("keep", {"k"}, PropertyMap()));
  auto shared = mvg::shared::Graph::new_(std::move(start));
  {
    // The inner block closes the stream, which flushes the file before it is imported.
    std::ofstream out(tmp.path("bad.graphml"));
    // Two nodes and an edge are valid; the fault is in the third node, where "nope" is given for
    // an int key. An import that applied elements as it read them would leave those first three
    // behind.
    out << kGmlKeys << "<node id=\"1\"/><node id=\"2\"/><edge source=\"1\" target=\"2\"/>"
        << "<node id=\"3\"><data key=\"a\">nope</data></node></graph></graphml>";
  }
  auto r = mvio::import_graphml_file(*shared, tmp.path("bad.graphml"));
  ASSERT_FALSE(r.has_value());
  // One vertex and no edge, exactly the state before the import.
  EXPECT_EQ(shared->counts(), (std::pair<std::size_t, std::size_t>{1, 0}));

  auto missing = mvio::import_graphml_file(*shared, tmp.path("none.graphml"));
  ASSERT_FALSE(missing.has_value());
  // The message names the path; the reason after the colon comes from the system and is left open.
  EXPECT_TRUE(missing.error().message().starts_with("Failed to read file '" + tmp.path("none.graphml") + "': "));
}

TEST(GraphMLFiles, ExportReplacesTheFileWholeOrNotAtAll) {
  GmlTempDir tmp;
  const std::string target = tmp.path("out.graphml");
  { std::ofstream(target) << "old"; }

  mvg::TraversalGraph bad;
  // Infinity cannot be written, so this export fails once it has begun and not at the opening of
  // the file, which is the harder case for keeping the old content.
  ASSERT_TRUE(bad.add_vertex("a", {}, PropertyMap{{"f", ElementProperty::floating(INFINITY)}}));
  auto bad_shared = mvg::shared::Graph::new_(std::move(bad));
  ASSERT_FALSE(mvio::export_graphml_file(*bad_shared, target).has_value());
  EXPECT_EQ(gmltest_slurp(target), "old");
  // A failed export must not leave its temporary file beside the target either; the same is
  // checked after the successful one.
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

  auto good = mvg::shared::Graph::new_(gmltest_example());
  ASSERT_TRUE(mvio::export_graphml_file(*good, target).has_value());
  EXPECT_TRUE(gmltest_slurp(target).starts_with("<graphml"));
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

  // A link at the target is replaced, never written through.
  const std::string victim = tmp.path("victim.txt");
  { std::ofstream(victim) << "precious"; }
  const std::string link = tmp.path("link.graphml");
  std::filesystem::create_symlink(victim, link);
  ASSERT_TRUE(mvio::export_graphml_file(*good, link).has_value());
  // The file the link pointed to keeps its content, and the name of the link now belongs to a
  // regular file with the document.
  EXPECT_EQ(gmltest_slurp(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(link));

  // Beneath a directory the caller opened: a plain name only, never a path that could leave it.
  const int dir_fd = ::open(tmp.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  EXPECT_TRUE(mvio::export_graphml_at(*good, dir_fd, "at.graphml", "at.graphml").has_value());
  EXPECT_TRUE(gmltest_slurp(tmp.path("at.graphml")).starts_with("<graphml"));
  // The directory descriptor is meant as a boundary, so a name with a parent step is refused and
  // not resolved.
  EXPECT_FALSE(mvio::export_graphml_at(*good, dir_fd, "../escape.graphml", "../escape.graphml").has_value());
  ::close(dir_fd);

  // A missing parent directory is not created; the export reports a write failure instead.
  auto no_dir = mvio::export_graphml_file(*good, tmp.path("missing/out.graphml"));
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_TRUE(no_dir.error().message().starts_with("Failed to write file '")) << no_dir.error().message();
}

}  // namespace
