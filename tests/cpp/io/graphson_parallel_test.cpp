// GraphSON line files parsed in batches on several threads: whatever the batch size and the
// number of threads, the graph, its order, the report and the first fault are those of reading
// line after line, and a failed import leaves the graph as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "io/graph_files.hpp"
#include "io/graphson.hpp"
#include "io/graphson_parsing.hpp"

namespace {

namespace gs = marrowvine::io::graphson;
namespace mvg = marrowvine::graph;
using marrowvine::value::PropertyMap;

const gs::LineParsing kParsings[] = {
    {std::size_t{0}, std::size_t(1) << 30},  // one batch, parsed inline
    {std::size_t{0}, 1},                     // a batch per line, parsed inline
    {std::size_t{3}, 1},                     // a batch per line on three threads
    {std::size_t{2}, 700},                   // batches of a few lines on two threads
    {std::nullopt, 0},                       // the defaults
};

// Lines of every kind the reader treats apart: the common shape, lines the general path reads
// (unknown keys, split labels, meta-properties, lists, ids to be given), blank lines, repeated
// ids, edges to missing vertices, disagreeing and inE-only copies.
std::string gsptest_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const auto at = [&](int d) { return std::to_string((i + n + d) % n); };
    const std::string id = at(0), next = at(1), prev = at(-1);
    switch (i % 9) {
      case 1: s += "{\"id\":\"" + id + "\",\"label\":\"a::b\",\"extra\":" + id + "}"; break;
      case 2:
        s += "{\"id\":\"" + id + "\",\"properties\":{\"p\":[{\"value\":1},{\"value\":\"x\",\"properties\":{\"m\":2}}]}}";
        break;
      case 3: s += "{\"label\":\"nolabel\",\"outE\":{\"k\":[{\"inV\":\"" + prev + "\"}]}}"; break;
      case 4: s += "   "; break;
      case 5: s += "{\"id\":\"" + at(-5) + "\",\"label\":\"again\"}"; break;
      case 6:
        s += "{\"id\":\"" + id + "\",\"outE\":{\"k\":[{\"id\":\"m" + id + "\",\"inV\":\"nobody\"}]},\"inE\":{\"k\":[{\"id\":\"e" +
             at(-6) + "\",\"outV\":\"" + next + "\"}]}}";
        break;
      case 7: s += "{\"id\":\"" + id + "\",\"inE\":{\"j\":[{\"id\":\"only" + id + "\",\"outV\":\"" + prev + "\"}]}}"; break;
      default:
        s += "{\"id\":\"" + id + "\",\"label\":\"person\",\"properties\":{\"n\":[{\"id\":1,\"value\":" + id +
             "}],\"w\":{\"value\":{\"@type\":\"g:Double\",\"@value\":0.5}}},\"outE\":{\"knows\":[{\"id\":\"e" + id +
             "\",\"inV\":\"" + next + "\",\"properties\":{\"w\":{\"@type\":\"g:Double\",\"@value\":1.5},\"s\":\"t\"}}]}}";
    }
    s += i % 4 == 0 ? "\r\n" : "\n";
  }
  return s;
}

std::expected<gs::ImportReport, marrowvine::error::IOError> gsptest_read(mvg::TraversalGraph& g, const std::string& text,
                                                                         const gs::LineParsing& parsing,
                                                                         std::uint64_t limit = std::uint64_t(1) << 29) {
  std::istringstream in(text);
  return gs::import_with_parsing(gs::GraphSONImport::new_().with_max_text_bytes(limit), g, in, {}, parsing);
}

std::string gsptest_write(const mvg::TraversalGraph& g) {
  std::string out;
  auto r = gs::graphson_export(g, [&](std::string_view b) -> std::expected<void, std::string> {
    out.append(b);
    return {};
  });
  EXPECT_TRUE(r.has_value());
  return out;
}

// Reads `text` under each parsing setting: every outcome must succeed and pass `check`
// (told whether it is the first), and each later one must give the first's graph and report.
template <class Parsings, class Check>
void gsptest_same_everywhere(const std::string& text, const Parsings& parsings, Check check) {
  std::string graph_text, report_text;
  for (const auto& parsing : parsings) {
    mvg::TraversalGraph g;
    auto r = gsptest_read(g, text, parsing);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const bool first = graph_text.empty();
    check(*r, first);
    if (first) {
      graph_text = gsptest_write(g);
      report_text = r->to_string();
      continue;
    }
    EXPECT_EQ(gsptest_write(g), graph_text);
    EXPECT_EQ(r->to_string(), report_text);
  }
}

TEST(GraphSONParallelRead, BatchesAndThreadsGiveTheSameGraphAndReport) {
  // After a first line in either form: a vertex record, or a one-line wrapped document.
  for (const std::string first : {"{\"id\":\"first\"}\n", "{\"vertices\":[{\"id\":\"first\"}]}\n"}) {
    const std::string text = first + gsptest_lines(400);
    gsptest_same_everywhere(text, kParsings, [](const gs::ImportReport& r, bool first_read) {
      EXPECT_TRUE(r.has_skips());
      if (first_read) {
        EXPECT_GT(r.vertices, 250u);
        EXPECT_GT(r.edges, 150u);
      }
    });
  }
}

TEST(GraphSONParallelRead, RepeatedIdsAndEndpointsOfEveryShape) {
  // Small decimals, a decimal too large for a table by id, one with a leading zero, a number id,
  // and a small decimal after the large one; each met again later, and edges between them.
  const std::string text =
      "{\"id\":\"3\",\"outE\":{\"k\":[{\"id\":\"a\",\"inV\":\"90000000000\"},{\"id\":\"m\",\"inV\":\"0\"}]}}\n"
      "{\"id\":90000000000,\"outE\":{\"k\":[{\"id\":\"b\",\"inV\":\"007\"}]}}\n"
      "{\"id\":\"007\",\"outE\":{\"k\":[{\"id\":\"c\",\"inV\":\"3\"}]}}\n"
      "{\"id\":\"5\",\"outE\":{\"k\":[{\"id\":\"d\",\"inV\":\"90000000000\"},{\"id\":\"e\",\"inV\":\"7\"}]}}\n"
      "{\"id\":\"90000000000\",\"label\":\"again\"}\n"
      "{\"id\":3}\n"
      "{\"id\":\"007\",\"properties\":{\"p\":{\"value\":1}}}\n"
      "{\"id\":\"7\"}\n"
      "{\"id\":\"5\"}\n";
  gsptest_same_everywhere(text, kParsings, [](const gs::ImportReport& r, bool first) {
    if (!first) return;
    const std::string report_text = r.to_string();
    EXPECT_EQ(r.vertices, 5u);
    EXPECT_EQ(r.edges, 5u);
    EXPECT_NE(report_text.find("skipped vertices with an id already used in the file: 4"), std::string::npos)
        << report_text;
    EXPECT_NE(report_text.find("skipped edges to a vertex that does not exist: 1"), std::string::npos) << report_text;
  });
}

// Held inE copies that agree with their outE copies, disagree, stand for nothing (no id, their
// source listed outE), name a missing vertex, or are added themselves (once, partway: the copies
// after it are checked against the graph with it).
std::string gsptest_in_copies(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const auto at = [&](int d) { return std::to_string((i + n + d) % n); };
    const std::string from = i % 5 == 0 ? at(-2) : at(-1);
    s += "{\"id\":\"" + at(0) + "\",\"outE\":{\"k\":[{\"id\":\"e" + at(0) + "\",\"inV\":\"" + at(1) +
         "\"}]},\"inE\":{\"k\":[{\"id\":\"e" + at(-1) + "\",\"outV\":\"" + from + "\"},{\"outV\":\"" + at(-1) + "\"}";
    if (i % 7 == 0) s += ",{\"id\":\"z" + at(0) + "\",\"outV\":\"nobody\"}";
    if (i == n / 2) s += "],\"j\":[{\"id\":\"only\",\"outV\":\"" + at(-3) + "\"}";
    s += "]}}\n";
  }
  return s;
}

TEST(GraphSONParallelRead, CopiesCheckedOnSeveralThreadsGiveTheSameGraphAndReport) {
  const gs::LineParsing parsings[] = {
      {std::size_t{0}, std::size_t(1) << 30, std::size_t(1) << 30},  // checked on the calling thread alone
      {std::size_t{3}, std::size_t(1) << 30, 1},                     // four parts
      {std::size_t{2}, 700, 7},                                      // three parts
      {std::nullopt, 0, 0},                                          // the defaults
  };
  const std::string text = gsptest_in_copies(300);
  gsptest_same_everywhere(text, parsings, [](const gs::ImportReport& r, bool first) {
    if (!first) return;
    EXPECT_EQ(r.edges, 301u);
    EXPECT_NE(r.to_string().find("inE copy disagrees"), std::string::npos) << r.to_string();
  });
}

TEST(GraphSONParallelRead, TheFirstFaultInLineOrderIsTheOneReported) {
  const std::string good = gsptest_lines(600);
  struct Case {
    std::string late;  // the line that fails, about two thirds in
    std::string error;
    std::uint64_t limit = std::uint64_t(1) << 29;
  };
  const Case cases[] = {
      {"{\"id\":\"z\"} x", "GraphSON parse error at line 401: unexpected text after the JSON value at byte 11"},
      {"{\"id\":\"z\",\"properties\":{\"p\":{\"value\":1e999}}}", "GraphSON parse error at line 401: number out of the float64 range"},
      {"{\"id\":\"\xFF\"}", "GraphSON parse error at line 401: the line is not valid UTF-8"},
      {"{\"id\":\"z\",\"_id\":1}", "Unsupported GraphSON variant at line 401"},
      {"{\"id\":\"old\"}", "Vertex with ID 'old' already exists"},
      {"{\"id\":\"z\",\"properties\":{\"p\":{\"value\":\"" + std::string(600, 'x') + "\"}}}", "line 401", 500},
  };
  // Lines of the good part that fail too, past the late one: they must not be the one reported.
  const std::string after = "{\"id\":\"y\"} x\n\xFF\n" + std::string(700, ' ') + "\n";
  for (const auto& c : cases) {
    std::string text;
    std::size_t lines = 0, at = 0;
    while (lines < 400) {
      const std::size_t end = good.find('\n', at) + 1;
      text += good.substr(at, end - at);
      at = end;
      ++lines;
    }
    text += c.late + "\n" + good.substr(at) + after;
    for (const auto& parsing : kParsings) {
      mvg::TraversalGraph g;
      auto old = g.add_vertex("old", {}, PropertyMap());
      ASSERT_TRUE(old.has_value());
      auto r = gsptest_read(g, text, parsing, c.limit);
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
}

TEST(GraphSONParallelImport, AFaultLateInALargeFileLeavesTheGraphAsItWas) {
  const auto dir = std::filesystem::temp_directory_path() / ("gsp_unit_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  mvg::TraversalGraph base;
  auto x = base.add_vertex("x", {}, PropertyMap());
  ASSERT_TRUE(x && base.add_edge("used", std::nullopt, *x, *x, PropertyMap()).has_value());
  auto shared = mvg::shared::Graph::new_(std::move(base));
  const auto seq = *shared->last_commit_seq();
  // Several default batches of good lines, then a vertex the graph already has.
  const std::string path = (dir / "late.json").string();
  {
    std::ofstream out(path);
    for (int k = 0; k < 12; ++k) {
      std::string part = gsptest_lines(4000);
      // Distinct ids per part, so only the last line fails.
      for (std::size_t p = part.find("\"id\":\""); p != std::string::npos; p = part.find("\"id\":\"", p + 7))
        part.insert(p + 6, "p" + std::to_string(k) + "_");
      out << part;
    }
    out << "{\"id\":\"x\"}\n";
  }
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t(3) << 20);
  auto r = marrowvine::io::import_graphson_file(*shared, path);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("Vertex with ID 'x' already exists"), std::string::npos) << r.error().message();
  EXPECT_EQ(shared->counts(), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(*shared->last_commit_seq(), seq);
  std::filesystem::remove_all(dir);
}

}  // namespace
