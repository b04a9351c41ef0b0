/*
 * Runs traversals over the modern sample graph and writes its schema through a traversal source.
 * The layers borrow downwards: a run is built on a graph and each source on a run, so the graph is
 * declared first and several sources can share one run. Results are read from what a source
 * returns, while the effect of a schema write is read back from the graph itself.
 */
#include <gtest/gtest.h>

#include "graph/schema/schema.hpp"
#include "graph/authorization/authorizer.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/optimizer/restrictions.hpp"
#include "traversal/source.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine::traversal;

TEST(GraphRun, RunsOnTheModernSampleGraph) {
    auto g = marrowvine::graph::TraversalGraph::tinkerpop_modern();
    TraversalGraphRun run(g);
    GraphTraversalSource all(run);
    all.steps.push_back(GraphStep::make<StepV>("v"));
    auto out = all.internal_to_list_expanded("to_list");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 6u);
    GraphTraversalSource people(run);
    people.steps.push_back(GraphStep::make<StepV>("v"));
    // The start step is narrowed after it was pushed: of the six vertices counted above, the four
    // labelled person remain.
    people.steps[0].init().set_labels(LabelList{"person"});
    auto p = people.run();
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(p.result->size(), 4u);
    GraphTraversalSource one(run);
    // Here the list given to the step holds ids, not labels, so one vertex comes back.
    one.steps.push_back(GraphStep::make<StepV>("v", LabelList{"1"}));
    auto r = one.run();
    ASSERT_EQ(r.result->size(), 1u);
    Traverser t = (*r.result)[0];
    EXPECT_EQ(t.observed_type_name(run.reader()), "vertex");
}

TEST(GraphRun, SetSchemaIsAuthorizedAndNeedsAWritableGraph) {
    using marrowvine::graph::schema::GraphSchema;
    auto g = marrowvine::graph::TraversalGraph::tinkerpop_modern();
    TraversalGraphRun run(g);
    const auto doc = marrowvine::value::ElementProperty::string("doc");
    GraphTraversalSource plain(run);
    ASSERT_TRUE(plain.set_schema(GraphSchema::with_meta(doc)).has_value());
    EXPECT_EQ(g.get_schema(), GraphSchema::with_meta(doc));

    struct DenySchema final : Authorizer {
        std::expected<void, std::string> authorize(const marrowvine::graph::authorization::AccessRequest& r) const override {
            // Refuses schema requests alone; requests for other kinds of resource still pass.
            if (marrowvine::graph::authorization::kind_of(r.resource) == marrowvine::error::ResourceKind::Schema)
                return std::unexpected(std::string("no schema changes"));
            return {};
        }
    };
    auto denied = GraphTraversalSource(run).with_authorizer(std::make_shared<DenySchema>());
    auto refused = denied.set_schema(GraphSchema::default_());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error()->message().find("Permission denied for 'set_schema'"), std::string::npos);
    // The refused write must leave the schema of the first, allowed write in place.
    EXPECT_EQ(g.get_schema(), GraphSchema::with_meta(doc));

    // The graph is the same one written above; binding it through a const reference is what makes
    // this run read-only.
    const auto& frozen = g;
    TraversalGraphRun shared(frozen);
    auto read_only = GraphTraversalSource(shared).set_schema(GraphSchema::default_());
    ASSERT_FALSE(read_only.has_value());
    EXPECT_NE(read_only.error()->message().find("Cannot mutate immutable graph reference"), std::string::npos);
}
