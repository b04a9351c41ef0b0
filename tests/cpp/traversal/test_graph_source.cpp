// Graph sources: the format by the path's ending, and the errors of a path.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "traversal/graph_source.hpp"

using namespace marrowvine::traversal;

namespace {

TEST(GraphSource, FormatFollowsTheEndingInAnyCase) {
    EXPECT_EQ(GraphSource::format_of("a/b.JSON"), GraphFileFormat::GraphSON);
    EXPECT_EQ(GraphSource::format_of("x.jsonl"), GraphFileFormat::GraphSON);
    EXPECT_EQ(GraphSource::format_of("x.GraphML"), GraphFileFormat::GraphML);
    EXPECT_EQ(GraphSource::format_of("x.xml"), GraphFileFormat::GraphML);
    EXPECT_EQ(GraphSource::format_of("x.msnap"), GraphFileFormat::PackedSnapshot);
    // Only the last ending counts, so a known ending in the middle of the name does not help.
    EXPECT_FALSE(GraphSource::format_of("x.msnap.bak").has_value());
    // A bare name equal to an ending, with no dot before it, has no format.
    EXPECT_FALSE(GraphSource::format_of("msnap").has_value());
}

TEST(GraphSource, RefusedPathsNameThePathGiven) {
    auto odd = GraphSource::from_file("data.csv");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "Unsupported graph file format: 'data.csv'");
    // The upper-case ending is recognised, so this path gets past the format check and fails at
    // the read instead.
    auto missing = GraphSource::from_file("/nonexistent/dir/g.GRAPHML");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("Failed to read file '/nonexistent/dir/g.GRAPHML': "));
}

TEST(GraphSource, InstalledReaderFillsAFreshGraph) {
    const std::string path = ::testing::TempDir() + "graph_source_test.Json";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the load opens the file.
    std::ofstream(path) << "{}";
    marrowvine::traversal::GraphFileIo reader;
    // The stream is ignored and one vertex is added by hand, so a count of one vertex and no edges
    // later shows that this reader filled the graph.
    reader.read = [](std::istream&, const std::string&,
                     marrowvine::graph::TraversalGraph& g) -> std::expected<void, marrowvine::error::IOError> {
        (void)g.add_vertex(std::string_view("only"), {"x"}, {});
        // The load is no unit: a schema write applies without a commit of its own.
        EXPECT_TRUE(g.undo_log().replaying);
        EXPECT_TRUE(g.set_schema(
            marrowvine::graph::schema::GraphSchema::with_meta(marrowvine::value::ElementProperty::string("doc"))));
        return {};
    };
    marrowvine::traversal::set_graph_file_io(GraphFileFormat::GraphSON, std::move(reader));
    auto loaded = GraphSource::from_file(path);
    // Readers are registered for the whole process. The empty one goes back before the first
    // ASSERT, which would leave the test early and let later tests meet this reader.
    marrowvine::traversal::set_graph_file_io(GraphFileFormat::GraphSON, marrowvine::traversal::GraphFileIo());
    std::remove(path.c_str());
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)->counts(), (std::pair<std::size_t, std::size_t>{1, 0}));
    // Neither the added vertex nor the schema write inside the reader counted as a commit.
    EXPECT_EQ(*(*loaded)->last_commit_seq(), 0u);
    EXPECT_TRUE((*loaded)->get_schema()->has_value());
    // The replaying flag seen inside the reader is off again once the load has ended.
    EXPECT_FALSE((*loaded)->read()->graph().undo_log().replaying);
    EXPECT_EQ(GraphSource::tinkerpop_modern()->counts(), (std::pair<std::size_t, std::size_t>{6, 6}));
    EXPECT_EQ(GraphSource::empty()->counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

}  // namespace
