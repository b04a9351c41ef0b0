// The access operations of the script traversal value: origin of graph
// results, pre-run restrictions and the permission check of graph operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "graph/shared/graph.hpp"
#include "graph/authorization/authorizer.hpp"
#include "script/builder/step.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/traversal_value.hpp"
#include "traversal/graph_source.hpp"

namespace marrowvine::script {
namespace {

using source::ScriptGraphTraversalSource;

// Stand-ins for graph handles: only their identity matters here.
std::shared_ptr<graph::AnyGraph> handle(int& storage) {
    // The address of an int serves as the pointer, so a handle may be compared but never
    // dereferenced. The empty deleter leaves the int to its owner, which must outlive the handle.
    // Two handles on one int compare equal.
    return std::shared_ptr<graph::AnyGraph>(reinterpret_cast<graph::AnyGraph*>(&storage), [](graph::AnyGraph*) {});
}

// Refuses every request and notes what was asked. An operation that passes under it was therefore
// let through in spite of its answer or without asking, and asked tells which.
class Recorder final : public Authorizer {
public:
    // The kinds of resource asked about, in order.
    mutable std::vector<error::ResourceKind> asked;
    // The interface method is const, so the list it appends to has to be mutable.
    std::expected<void, std::string> authorize(const graph::authorization::AccessRequest& r) const override {
        asked.push_back(graph::authorization::kind_of(r.resource));
        return std::unexpected(std::string("no"));
    }
};

// Returns t extended by a step that binds g to the side-effect key "sg". from_private tells
// whether g counts as the script's own graph or as one of the host's.
ScriptGraphTraversalSource with_graph_side_effect(const ScriptGraphTraversalSource& t,
                                                  std::shared_ptr<graph::AnyGraph> g, bool from_private) {
    source::SourceStep s{source::SourceStep::WithSideEffectGraph{value::SmallString("sg"), std::move(g), from_private}};
    return source::add_step(t, source::step::Source{std::move(s)});
}

TEST(TraversalAccess, PrivateGraphsWaiveWritesButNotReads) {
    auto recorder = std::make_shared<Recorder>();
    auto access = std::make_shared<const ScriptAccess>(ScriptAccess::new_(recorder, {}));
    ScriptGraphTraversalSource t = ScriptGraphTraversalSource{}.with_access(access, true);
    traversal::StepAccess create{error::ActionKind::Create, error::ResourceKind::Schema, std::nullopt, std::nullopt};
    // The recorder would have refused this, and the next check shows that it was not asked at all.
    EXPECT_TRUE(t.require("set_schema", create));
    EXPECT_TRUE(recorder->asked.empty());
    traversal::StepAccess read{error::ActionKind::Read, error::ResourceKind::Data, std::nullopt, std::nullopt};
    auto refused = t.require("statistics", read);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("statistics"), std::string::npos) << refused.error().text();
    // require() was called from C++ and not from a script, so there is no script position to
    // report.
    EXPECT_TRUE(refused.error().position().is_none());
}

TEST(TraversalAccess, HostSideEffectGraphRemovesTheWaiver) {
    int host_storage = 0, private_storage = 0, own_storage = 0;
    auto host = handle(host_storage);
    ScriptGraphTraversalSource t = ScriptGraphTraversalSource{};
    t.graph = handle(own_storage);
    t.private_graph = true;
    auto with_private = with_graph_side_effect(t, handle(private_storage), true);
    EXPECT_TRUE(with_private.restrictions().waiver);
    // Private graphs, both the traversal's own and the side effect's, are left out of the origin.
    EXPECT_TRUE(with_private.graph_origin().graphs.empty());
    auto with_host = with_graph_side_effect(t, host, false);
    auto r = with_host.restrictions();
    // One host graph among the side effects is enough to end the waiver, although private_graph is
    // still true on the traversal.
    EXPECT_FALSE(r.waiver);
    // In place of the waiver, the step is declared under its name together with the access it
    // needs.
    ASSERT_EQ(r.declared.size(), 1u);
    EXPECT_EQ(r.declared[0].first, "with_side_effect");
    EXPECT_EQ(r.declared[0].second.action, error::ActionKind::Create);
    // Two graphs are involved, but the traversal's own is private, so the host's is the one
    // listed.
    ASSERT_EQ(with_host.graph_origin().graphs.size(), 1u);
}

TEST(TraversalAccess, OriginOfHostTraversalEndsWithItsGraph) {
    int host_storage = 0, side_storage = 0, other_storage = 0;
    ScriptGraphTraversalSource g = source::ScriptGraphSource::graph(handle(host_storage));
    auto t = with_graph_side_effect(g, handle(side_storage), false);
    auto origin = t.graph_origin();
    // The side-effect graph comes first and the traversal's own graph last, at index 1.
    ASSERT_EQ(origin.graphs.size(), 2u);
    EXPECT_EQ(origin.graphs[1], g.graph);
    EXPECT_FALSE(origin.source(g.graph).private_graph);
    // A graph that is not in the origin list is taken to be private.
    EXPECT_TRUE(origin.source(handle(other_storage)).private_graph);
}

TEST(TraversalAccess, FileSourcesAskTheAuthorizerFirst) {
    auto recorder = std::make_shared<Recorder>();
    auto access = std::make_shared<const ScriptAccess>(ScriptAccess::new_(recorder, {}));
    // The refusal comes from the authorizer, so the result does not depend on whether the path
    // exists.
    auto t = source::ScriptGraphSource::file_with(access, "/etc/graph.json");
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().text().find("GraphSource::file"), std::string::npos) << t.error().text();
    ASSERT_EQ(recorder->asked.size(), 1u);
    EXPECT_EQ(recorder->asked[0], error::ResourceKind::File);
}

// Graph files load through the reader table the program fills when it starts;
// with the table empty, loading is not available at all.
TEST(TraversalAccess, FileSourcesReadThroughTheInstalledReaders) {
    using traversal::GraphFileFormat;
    using traversal::GraphSource;
    const std::string path = ::testing::TempDir() + "bridge_traversal_test.json";
    // The file really exists, so the failure below comes from the missing reader and not from a
    // missing file.
    std::ofstream(path) << "{}";
    auto none = source::ScriptGraphSource::file_with(nullptr, path);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().text().find("loading graph files"), std::string::npos) << none.error().text();

    std::string read_path;
    traversal::GraphFileIo reader;
    // The reader ignores the stream and adds one vertex itself. It captures read_path by
    // reference, so it must not stay installed after this test returns.
    reader.read = [&](std::istream&, const std::string& p, graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
        read_path = p;
        (void)g.add_vertex(std::string_view("only"), {"x"}, {});
        return {};
    };
    traversal::set_graph_file_io(GraphFileFormat::GraphSON, std::move(reader));
    auto loaded = source::ScriptGraphSource::file_with(nullptr, path);
    // The last extension decides the format: the path ends in ".json.csv". No such file exists,
    // yet the error is about the format.
    auto unknown = source::ScriptGraphSource::file_with(nullptr, path + ".csv");
    // The reader table outlives the test, so the entry is cleared before the first ASSERT that
    // could return early.
    traversal::set_graph_file_io(GraphFileFormat::GraphSON, traversal::GraphFileIo());
    std::remove(path.c_str());
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(read_path, path);
    EXPECT_TRUE(loaded->private_graph);
    ASSERT_NE(loaded->graph->as_graph(), nullptr);
    // One vertex and no edges, which is what the reader added and not what the file's "{}" holds.
    EXPECT_EQ(loaded->graph->as_graph()->counts(), (std::pair<std::size_t, std::size_t>{1, 0}));
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().text().find("Unsupported graph file format"), std::string::npos) << unknown.error().text();
}

}  // namespace
}  // namespace marrowvine::script
