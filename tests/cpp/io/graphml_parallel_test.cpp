// GraphML bodies cut into runs parsed on several threads read exactly as one parser reads the
// whole document: the same graph in the same order, the same fault with the same text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "io/graphml.hpp"
#include "io/graphml_parsing.hpp"
#include "io/graphml/scanner.hpp"

namespace {

namespace mvio = marrowvine::io;
namespace mvg = marrowvine::graph;

// The outcome of one reading: the error text, or the graph written out again.
std::string gmlpar_outcome(const std::string& doc, const mvio::GraphMLParsing& parsing) {
  // Success and failure both end as a string, so one equality check compares either. After a
  // failed import only the error text is returned; what the graph holds by then is not looked at
  // here.
  mvg::TraversalGraph g;
  std::istringstream in(doc);
  auto r = mvio::graphml_import_with_parsing(g, in, {}, parsing);
  if (!r) return "error: " + r.error().message();
  std::string out;
  auto w = mvio::graphml_export(
      g,
      [&](std::string_view b) -> std::expected<void, std::string> {
        out.append(b);
        return {};
      },
      true);
  if (!w) return "export failed: " + w.error().message();
  return out;
}

mvio::GraphMLParsing gmlpar_one_parser() {
  mvio::GraphMLParsing p;
  // With splitting off the document is read by one parser, and that reading is the reference for
  // the others.
  p.split = false;
  return p;
}

// Every way of cutting and spreading gives what one parser gives.
void gmlpar_expect_same(const std::string& name, const std::string& doc) {
  // The reference is read from the same document and not written down by hand, so a case states no
  // expected graph or message of its own.
  const std::string expected = gmlpar_outcome(doc, gmlpar_one_parser());
  struct Way {
    std::optional<std::size_t> threads;
    std::size_t run_bytes;
  };
  // Sizes 1, 37 and 64 lie below the shortest node line gmlpar_body writes (69 bytes), while 200
  // spans almost three of them, so runs of one element and of several both occur. An unset thread
  // count is passed on as it is and printed as "default".
  const Way ways[] = {{0, 1}, {0, 37}, {3, 1}, {2, 64}, {std::nullopt, 200}, {std::nullopt, 0}};
  for (const auto& way : ways) {
    mvio::GraphMLParsing p;
    p.threads = way.threads;
    p.run_bytes = way.run_bytes;
    EXPECT_EQ(gmlpar_outcome(doc, p), expected)
        << name << " (threads " << (way.threads ? std::to_string(*way.threads) : "default") << ", run bytes "
        << way.run_bytes << ")";
  }
}

// Opens graphml and graph without closing them, so text added after it lands inside the graph
// until kGmlparTail. The keys fix the types the bodies rely on: "n" is a long with default 7, "w"
// a double, and "s" serves nodes and edges alike. The comment holds a double hyphen, which XML
// itself bars; the carriage return test requires that a document with this head still reads.
const std::string kGmlparHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- a -- comment -->\n"
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" xmlns:y=\"urn:y\">\n"
    "<key id=\"lv\" for=\"node\" attr.name=\"labelV\" attr.type=\"string\"/>\n"
    "<key id=\"le\" for=\"edge\" attr.name=\"labelE\" attr.type=\"string\"/>\n"
    "<key id=\"n\" for=\"node\" attr.name=\"n\" attr.type=\"long\"><default>7</default></key>\n"
    "<key id=\"w\" for=\"edge\" attr.name=\"w\" attr.type=\"double\"/>\n"
    "<key id=\"s\" for=\"all\" attr.name=\"s\" attr.type=\"string\"/>\n"
    "<graph id=\"G\" edgedefault=\"directed\">\n";
// Closes the two elements the head opened. The cases that are cut off leave it out.
const std::string kGmlparTail = "</graph>\n</graphml>\n";

// Nodes v0.. and edges between them, one element a line.
std::string gmlpar_body(int nodes, int edges) {
  // The nodes are written first, so each edge names nodes that already stand above it. The edges
  // carry no id, which leaves numbering them to the import.
  std::string body;
  for (int i = 0; i < nodes; ++i)
    body += "  <node id=\"v" + std::to_string(i) + "\"><data key=\"lv\">p</data><data key=\"n\">" +
            std::to_string(i) + "</data></node>\n";
  // The remainders keep both ends within the nodes written, so nodes must not be zero when edges
  // are asked for. With 40 nodes, edge 41 runs from v1 to v7 (287 % 40) with weight 41.5, and
  // every twentieth edge is a self-loop.
  for (int i = 0; i < edges; ++i)
    body += "  <edge source=\"v" + std::to_string(i % nodes) + "\" target=\"v" + std::to_string((i * 7) % nodes) +
            "\"><data key=\"le\">k</data><data key=\"w\">" + std::to_string(i) + ".5</data></edge>\n";
  return body;
}

TEST(GraphMLRuns, DocumentsReadAsOneParserReadsThem) {
  // Error texts are compared just like graphs, so a case here needs only the same outcome each way
  // and does not have to be readable.
  const std::string body = gmlpar_body(40, 120);
  const std::string half = gmlpar_body(20, 0);
  struct Case {
    const char* name;
    std::string doc;
  };
  // Many cases put "<node", "</graph>" or "/>" inside comments, CDATA, instructions or quoted
  // values, where a plain byte search would take them for real tags. Others change what surrounds
  // the body, such as a nested graph, a late key or prefixed names. The entity case drops the
  // head's text before "<graphml", because an XML declaration may stand only at the very start of
  // a document.
  const Case cases[] = {
      {"plain", kGmlparHead + body + kGmlparTail},
      {"byte-order mark", "\xEF\xBB\xBF" + kGmlparHead + body + kGmlparTail},
      {"no declaration, one line", "<graphml><key id=\"n\" for=\"node\" attr.name=\"n\" attr.type=\"int\"/><graph>" +
                                       std::string("<node id=\"a\"/><node id=\"b\"><data key=\"n\">2</data></node>") +
                                       "<edge source=\"a\" target=\"b\"/><edge id=\"x\" source=\"b\" target=\"a\"/>" +
                                       "</graph></graphml>"},
      {"comments, CDATA and instructions where cuts could fall",
       kGmlparHead + half + "<!-- <node id=\"c1\"/> -- </graph> <key id=\"q\"/> -->\n" +
           "<node id=\"c\"><data key=\"s\">a<!-- x -- y -->b</data><![CDATA[<node id=\"z\"/>]]></node>\n" +
           "<?pi <node id=\"z\"/> ?>\n<![CDATA[ </graph> ]]>\n" +
           "<node id=\"d\"><data key=\"s\"><![CDATA[cdata]]></data><!-- --></node>\n" + body + kGmlparTail},
      {"quoted values holding markup characters",
       kGmlparHead + "<node id=\"a>b/>\" y:x='\"/>'/><node id='c\"d'><data key=\"s\">&lt;&amp;&#65;&gt;</data></node>" +
           "<edge source=\"a>b/>\" target='c\"d' id=\"e&amp;1\"/>\n" + body + kGmlparTail},
      {"elements between the nodes that are no nodes",
       kGmlparHead + half + "<data key=\"s\">loose</data><desc>words</desc><y:node id=\"not\"/>\n" +
           "<node id=\"n1\"><default>x</default><data key=\"s\">v</data></node>\n" + body + kGmlparTail},
      {"a nested graph",
       kGmlparHead + half + "<node id=\"outer\"><graph><node id=\"inner\"/><edge source=\"inner\" target=\"v1\"/>" +
           "</graph></node>\n" + body + kGmlparTail},
      {"a key declared inside the body",
       kGmlparHead + half + "<key id=\"late\" for=\"node\" attr.name=\"late\" attr.type=\"int\"/>\n" +
           "<node id=\"l\"><data key=\"late\">5</data></node>\n" + body + kGmlparTail},
      {"two graphs", kGmlparHead + half + "</graph><graph>" + body + kGmlparTail},
      {"an edge first", kGmlparHead + "<edge source=\"a\" target=\"a\"/>" + half + kGmlparTail},
      {"cut off between elements", kGmlparHead + body},
      {"nothing after the body", kGmlparHead + body + "</graph>"},
      {"data around the graph",
       "<graphml><key id=\"n\" for=\"node\" attr.name=\"n\" attr.type=\"int\"/><data key=\"n\"><graph>" + half +
           "</graph></data></graphml>"},
      {"a node around the graph", "<graphml><node id=\"top\"><graph>" + half + "</graph></node></graphml>"},
      {"a default around the graph",
       "<graphml><key id=\"n\" for=\"node\" attr.name=\"n\" attr.type=\"int\"><default><graph>" + half +
           "</graph></default></key></graphml>"},
      {"prefixed names", "<g:graphml xmlns:g=\"urn:g\"><g:graph>" + half + "</g:graph></g:graphml>"},
      {"a declared entity stays undefined",
       "<!DOCTYPE graphml [<!ENTITY e \"x\">]>\n" + kGmlparHead.substr(kGmlparHead.find("<graphml")) + half +
           "<node id=\"e\"><data key=\"s\">&e;</data></node>" + body + kGmlparTail},
  };
  for (const auto& c : cases) gmlpar_expect_same(c.name, c.doc);
}

TEST(GraphMLRuns, TheFirstFaultInDocumentOrderWinsWithItsText) {
  // Holds v0 to v4, which the longer body declares again. A fault placed between the two is
  // therefore followed by a repeated id, and only the first of them may be reported.
  const std::string early = gmlpar_body(5, 0);
  const std::string body = gmlpar_body(40, 120);
  struct Case {
    const char* name;
    std::string doc;
  };
  // The last cases set faults of different kinds against each other. A repeated id is found when
  // the node is added and a mismatched tag when it is parsed, so parsing that runs ahead may meet
  // the later fault first; the repeated "v0" must still win over "nodx".
  const Case cases[] = {
      {"a mismatched end tag early", kGmlparHead + early + "<node id=\"x\"></nodx>\n" + body + kGmlparTail},
      {"a mismatched end tag late", kGmlparHead + body + "<node id=\"x\"></nodx>\n" + kGmlparTail},
      {"a start tag not closed", kGmlparHead + body + "<node id=\"x\" <node id=\"y\"/>\n" + body + kGmlparTail},
      {"a quote not closed", kGmlparHead + body + "<node id=\"x/>\n" + body + kGmlparTail},
      {"a comment not closed", kGmlparHead + body + "<!-- never closed\n" + body + kGmlparTail},
      {"a repeated node id", kGmlparHead + body + "<node id=\"v3\"/>\n" + kGmlparTail},
      {"an edge to a missing node", kGmlparHead + body + "<edge source=\"v1\" target=\"nope\"/>" + kGmlparTail},
      {"a value that is no number", kGmlparHead + body + "<node id=\"x\"><data key=\"n\">1.5</data></node>" +
                                        body + kGmlparTail},
      {"a node without an id", kGmlparHead + early + "<node/>" + body + kGmlparTail},
      {"an unknown entity", kGmlparHead + body + "<node id=\"x\"><data key=\"s\">ab&zz;</data></node>" + kGmlparTail},
      {"a bad character reference", kGmlparHead + body + "<node id=\"x\"><data key=\"s\">&#0;</data></node>" +
                                        kGmlparTail},
      {"not UTF-8", kGmlparHead + body + "<node id=\"x\"><data key=\"s\">a\xFF</data></node>" + kGmlparTail},
      {"an undeclared prefix", kGmlparHead + body + "<q:node id=\"x\"/>" + body + kGmlparTail},
      {"a stray end tag", kGmlparHead + body + "</node>" + body + kGmlparTail},
      {"markup the cutting does not follow", kGmlparHead + body + "<!ELEMENT x ANY>" + body + kGmlparTail},
      {"cut off inside a tag", kGmlparHead + body + "<node id=\"z\"><data key=\"n\">1"},
      {"two faults in different runs: the earlier",
       kGmlparHead + early + "<node id=\"x\"><data key=\"n\">no</data></node>\n" + body + "<node id=\"v1\"/>" +
           kGmlparTail},
      {"two faults in different runs: a repeated id before a malformed tag",
       kGmlparHead + early + "<node id=\"v2\"/>\n" + body + "<node id=\"q\"></nodx>" + kGmlparTail},
      {"a fault in the parser after a fault in the store in the same run",
       kGmlparHead + body + "<node id=\"v0\"/><node id=\"y\"></nodx>" + kGmlparTail},
  };
  for (const auto& c : cases) {
    // Without this check a document that reads well would pass the comparison and test no fault at
    // all.
    ASSERT_TRUE(gmlpar_outcome(c.doc, gmlpar_one_parser()).starts_with("error: ")) << c.name;
    gmlpar_expect_same(c.name, c.doc);
  }
}

// Carriage returns in every place they can stand, with line ends of two bytes throughout, so
// that runs start and end right beside them.
TEST(GraphMLRuns, CarriageReturnsReadAsOneParserReadsThem) {
  auto crlf = [](std::string s) {
    // Resumes two characters on, past the inserted return and the line feed it precedes; one
    // character on would find the same line feed again and never end. "a\nb" turns into "a\r\nb"
    // and the search goes on at b, while a "\r\n" already there becomes "\r\r\n".
    for (std::size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 2)) s.insert(at, 1, '\r');
    return s;
  };
  // Places returns in an id, between attributes, in an end tag, in values, and in a comment, CDATA
  // and an instruction.
  const std::string kept =
      "<node id=\"x\ry\"><data key=\"s\">a\r\nb\r</data></node>\n"
      "<node\r\nid=\"c\"\r><data\rkey=\"s\"\r\n>c\r<!-- \r\n -->d</data><![CDATA[\r\n]]><?pi \r\n?></node\r>\n"
      "<edge source=\"x\ry\" target=\"c\"><data key=\"s\">\r</data></edge>\n";
  const std::string body = gmlpar_body(40, 120);
  const std::string doc = crlf(kGmlparHead + kept + body + kGmlparTail);
  const std::string read = gmlpar_outcome(doc, gmlpar_one_parser());
  // Equal errors would satisfy the comparison below, so the reference must first be shown to read.
  // The texts searched for next require that returns come back as data and are not folded into
  // line feeds.
  ASSERT_FALSE(read.starts_with("error: ")) << read;
  // As the writer writes a carriage return (the line end inside the first value got one more).
  for (const char* text : {"id=\"x&#13;y\"", ">a&#13;&#13;\nb&#13;<", ">c&#13;<", ">&#13;<"})
    EXPECT_NE(read.find(text), std::string::npos) << text;
  gmlpar_expect_same("carriage returns", doc);
  // A fault after them.
  gmlpar_expect_same("a fault after carriage returns",
                     crlf(kGmlparHead + body + kept + "<node id=\"q\"><data key=\"s\">\r&zz;</data></node>" + body +
                          kGmlparTail));
}

TEST(GraphMLRuns, TheBudgetStopsTheImportAtTheSameElement) {
  const std::string doc = kGmlparHead + gmlpar_body(40, 120) + kGmlparTail;
  // Joins the tick count, the message and both element counts, so stopping elsewhere, or adding
  // elements that were parsed ahead of the stop, changes the string. Each call has its own graph
  // and counter.
  auto stopped_at = [&](const mvio::GraphMLParsing& parsing) {
    mvg::TraversalGraph g;
    std::size_t ticks = 0;
    const mvio::BudgetTick tick = [&](const mvg::TraversalGraph&) -> std::expected<void, marrowvine::error::GraphError> {
      // The first 96 ticks pass and the 97th fails. The document holds 160 nodes and edges, so
      // elements remain when the budget ends.
      if (++ticks < 97) return {};
      return std::unexpected(marrowvine::error::GraphError(marrowvine::error::GraphError::VertexNotFound{"budget"}));
    };
    std::istringstream in(doc);
    auto r = mvio::graphml_import_with_parsing(g, in, tick, parsing);
    return std::to_string(ticks) + " " + (r ? "read" : r.error().message()) + " " + std::to_string(g.vertex_count()) +
           " " + std::to_string(g.edge_count());
  };
  const std::string expected = stopped_at(gmlpar_one_parser());
  // Also shows that the import does not tick again once a tick has failed.
  EXPECT_TRUE(expected.starts_with("97 ")) << expected;
  for (std::size_t threads : {std::size_t(0), std::size_t(3)}) {
    mvio::GraphMLParsing p;
    p.threads = threads;
    // Small against a body of several thousand bytes, so the stop comes with many runs already cut
    // or still to come.
    p.run_bytes = 100;
    EXPECT_EQ(stopped_at(p), expected) << threads;
  }
}

TEST(GraphMLRuns, CutsFallOnlyBetweenWholeElementsOfTheBody) {
  namespace gml = mvio::gml;
  // The decoys are a node in a comment before the root, "</graph>" in a comment, in CDATA and in
  // an instruction, and ">" or "/>" inside quoted attribute values.
  const std::string doc =
      "<?xml version=\"1.0\"?><!-- <node id=\"c\"/> --><graphml a='>'><graph>"
      "<node id=\"1\"/><!-- </graph> --><node id=\"2\"><data key=\"k\">x</data></node>"
      "<![CDATA[</graph>]]><edge source='>' target=\"/>\"/><?p </graph> ?><node id=\"3\"/></graph></graphml>";
  const auto body = gml::find_body(doc);
  ASSERT_EQ(body.outcome, gml::BodyStart::Outcome::Body);
  EXPECT_EQ(body.at, doc.find("<node id=\"1\""));
  EXPECT_EQ(body.declaration, "<?xml version=\"1.0\"?>");
  ASSERT_EQ(body.names.size(), 2u);
  // Ancestors run from the outermost inwards and keep the whole start tag, attributes included;
  // the quoted ">" must not end the first one early.
  EXPECT_EQ(body.ancestors[0], "<graphml a='>'>");
  EXPECT_EQ(body.ancestors[1], "<graph>");
  std::vector<std::size_t> cuts;
  std::size_t from = body.at;
  bool comments = false;
  // Each search starts at the previous cut. A cut equal to its start means no whole element is
  // left, and it must come with stop set; leaving on it also keeps the loop from standing still.
  // The comments flag belongs to a single cut, so it is gathered over all of them.
  for (;;) {
    const auto cut = gml::next_cut(doc, from, 1);
    comments = comments || cut.comments;
    if (cut.at == from) {
      EXPECT_TRUE(cut.stop);
      break;
    }
    cuts.push_back(cut.at);
    from = cut.at;
  }
  // Asking for 1 byte ends each run after one node or edge, and markup between elements goes with
  // the element that follows: node 1, then comment and node 2, then CDATA and the edge, then the
  // instruction and node 3. The last search text includes "</graphml>" because a bare "</graph>"
  // is first found inside the comment.
  const std::vector<std::size_t> expected = {
      doc.find("<!-- </graph>"), doc.find("<![CDATA["), doc.find("<?p"), doc.find("</graph></graphml>")};
  EXPECT_EQ(cuts, expected);
  EXPECT_TRUE(comments);
  // Where the document cannot be cut: a body inside a node, and markup the scan does not follow.
  EXPECT_EQ(gml::find_body("<graphml><data key=\"a\"><graph><node id=\"b\"/>").outcome,
            gml::BodyStart::Outcome::NoSplit);
  EXPECT_EQ(gml::find_body("<!DOCTYPE x><graphml><graph><node id=\"b\"/>").outcome, gml::BodyStart::Outcome::NoSplit);
  // "<no" may still grow into a node tag, so the answer is to ask for more text and not to refuse
  // splitting.
  EXPECT_EQ(gml::find_body("<graphml><graph><no").outcome, gml::BodyStart::Outcome::More);
  const std::string key_inside = "<node id=\"1\"/><node id=\"2\"><key id=\"k\"/></node>";
  // The 1000 bytes asked for exceed the whole text, so only the key can end the run. It lies
  // inside node 2, and the cut falls back to the end of the last whole element, offset 14, just
  // before that node.
  const auto stopped = gml::next_cut(key_inside, 0, 1000);
  EXPECT_TRUE(stopped.stop);
  EXPECT_EQ(stopped.at, key_inside.find("<node id=\"2\""));
}

}  // namespace
