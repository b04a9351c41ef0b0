// The file forms of import and export on the shared handle: the file is
// opened under the lock, a file that cannot be opened fails before any unit,
// and the content goes through the given reader or writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "graph/shared/graph.hpp"

namespace mg = marrowvine::graph;
namespace ms = marrowvine::graph::shared;
using marrowvine::error::IOError;
using mg::TraversalGraph;
using marrowvine::value::PropertyMap;

namespace {

// Adds one vertex per line of the input, named by the line.
std::expected<void, IOError> one_vertex_per_line(std::istream& in, TraversalGraph& g) {
  std::string line;
  while (std::getline(in, line)) (void)g.add_vertex(std::string_view(line), {"x"}, PropertyMap{});
  return {};
}

// Writes the vertex ids, one per line.
std::expected<void, IOError> ids_per_line(const TraversalGraph& g, std::ostream& out) {
  g.for_each_vertex([&](mg::VertexHandle h) { out << g.vertex_id_at(h.index) << '\n'; });
  return {};
}

}  // namespace

TEST(SharedFiles, ImportReadsTheFileInOneUnit) {
  const std::string path = ::testing::TempDir() + "shared_files_import.txt";
  std::ofstream(path) << "a\nb\nc\n";
  auto g = ms::Graph::new_(TraversalGraph());
  ASSERT_TRUE(g->import_file(path, one_vertex_per_line, nullptr));
  std::remove(path.c_str());
  EXPECT_EQ(g->statistics()->vertex_count, 3u);
  EXPECT_EQ(*g->last_commit_seq(), 1u);
}

TEST(SharedFiles, AMissingFileFailsBeforeAnyUnit) {
  auto g = ms::Graph::new_(TraversalGraph());
  bool reader_ran = false;
  auto r = g->import_file("/nonexistent/dir/in.graphml",
                          [&](std::istream&, TraversalGraph&) -> std::expected<void, IOError> {
                            reader_ran = true;
                            return {};
                          },
                          nullptr);
  ASSERT_FALSE(r);
  EXPECT_FALSE(reader_ran);
  EXPECT_TRUE(r.error().message().starts_with("Failed to read file '/nonexistent/dir/in.graphml': "))
      << r.error().message();
  EXPECT_EQ(*g->last_commit_seq(), 0u);
  EXPECT_EQ(g->read()->graph().undo_log().depth, 0u);
}

// A directory opens as a stream but cannot be read: that is a read failure,
// not an empty file.
TEST(SharedFiles, AnUnreadableStreamFailsTheImport) {
  auto g = ms::Graph::new_(TraversalGraph());
  const std::string dir = ::testing::TempDir();
  auto r = g->import_file(dir, one_vertex_per_line, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to read file '" + dir + "': ")) << r.error().message();
  EXPECT_EQ(*g->last_commit_seq(), 0u);
  EXPECT_EQ(g->read()->graph().undo_log().depth, 0u);
}

TEST(SharedFiles, AFailingReaderLeavesNothing) {
  const std::string path = ::testing::TempDir() + "shared_files_half.txt";
  std::ofstream(path) << "a\nb\n";
  auto g = ms::Graph::new_(TraversalGraph());
  auto r = g->import_file(
      path,
      [](std::istream& in, TraversalGraph& t) -> std::expected<void, IOError> {
        (void)one_vertex_per_line(in, t);
        return std::unexpected(IOError(marrowvine::error::io_error::XmlParse{2, "bad tag"}));
      },
      nullptr);
  std::remove(path.c_str());
  ASSERT_FALSE(r);
  EXPECT_EQ(g->statistics()->vertex_count, 0u);
  EXPECT_EQ(*g->last_commit_seq(), 0u);
}

TEST(SharedFiles, ExportWritesAndTruncates) {
  const std::string path = ::testing::TempDir() + "shared_files_export.txt";
  std::ofstream(path) << "old content that is longer than the export\n";
  auto g = ms::Graph::new_(TraversalGraph::tinkerpop_modern());
  ASSERT_TRUE(g->export_file(path, ids_per_line));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  EXPECT_EQ(text.str(), "1\n2\n3\n4\n5\n6\n");
}

TEST(SharedFiles, ExportIntoAMissingDirectoryNamesThePath) {
  auto g = ms::Graph::new_(TraversalGraph());
  auto r = g->export_file("/nonexistent/dir/out.json", ids_per_line);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to write file '/nonexistent/dir/out.json': "))
      << r.error().message();
}

TEST(SharedFiles, TheHeldGraphIsRefused) {
  auto g = ms::Graph::new_(TraversalGraph());
  auto held = g->read();
  ASSERT_TRUE(held);
  EXPECT_FALSE(g->export_file(::testing::TempDir() + "never.txt", ids_per_line));
}
