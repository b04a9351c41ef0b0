#include <gtest/gtest.h>

#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine::traversal;

TEST(GraphRun, RunsOnTheModernSampleGraph) {
    auto g = marrowvine::graph::TraversalGraph::tinkerpop_modern();
    TraversalGraphRun run(g);
    GraphTraversalSource all(run);
    all.steps.push_back(GraphStep::make<StepV>(StepKind::Init, "v"));
    auto out = all.internal_to_list_expanded("to_list");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 6u);
    GraphTraversalSource people(run);
    people.steps.push_back(GraphStep::make<StepV>(StepKind::Init, "v"));
    people.steps[0].init().set_labels(LabelList{"person"});
    auto p = people.run();
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(p.result->size(), 4u);
    GraphTraversalSource one(run);
    one.steps.push_back(GraphStep::make<StepV>(StepKind::Init, "v", LabelList{"1"}));
    auto r = one.run();
    ASSERT_EQ(r.result->size(), 1u);
    Traverser t = (*r.result)[0];
    EXPECT_EQ(t.observed_type_name(run.reader()), "vertex");
}
