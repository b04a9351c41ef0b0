// Reading a subgraph side effect builds a graph of its edges and endpoints.
#include <gtest/gtest.h>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/side_effect.hpp"

using namespace marrowvine::traversal;
using marrowvine::graph::TraversalGraph;
namespace tv = marrowvine::value::tv;

namespace {

TEST(SubgraphRead, BuildsAFreshGraphOfTheCollectedEdges) {
    TraversalGraph g;
    auto a = *g.add_vertex(std::string_view("a"), {"x"}, {});
    auto b = *g.add_vertex(std::string_view("b"), {"x"}, {});
    auto c = *g.add_vertex(std::string_view("c"), {"x"}, {});
    auto ab = *g.add_edge(std::string_view("ab"), std::string("knows"), a, b, {});
    auto bc = *g.add_edge(std::string_view("bc"), std::string("knows"), b, c, {});
    TraversalGraphRun run(g);

    SideEffectValue::Subgraph collected;
    // Only the edges are put in, the later one first; the vertices have to come from their
    // endpoints. Both edges share b, so the graph read back holds 3 vertices, not 4.
    collected.edges.insert(bc);
    collected.edges.insert(ab);
    const SideEffectValue value(collected);

    const auto listed = value.to_traverser_value();
    ASSERT_TRUE(listed.as<tv::Array>());
    EXPECT_EQ(listed.as<tv::Array>()->items.size(), 2u);

    auto first = value.read(run);
    ASSERT_TRUE(first) << first.error()->message();
    const auto* graph_value = first->as<tv::Graph>();
    ASSERT_TRUE(graph_value);
    EXPECT_EQ(graph_value->graph->counts(), (std::pair<std::size_t, std::size_t>{3, 2}));
    // Another read must build another graph. Comparing the pointers is meaningful because `first`
    // still holds its graph, so that address cannot be handed out again.
    auto second = value.read(run);
    ASSERT_TRUE(second);
    EXPECT_NE(second->as<tv::Graph>()->graph.get(), graph_value->graph.get());

    // An empty collection is no error: the read succeeds and gives a graph with 0 vertices and 0
    // edges.
    const SideEffectValue empty(SideEffectValue::Subgraph{});
    auto none = empty.read(run);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->as<tv::Graph>()->graph->counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

}  // namespace
