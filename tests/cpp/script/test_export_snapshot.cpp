// The script function export_snapshot: the written file loads back, and a
// failed export leaves the file it would have replaced as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/snapshot.hpp"
#include "script/dynamic/text.hpp"
#include "script/eval/eval.hpp"
#include "traversal/graph_source.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script {
namespace {

// Runs a script against a graph under default limits and without an authorizer. The pointer is
// taken by value, so the caller keeps its own handle and can run again on the same graph.
eval::EvalResult xs_run(std::shared_ptr<graph::AnyGraph> graph, const std::string& script) {
    return eval::eval_value_with_limits(std::move(graph), script, {}, ScriptLimits{}, nullptr);
}

// Reads in binary mode, so the before and after comparison is byte for byte. A file that cannot be
// opened reads as an empty string.
std::string xs_read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ExportSnapshot, WritesALoadableFileAndNeverLeavesAPartialOne) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("mv_xs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "modern.msnap").string();

    auto modern = traversal::GraphSource::tinkerpop_modern();
    auto done = xs_run(modern, "g.export_snapshot(\"" + path + "\")");
    ASSERT_TRUE(done) << done.error().text();
    // `rfind` from position 0 is a prefix test. The text after `commit ` is left open.
    EXPECT_EQ(dynamic::dynamic_text(*done).rfind("Exported a snapshot to " + path + " (6 vertices, 6 edges, commit ", 0),
              0u)
        << dynamic::dynamic_text(*done);
    graph::TraversalGraph back;
    ASSERT_TRUE(persist::snapshot::load_file(path, {}, back).has_value());
    EXPECT_EQ(back.vertex_count(), 6u);
    const std::string before = xs_read(path);

    // A compressed text that no longer expands fails the export.
    graph::TraversalGraph broken;
    auto bad = value::CompressedText::from_parts({0xff, 0xff}, {}, 50);
    ASSERT_TRUE(broken.add_vertex("v", {}, value::PropertyMap{{"t", value::ElementProperty::compressed(bad)}}));
    auto shared = std::make_shared<graph::shared::Graph>(std::move(broken));
    // Writes to the path of the good snapshot, so there is a file that a failed export could
    // damage.
    auto failed = xs_run(shared, "g.export_snapshot(\"" + path + "\")");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("Snapshot '" + path +
                                         "': Cannot encode vertex 'v': property 't': compressed property: the value "
                                         "does not decompress"),
              std::string::npos)
        << failed.error().text();
    EXPECT_EQ(xs_read(path), before);
    // Neither the old file nor its directory may show traces of the attempt, so no temporary file
    // may stay beside it.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marrowvine::script
