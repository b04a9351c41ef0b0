/*
 * Tests the wrappers through which persistence works on a live graph: LiveWrite for marks, guard
 * hooks, clearing and attaching a journal, LiveRead for the graph id and definitions, and
 * TraversalGraphs for making the graphs of a store. The LiveView cases open a real store on a
 * scratch directory, take its write guard and wrap the guarded graph. The remaining cases use a
 * graph in memory only.
 */
#include <gtest/gtest.h>

#include "../dir/scratch.hpp"
#include "persist/store/wal/live.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::Scratch;

struct GuardRefusal : marrowvine::error::DynError {
    std::string message() const override { return "refused by the guard"; }
};

// Refuses every commit; records that it was asked, so the order of hooks shows.
class RefusingGuard : public mg::CommitHook {
 public:
    explicit RefusingGuard(int* asked) : asked_(asked) {}
    std::string name() const override { return "guard"; }
    marrowvine::error::BoxedDynError before_commit(const mg::ChangeSet&) override {
        ++*asked_;
        return std::make_unique<GuardRefusal>();
    }

 private:
    // Not owned. The graph keeps the hook after registration, so the counter must outlive the last
    // commit that can reach it.
    int* asked_;
};

class LiveView : public ::testing::Test {
 protected:
    Scratch scratch;
    ps::DirPath root = fs_root(scratch.path());
    // Declared last so that it is destroyed first, while root and scratch still exist.
    std::unique_ptr<OpenStore> store;
    void SetUp() override {
        create_store(root);
        ps::StoreOptions o;
        o.checkpoint_bytes = 0;
        auto s = open_store(root, o);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use store
        // without checking it.
        ASSERT_TRUE(s) << s.error().display();
        store = std::move(*s);
    }
};

TEST_F(LiveView, MarkRecordsTheLastCommitAndIsRefusedInsideAUnit) {
    ASSERT_TRUE(store->commit_vertex("v1"));
    ASSERT_TRUE(store->commit_vertex("v2"));
    auto w = store->shared->graph->write();
    ASSERT_TRUE(w);
    sw::LiveWrite live(w->graph());
    EXPECT_EQ(live.last_commit_seq(), 2u);
    auto m = live.mark("after-two");
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->commit_seq, 2u);
    // Not strictly greater, since the clock may not have moved on since the last commit.
    EXPECT_GE(m->time, live.last_committed_at());

    const auto pos = live.graph().begin_undo_unit();
    auto inside = live.mark("inside");
    ASSERT_FALSE(inside);
    EXPECT_NE(inside.error().display().find("a mark cannot be set while a unit (a traversal or a transaction) is open"),
              std::string::npos)
        << inside.error().display();
    // Closes the unit before the write guard goes, so that no open unit is left in the shared
    // graph.
    live.graph().rollback_undo_unit(pos, mg::RollbackReason::failed("test"));
}

TEST_F(LiveView, AGuardHookRunsBeforeTheJournalAndClearKeepsTheHooks) {
    // The inner scope gives the write guard back before commit_vertex runs below; the hook stays
    // registered.
    int asked = 0;
    {
        auto w = store->shared->graph->write();
        ASSERT_TRUE(w);
        sw::LiveWrite live(w->graph());
        live.register_guard_hook(std::make_unique<RefusingGuard>(&asked));
    }
    const auto durable_before = store->shared->cell.durable_end()->read();
    auto c = store->commit_vertex("v1");
    ASSERT_FALSE(c);
    EXPECT_EQ(asked, 1);
    // The journal never saw the refused commit.
    EXPECT_EQ(store->shared->cell.durable_end()->read().position, durable_before.position);

    auto w = store->shared->graph->write();
    ASSERT_TRUE(w);
    sw::LiveWrite live(w->graph());
    // Empties the graph but not its hooks: the commit below is refused again and asked goes from 1
    // to 2.
    live.clear();
    EXPECT_EQ(live.graph().vertex_count(), 0u);
    const auto pos = live.graph().begin_undo_unit();
    // Adding the vertex succeeds because hooks run at the commit of the unit, not at each change.
    ASSERT_TRUE(live.graph().add_vertex("v2", {"node"}, PropertyMap{}));
    EXPECT_FALSE(live.graph().commit_undo_unit(pos));
    EXPECT_EQ(asked, 2);
    // A second journal is refused as a graph error.
    sw::JournalCell other;
    // The graph got its journal when the store was opened, so any further one is refused.
    auto second = live.attach_journal(other.slot());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, PersistError::Kind::Graph);
}

TEST(LiveReadTest, GraphIdIsMadeOnceAndDefinitionKindsFollowTheCatalog) {
    mg::TraversalGraph g;
    EXPECT_FALSE(g.graph_id_if_set());
    const sw::LiveRead live(g);
    // The id is made at the first request and stored in the graph itself, which is why g reports
    // one afterwards and the second call returns the same.
    const Uuid first = live.graph_id();
    EXPECT_EQ(live.graph_id(), first);
    EXPECT_TRUE(g.graph_id_if_set());
    EXPECT_TRUE(live.definition_kinds().empty());
    EXPECT_FALSE(live.critical_definition());
}

TEST(TraversalGraphsTest, MakesEmptyAndSalvagedStoreGraphs) {
    const sw::TraversalGraphs maker;
    EXPECT_TRUE(maker.check());
    auto empty = maker.empty();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->read()->graph().vertex_count(), 0u);
    mg::TraversalGraph g;
    const auto pos = g.begin_undo_unit();
    ASSERT_TRUE(g.add_vertex("kept", {"node"}, PropertyMap{}));
    ASSERT_TRUE(g.commit_undo_unit(pos));
    // The graph is moved in, so g must not be used afterwards; the committed vertex has to be
    // found in the result.
    auto salvaged = maker.salvaged(std::move(g));
    EXPECT_TRUE(salvaged->read()->graph().find_vertex("kept"));
}

}  // namespace
}  // namespace store_test
