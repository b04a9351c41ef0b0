// The row inserter: rows go in order, each a unit of the graph's own, and a
// call stops, having changed nothing of that row, at the first row it must
// leave to the general run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/execution_policy.hpp"
#include "graph/hooks.hpp"
#include "graph/row_inserter.hpp"
#include "graph/shared/graph.hpp"
#include "test_unit_support.hpp"

namespace {

using namespace unit_support;
using mg::EdgeRow;
using mg::VertexRow;

class Refused final : public marrowvine::error::DynError {
 public:
  std::string message() const override { return "refused by test"; }
};

// Refuses every commit once `refusing` is set, and counts what it saw.
class Gate final : public mg::CommitHook {
 public:
  explicit Gate(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
  std::string name() const override { return "gate"; }
  marrowvine::error::BoxedDynError before_commit(const mg::ChangeSet&) override {
    if (refusing) return std::make_unique<Refused>();
    return nullptr;
  }
  void after_commit(const mg::ChangeSet& c) override { log_->push_back("commit " + std::to_string(c.commit_seq)); }
  void after_rollback(const mg::RollbackReason& r) override { log_->push_back("rollback " + r.text()); }
  bool refusing = false;

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

struct InserterFixture {
  std::shared_ptr<mg::shared::Graph> graph;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  Gate* gate = nullptr;

  explicit InserterFixture(mg::ExecutionPolicy policy = {}) {
    mg::TraversalGraph g;
    if (!policy.defaults.empty()) g = std::move(g).with_execution_policy(std::move(policy));
    for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(g.add_vertex(id, {"p"}, {}));
    auto hook = std::make_unique<Gate>(log);
    gate = hook.get();
    g.register_commit_hook(std::move(hook));
    graph = mg::shared::Graph::new_(std::move(g));
  }
  std::string state() {
    auto read = graph->read();
    EXPECT_TRUE(read);
    return image(read->graph()) + " seq " + std::to_string(read->graph().undo_log().commit_seq);
  }
};

using Pairs = std::vector<std::pair<marrowvine::value::SmallString, ElementProperty>>;

EdgeRow edge(std::optional<std::string_view> label, std::string_view from, std::string_view to,
             std::optional<std::string_view> id = std::nullopt, mg::PropertyPairs pairs = {}) {
  return EdgeRow{label, from, to, nullptr, id, pairs};
}

VertexRow vertex(std::string_view label, std::string_view id) { return VertexRow{label, nullptr, id, {}, nullptr}; }

TEST(RowInserter, EdgeRowsGoInOrderUntilAnEndpointIsMissing) {
  InserterFixture f;
  const Pairs w = {{"w", I(1)}, {"s", S("x")}, {"w", I(3)}};
  const EdgeRow rows[] = {edge("k", "a", "b", "e1", w), edge(std::nullopt, "b", "c"), edge("k", "c", "nope"),
                          edge("k", "a", "c")};
  const mg::RowsMade made = mg::insert_edge_rows(*f.graph, rows);
  EXPECT_EQ(made.made, 2u);
  EXPECT_FALSE(made.failed);
  const std::string s = f.state();
  // The pairs fold as the add step folds them: a key's first place, its last value.
  EXPECT_NE(s.find("e e1 k a->b {\"w\": 3, \"s\": \"x\"}"), std::string::npos) << s;
  EXPECT_NE(s.find("<none> b->c"), std::string::npos) << s;
  EXPECT_EQ(s.find("a->c"), std::string::npos) << s;
  // Each row committed on its own.
  EXPECT_EQ(*f.log, (std::vector<std::string>{"commit 1", "commit 2"}));
}

TEST(RowInserter, InsideAnOpenUnitARefusedRowUndoesOnlyItself) {
  InserterFixture f;
  const std::string before = f.state();
  // A unit left open, as an atomic run leaves it; the call takes the lock itself.
  std::uint64_t outer = 0;
  {
    auto lock = f.graph->write();
    ASSERT_TRUE(lock);
    outer = lock->graph().begin_undo_unit();
    EXPECT_TRUE(lock->graph().add_vertex("d", {"p"}, {}));
  }
  // An id already taken is a refusal: the rows before it stay in the outer unit.
  const VertexRow rows[] = {vertex("q", "e"), vertex("q", "a"), vertex("q", "f")};
  EXPECT_EQ(mg::insert_vertex_rows(*f.graph, rows).made, 1u);
  {
    auto lock = f.graph->write();
    ASSERT_TRUE(lock);
    mg::TraversalGraph& g = lock->graph();
    EXPECT_EQ(g.undo_log().depth, 1u);
    EXPECT_TRUE(g.find_vertex("d") && g.find_vertex("e"));
    EXPECT_FALSE(g.find_vertex("f"));
    // Nothing was committed yet, and the outer rollback undoes the rows too.
    EXPECT_TRUE(f.log->empty());
    g.rollback_undo_unit(outer, mg::RollbackReason::failed("test"));
  }
  EXPECT_EQ(f.state(), before);
}

TEST(RowInserter, AFailedCommitEndsTheCallWithItsError) {
  InserterFixture f;
  const std::string before = f.state();
  f.gate->refusing = true;
  const VertexRow rows[] = {vertex("q", "d"), vertex("q", "e")};
  const mg::RowsMade made = mg::insert_vertex_rows(*f.graph, rows);
  EXPECT_EQ(made.made, 1u);
  ASSERT_TRUE(made.failed);
  EXPECT_NE(made.failed->message().find("refused by test"), std::string::npos) << made.failed->message();
  EXPECT_EQ(f.state(), before);
}

TEST(RowInserter, MakesNothingItMustLeaveToTheGeneralRun) {
  const EdgeRow edges[] = {edge("k", "a", "b")};
  const VertexRow vertices[] = {vertex("q", "d")};
  // Options the policy sets would change what a run does.
  {
    mg::ExecutionPolicy policy;
    policy.set_default("traversal.max_traversers", ElementProperty::integer(1));
    InserterFixture f(std::move(policy));
    EXPECT_EQ(mg::insert_edge_rows(*f.graph, edges).made, 0u);
    EXPECT_EQ(mg::insert_vertex_rows(*f.graph, vertices).made, 0u);
  }
  // A stop, asked before each row.
  {
    InserterFixture f;
    bool stopped = true;
    const mg::RowStop stop{[](const void* s) { return *static_cast<const bool*>(s); }, &stopped};
    EXPECT_EQ(mg::insert_edge_rows(*f.graph, edges, stop).made, 0u);
    EXPECT_EQ(mg::insert_vertex_rows(*f.graph, vertices, stop).made, 0u);
    stopped = false;
    EXPECT_EQ(mg::insert_vertex_rows(*f.graph, vertices, stop).made, 1u);
  }
  // The lock held by this very thread is refused, not waited for.
  {
    InserterFixture f;
    auto lock = f.graph->write();
    ASSERT_TRUE(lock);
    EXPECT_EQ(mg::insert_edge_rows(*f.graph, edges).made, 0u);
    EXPECT_EQ(lock->graph().edge_count(), 0u);
  }
}

}  // namespace
