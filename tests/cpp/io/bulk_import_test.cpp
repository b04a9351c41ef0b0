// Imports add their edges in bulk: the graph they leave must be the one one-by-one inserts
// leave (order, ids, labels, properties, indexes, counts), and a failed import must leave the
// graph exactly as it was, also when the graph already had edges on the same vertices.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "io/graph_files.hpp"
#include "io/graphml.hpp"
#include "io/graphson.hpp"

namespace {

namespace gs = marrowvine::io::graphson;
namespace mvio = marrowvine::io;
namespace mvg = marrowvine::graph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// Everything a reader sees: the whole graph as GraphSON lines (vertex order, edge order per
// vertex, ids, labels, properties), then the id maps in order, the lookups, the label members
// and the counts.
std::vector<std::string> bi_view(const mvg::TraversalGraph& g) {
  std::vector<std::string> out;
  std::string text;
  auto w = gs::graphson_export(g, [&](std::string_view b) -> std::expected<void, std::string> {
    text.append(b);
    return {};
  });
  EXPECT_TRUE(w.has_value());
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  for (auto id : g.edge_ids_in_order()) {
    auto h = g.find_edge(id);
    out.push_back("edge " + std::string(id) + (h ? "@" + std::to_string(h->index) : std::string(" missing")));
  }
  for (auto id : g.vertex_ids_in_order()) {
    auto h = g.find_vertex(id);
    out.push_back("vertex " + std::string(id) + (h ? "@" + std::to_string(h->index) : std::string(" missing")));
  }
  for (const char* label : {"a", "b", "c", "p", "q"}) {
    std::string line = std::string(label) + " members";
    for (auto h : g.edges_by_label(label)) line += " " + std::string(g.edge_id_at(h.index));
    for (auto h : g.vertices_by_label(label)) line += " " + std::string(g.vertex_id_at(h.index));
    line += " counts " + std::to_string(g.statistics().edge_label_count(label)) + " " +
            std::to_string(g.statistics().vertex_label_count(label));
    out.push_back(line);
  }
  out.push_back("counts " + std::to_string(g.vertex_count()) + " " + std::to_string(g.edge_count()) + " " +
                std::to_string(g.statistics().vertex_count) + " " + std::to_string(g.statistics().edge_count));
  return out;
}

struct BiEdge {
  std::optional<std::string> id;
  std::optional<std::string> label;
  int from;
  int to;
};

// Edges with self-loops, repeats, no label, no id (numbered by the store) and three labels.
std::vector<BiEdge> bi_edges(const std::string& prefix, bool with_auto_ids) {
  std::vector<BiEdge> out;
  for (int i = 0; i < 60; ++i) {
    std::optional<std::string> label;
    if (i % 7 != 0) label = i % 3 == 0 ? "b" : (i % 3 == 1 ? "a" : "c");
    std::optional<std::string> id = prefix + std::to_string(i);
    if (with_auto_ids && i % 5 == 4) id.reset();
    out.push_back({id, label, (i * 7) % 6, (i * 5 + 1) % 6});
  }
  return out;
}

// Adds six vertices named `prefix`0..5 and the edges one by one; the handles of the vertices.
std::vector<mvg::VertexHandle> bi_add(mvg::TraversalGraph& g, const std::string& prefix,
                                      const std::vector<BiEdge>& edges) {
  std::vector<mvg::VertexHandle> v;
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> labels;
    if (i % 2 == 0) labels.emplace_back(i % 4 == 0 ? "p" : "q");
    PropertyMap props;
    if (i != 3) props.insert(marrowvine::value::SmallString("n"), ElementProperty::integer(i));
    auto h = g.add_vertex(std::string_view(prefix + std::to_string(i)), std::move(labels), std::move(props));
    EXPECT_TRUE(h.has_value());
    v.push_back(*h);
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto& e = edges[i];
    PropertyMap props;
    if (i % 2 == 0) props.insert(marrowvine::value::SmallString("w"), ElementProperty::floating(0.5 * double(i)));
    std::optional<std::string_view> id;
    if (e.id) id = *e.id;
    auto h = g.add_edge(id, e.label, v[std::size_t(e.from)], v[std::size_t(e.to)], std::move(props));
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().message());
  }
  return v;
}

std::string bi_graphml(const mvg::TraversalGraph& g) {
  std::string out;
  auto r = mvio::graphml_export(
      g,
      [&](std::string_view b) -> std::expected<void, std::string> {
        out.append(b);
        return {};
      },
      false);
  EXPECT_TRUE(r.has_value());
  return out;
}

// A graph that holds edges already: its vertices "v0".."v5" with edges between them.
mvg::TraversalGraph bi_live() {
  mvg::TraversalGraph g;
  bi_add(g, "v", bi_edges("old", false));
  return g;
}

std::shared_ptr<mvg::shared::Graph> bi_shared(mvg::TraversalGraph g) {
  return mvg::shared::Graph::new_(std::move(g));
}

std::vector<std::string> bi_shared_view(const mvg::shared::Graph& g) {
  std::vector<std::string> out;
  (void)g.export_with([&](const mvg::TraversalGraph& t) -> std::expected<void, marrowvine::error::IOError> {
    out = bi_view(t);
    return {};
  });
  return out;
}

TEST(BulkImport, GraphMLLeavesTheGraphOneByOneInsertsLeave) {
  mvg::TraversalGraph source;
  bi_add(source, "n", bi_edges("e", true));
  const std::string doc = bi_graphml(source);

  // Into a new graph: the same graph as the one written.
  {
    mvg::TraversalGraph g;
    std::istringstream in(doc);
    ASSERT_TRUE(mvio::graphml_import_outside_units(g, in, {}).has_value());
    EXPECT_EQ(bi_view(g), bi_view(source));
  }
  // Into a live graph that has edges, as one unit: the same as adding the elements one by one
  // after the ones there.
  mvg::TraversalGraph expected = bi_live();
  bi_add(expected, "n", bi_edges("e", true));
  auto live = bi_shared(bi_live());
  std::istringstream in(doc);
  ASSERT_TRUE(mvio::import_graphml_stream(*live, in, nullptr).has_value());
  EXPECT_EQ(bi_shared_view(*live), bi_view(expected));
}

TEST(BulkImport, GraphMLFailuresLeaveTheLiveGraphAsItWas) {
  const std::string head =
      "<graphml><key id=\"w\" for=\"edge\" attr.name=\"w\" attr.type=\"double\"/><graph>"
      "<node id=\"x\"/><node id=\"y\"/>"
      "<edge id=\"n1\" source=\"x\" target=\"y\"><data key=\"w\">1.5</data></edge>"
      "<edge source=\"y\" target=\"x\"/>";
  struct Case {
    const char* name;
    std::string tail;
    std::string message;
  };
  // The automatic id the unnumbered edge gets: the edge sequence stands past every decimal id.
  const Case cases[] = {
      {"an id given twice in the document", "<edge id=\"n1\" source=\"y\" target=\"y\"/></graph></graphml>",
       "n1"},
      {"an id the graph holds", "<edge id=\"old3\" source=\"y\" target=\"y\"/></graph></graphml>", "old3"},
      {"an id the store gave an edge before", "<edge id=\"61\" source=\"y\" target=\"y\"/></graph></graphml>",
       "61"},
      {"a malformed document after edges", "<edge id=\"n2\" source=\"y\" target=\"y\"></graph></graphml>", ""},
      {"an edge naming a missing node", "<edge id=\"n2\" source=\"y\" target=\"z\"/></graph></graphml>", "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = bi_shared(bi_live());
    // Decimal ids of the graph raise the sequence: "60" is the last edge id before the import.
    (void)live->import_unit(
        [](mvg::TraversalGraph& g) -> std::expected<void, marrowvine::error::IOError> {
          auto v = g.find_vertex("v0");
          (void)g.add_edge(std::string_view("60"), std::nullopt, *v, *v, PropertyMap{});
          return {};
        },
        {});
    const auto before = bi_shared_view(*live);
    std::istringstream in(head + c.tail);
    auto r = mvio::import_graphml_stream(*live, in, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    EXPECT_EQ(bi_shared_view(*live), before);
    // The graph takes the same import whole afterwards.
    std::istringstream again(head + "</graph></graphml>");
    ASSERT_TRUE(mvio::import_graphml_stream(*live, again, nullptr).has_value());
    EXPECT_TRUE(live->counts() == (std::pair<std::size_t, std::size_t>{8, 63}));
  }
}

TEST(BulkImport, GraphSONLeavesTheGraphOneByOneInsertsLeave) {
  // Into a new graph and into one whose vertex "v0" the lines' edges name: the new edges follow
  // the old ones in each vertex's lists, outE copies in the order of the lines, then the inE
  // copies their sources did not list, as one-by-one inserts put them.
  const std::string lines =
      R"({"id":"a1","label":"q","outE":{"a":[{"id":"k1","inV":"a2"},{"id":"k2","inV":"v0","properties":{"w":1}}],)"
      R"("b":[{"id":"k3","inV":"a1"}]}})"
      "\n"
      R"({"id":"a2","outE":{"a":[{"id":"k1","inV":"a1"},{"id":"k4","inV":"a1"},{"id":"k5","inV":"v9"}]},)"
      R"("inE":{"a":[{"id":"k6","outV":"a1"}]}})"
      "\n";
  for (const bool live_graph : {false, true}) {
    SCOPED_TRACE(live_graph);
    auto live = bi_shared(live_graph ? bi_live() : mvg::TraversalGraph());
    std::istringstream lin(lines);
    auto r = mvio::import_graphson_stream(*live, lin, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->edges, live_graph ? 5u : 4u);
    // k1 repeated under another source: noted and dropped; k5 names no vertex.
    EXPECT_NE(r->to_string().find("\"k1\""), std::string::npos) << r->to_string();
    EXPECT_NE(r->to_string().find("\"k5\""), std::string::npos) << r->to_string();

    mvg::TraversalGraph expected = live_graph ? bi_live() : mvg::TraversalGraph();
    auto a1 = *expected.add_vertex(std::string_view("a1"), {"q"}, PropertyMap{});
    auto a2 = *expected.add_vertex(std::string_view("a2"), {}, PropertyMap{});
    ASSERT_TRUE(expected.add_edge(std::string_view("k1"), "a", a1, a2, PropertyMap{}));
    if (live_graph) {
      ASSERT_TRUE(expected.add_edge(std::string_view("k2"), "a", a1, *expected.find_vertex("v0"),
                                    PropertyMap{{"w", ElementProperty::integer(1)}}));
    }
    ASSERT_TRUE(expected.add_edge(std::string_view("k3"), "b", a1, a1, PropertyMap{}));
    ASSERT_TRUE(expected.add_edge(std::string_view("k4"), "a", a2, a1, PropertyMap{}));
    ASSERT_TRUE(expected.add_edge(std::string_view("k6"), "a", a1, a2, PropertyMap{}));
    EXPECT_EQ(bi_shared_view(*live), bi_view(expected));
  }
}

TEST(BulkImport, GraphSONFindsEndpointsByAnyIdShape) {
  // Decimal ids, one far beyond the others, one with a leading zero, and a vertex the graph held.
  mvg::TraversalGraph before;
  (void)before.add_vertex(std::string_view("7"), {}, PropertyMap{});
  auto live = bi_shared(std::move(before));
  const std::string lines =
      R"({"id":"1","outE":{"a":[{"id":"x1","inV":"7"},{"id":"x2","inV":"2"},{"id":"x3","inV":"900000000"},)"
      R"({"id":"x4","inV":"05"},{"id":"x5","inV":"5"},{"id":"x6","inV":"3"}]}})"
      "\n"
      R"({"id":"900000000","outE":{"a":[{"id":"x7","inV":"1"}]}})"
      "\n"
      R"({"id":"05"})"
      "\n"
      R"({"id":"2"})"
      "\n";
  std::istringstream in(lines);
  auto r = mvio::import_graphson_stream(*live, in, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->edges, 5u);
  EXPECT_NE(r->to_string().find("\"x5\""), std::string::npos) << r->to_string();

  mvg::TraversalGraph expected;
  auto v7 = *expected.add_vertex(std::string_view("7"), {}, PropertyMap{});
  auto v1 = *expected.add_vertex(std::string_view("1"), {}, PropertyMap{});
  auto big = *expected.add_vertex(std::string_view("900000000"), {}, PropertyMap{});
  auto v05 = *expected.add_vertex(std::string_view("05"), {}, PropertyMap{});
  auto v2 = *expected.add_vertex(std::string_view("2"), {}, PropertyMap{});
  ASSERT_TRUE(expected.add_edge(std::string_view("x1"), "a", v1, v7, PropertyMap{}));
  ASSERT_TRUE(expected.add_edge(std::string_view("x2"), "a", v1, v2, PropertyMap{}));
  ASSERT_TRUE(expected.add_edge(std::string_view("x3"), "a", v1, big, PropertyMap{}));
  ASSERT_TRUE(expected.add_edge(std::string_view("x4"), "a", v1, v05, PropertyMap{}));
  ASSERT_TRUE(expected.add_edge(std::string_view("x7"), "a", big, v1, PropertyMap{}));
  EXPECT_EQ(bi_shared_view(*live), bi_view(expected));
}

TEST(BulkImport, GraphSONFailuresLeaveTheLiveGraphAsItWas) {
  const std::string cases[] = {
      // An edge id the graph holds, both ends known.
      R"({"id":"a1","outE":{"a":[{"id":"k1","inV":"v0"},{"id":"old5","inV":"v1"}]}})",
      // A line that is not JSON after a line with edges.
      R"({"id":"a1","outE":{"a":[{"id":"k1","inV":"v0"}]}})"
      "\n{\"id\":",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto live = bi_shared(bi_live());
    const auto before = bi_shared_view(*live);
    std::istringstream in(text + "\n");
    auto r = mvio::import_graphson_stream(*live, in, nullptr);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(bi_shared_view(*live), before);
  }
}

}  // namespace
