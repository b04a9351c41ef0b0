// The row inserter: rows go in order, each a unit of the graph's own, and a
// call stops, having changed nothing of that row, at the first row it must
// leave to the general run.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/background_job.hpp"
#include "base/processors.hpp"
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

// Rows taking turns among more labels than the call keeps texts for, and rows without
// one among them: each edge has its own row's label.
TEST(RowInserter, EdgeRowsKeepTheirLabelsAmongManyTakingTurns) {
  InserterFixture f;
  const char* names[] = {"k0", "k1", "k2", "k3", "k4", "k5"};
  const auto label = [&](int k) -> std::optional<std::string_view> {
    if (k % 7 == 3) return std::nullopt;
    return names[(k * k + k / 3) % 6];
  };
  std::vector<std::string> ids;
  for (int k = 0; k < 60; ++k) ids.push_back("r" + std::to_string(k));
  std::vector<EdgeRow> rows;
  for (int k = 0; k < 60; ++k) rows.push_back(edge(label(k), "a", k % 2 ? "b" : "c", ids[k]));
  const mg::RowsMade made = mg::insert_edge_rows(*f.graph, rows);
  EXPECT_EQ(made.made, 60u);
  const std::string s = f.state();
  for (int k = 0; k < 60; ++k) {
    const std::string want = "e " + ids[k] + " " + (label(k) ? std::string(*label(k)) : "<none>") + " a->" +
                             (k % 2 ? "b" : "c");
    EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
  }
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

// Vertex rows, each fetched for ahead at the slot it is guessed to take, make what the same
// adds one by one make, in the same slots and member order: fresh slots and slots freed by
// removals, a label first met halfway, several labels and none, given and automatic ids.
TEST(RowInserter, VertexRowsMakeWhatPlainAddsMake) {
  constexpr int kRows = 300;
  std::vector<std::string> ids, labels;
  std::vector<std::vector<std::string>> several(kRows);
  for (int k = 0; k < kRows; ++k) {
    ids.push_back("n" + std::to_string(k));
    labels.push_back(k >= 150 && k % 2 == 0 ? "late" : (k % 3 == 0 ? "q" : "p"));
  }
  const auto shape = [&](int k) { return k % 7 == 0 ? 2 : (k % 11 == 0 ? 0 : 1); };  // labels a row has
  const auto id_of = [&](int k) { return k % 5 == 0 ? std::optional<std::string_view>() : ids[k]; };
  const auto seeded = [] {
    mg::TraversalGraph g;
    std::vector<mg::VertexHandle> made;
    for (int i = 0; i < 40; ++i) made.push_back(*g.add_vertex("s" + std::to_string(i), {"p"}, {}));
    for (int i = 0; i < 40; i += 3) EXPECT_TRUE(g.drop_vertex(made[i]));
    return g;
  };
  const auto members = [](const mg::TraversalGraph& g) {
    std::string out;
    for (const char* l : {"p", "q", "r", "late"}) {
      out += std::string(l) + ":";
      for (mg::VertexHandle v : g.vertices_by_label(l))
        out += std::to_string(v.index) + "=" + std::string(g.vertex_id_at(v.index)) + ",";
    }
    return out;
  };

  mg::TraversalGraph plain = seeded();
  for (int k = 0; k < kRows; ++k) {
    std::vector<std::string> ls;
    if (shape(k) >= 1) ls.push_back(labels[k]);
    if (shape(k) == 2) ls.push_back("r");
    ASSERT_TRUE(plain.add_vertex(id_of(k), std::move(ls), {}));
  }

  auto graph = mg::shared::Graph::new_(seeded());
  std::vector<VertexRow> rows;
  for (int k = 0; k < kRows; ++k) {
    VertexRow row{std::nullopt, nullptr, id_of(k), {}, nullptr};
    if (shape(k) == 1) row.label = labels[k];
    if (shape(k) == 2) {
      several[k] = {labels[k], "r"};
      row.labels = &several[k];
    }
    rows.push_back(row);
  }
  EXPECT_EQ(mg::insert_vertex_rows(*graph, rows).made, static_cast<std::size_t>(kRows));
  auto read = graph->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(image(read->graph()), image(plain));
  EXPECT_EQ(members(read->graph()), members(plain));
}

// Every vertex's edge lists, newest first: each entry's edge id, other end and label tag.
std::string lists(const mg::TraversalGraph& g) {
  std::string out;
  for (std::uint32_t v = 0; v < g.vertex_slot_count(); ++v) {
    if (!g.vertex_slot_occupied(v)) continue;
    out += std::string(g.vertex_id_at(v)) + " out:";
    for (const mg::AdjEntry& e : g.slots().out_edges(v))
      out += std::string(g.edge_id_at(e.edge)) + ">" + std::string(g.vertex_id_at(e.other)) + "/" +
             std::to_string(e.label) + ",";
    out += " in:";
    for (const mg::AdjEntry& e : g.slots().in_edges(v))
      out += std::string(g.edge_id_at(e.edge)) + "<" + std::string(g.vertex_id_at(e.other)) + "/" +
             std::to_string(e.label) + ",";
    out += "\n";
  }
  return out;
}

// Nested rows from a kept thread (a loading run's batches) enter their edge lists on another
// thread while the next rows go in: one of their own given three processors or more, else the
// owner's while it waits (and the kept thread itself for those the owner does not take). The lists, the edges and the rows made must be those of the
// same call on a thread of its own, which enters each edge as it goes: over hubs whose lists
// grow across many hand-overs, self-loops and parallel edges, and with a call stopped by a
// missing endpoint or refused by an edge id already taken, late and early. The open unit's
// rollback then undoes every edge, entered aside or not.
// One call of insert_edge_rows, on this thread or left to the kept thread (which enters the
// edge lists aside when it may use three processors or more); `kept` says where it ran.
// `processors`: the kept thread's processors cut to that many for the call (0: left as they are).
struct InsertCall {
  mg::shared::Graph* graph;
  std::span<const EdgeRow> rows;
  mg::RowsMade made;
  bool kept = false;
  int processors = 0;
  std::atomic<bool>* started = nullptr;  // set as the call begins
};

InsertCall insert_rows(mg::shared::Graph& graph, std::span<const EdgeRow> rows, bool aside, int processors = 0) {
  std::atomic<bool> started{false};
  InsertCall call{&graph, rows, {}, false, processors, &started};
  const auto insert = [](void* state) noexcept {
    auto& c = *static_cast<InsertCall*>(state);
    c.kept = marrowvine::base::BackgroundJobs::on_kept_thread();
    c.started->store(true);
    cpu_set_t all;
    CPU_ZERO(&all);
    const bool cut = c.processors != 0 && ::sched_getaffinity(0, sizeof all, &all) == 0;
    if (cut) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int i = 0, n = 0; i < CPU_SETSIZE && n < c.processors; ++i) {
        if (CPU_ISSET(i, &all)) {
          CPU_SET(i, &some);
          ++n;
        }
      }
      EXPECT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    }
    c.made = mg::insert_edge_rows(*c.graph, c.rows, {}, true);
    if (cut) {
      EXPECT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    }
  };
  if (!aside) {
    insert(&call);
    return call;
  }
  // Left to the kept thread: this one does not take the job itself, and then waits for it (on
  // fewer than three processors the wait enters the edge lists the kept thread offers).
  auto& jobs = marrowvine::base::BackgroundJobs::of_this_thread();
  const std::uint64_t t = jobs.post(insert, &call);
  EXPECT_NE(t, 0u);
  if (t == 0) return call;
  while (!started.load()) std::this_thread::yield();
  jobs.wait(t);
  return call;
}

TEST(RowInserter, NestedEdgeRowsEnteredAsideMakeTheListsOfRowsOneByOne) {
  if (marrowvine::base::usable_processors() < 2) GTEST_SKIP() << "needs two processors";
  constexpr int kRows = 1500;
  struct Case {
    const char* name;
    int bad;            // the row that stops the call, -1 for none
    bool taken_id;      // that row's edge id is taken, else its endpoint is missing
  };
  const Case cases[] = {{"clean", -1, false},     {"endpoint missing late", 1100, false},
                        {"id taken late", 777, true}, {"endpoint missing early", 70, false},
                        {"id taken early", 65, true}};
  std::vector<std::string> vertices, ids;
  for (int i = 0; i < 40; ++i) vertices.push_back("v" + std::to_string(i));
  for (int k = 0; k < kRows; ++k) ids.push_back("r" + std::to_string(k));
  const char* labels[] = {"k", "m", "n"};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EdgeRow> rows;
    for (int k = 0; k < kRows; ++k) {
      const std::string_view from = k % 5 == 0 ? std::string_view("a") : vertices[(k * 7) % 40];
      const std::string_view to = k % 11 == 0  ? from
                                  : k % 3 == 0 ? std::string_view("b")
                                               : std::string_view(vertices[(k * 13 + k / 5) % 40]);
      std::optional<std::string_view> id;
      if (k % 4 == 0) id = ids[k];
      if (k == c.bad && c.taken_id) id = ids[0];
      rows.push_back(edge(labels[k % 3], from, k == c.bad && !c.taken_id ? "nowhere" : to, id));
    }
    const auto run = [&](bool aside, int processors) {
      InserterFixture f;
      {
        auto lock = f.graph->write();
        mg::TraversalGraph& g = lock->graph();
        for (const std::string& v : vertices) EXPECT_TRUE(g.add_vertex(v, {"p"}, {}));
      }
      const auto whole = [&] {
        std::string out = f.state();
        auto read = f.graph->read();
        EXPECT_TRUE(read);
        return out + lists(read->graph());
      };
      const std::string before = whole();
      std::uint64_t outer = 0;
      {
        auto lock = f.graph->write();
        outer = lock->graph().begin_undo_unit();
      }
      const InsertCall call = insert_rows(*f.graph, rows, aside, processors);
      EXPECT_EQ(call.kept, aside);
      std::string seen = std::to_string(call.made.made) + (call.made.failed ? " failed" : "") + "\n";
      {
        auto lock = f.graph->write();
        mg::TraversalGraph& g = lock->graph();
        seen += lists(g) + image(g);
        g.rollback_undo_unit(outer, mg::RollbackReason::failed("test"));
      }
      EXPECT_EQ(whole(), before);
      return seen;
    };
    const std::string one_by_one = run(false, 0);
    // On two processors the owner takes the lists the kept thread offers; on more, a thread of their own.
    for (const int processors : {2, 0}) {
      SCOPED_TRACE(processors == 0 ? "every processor" : "two processors");
      EXPECT_EQ(run(true, processors), one_by_one);
    }
    EXPECT_EQ(one_by_one.substr(0, one_by_one.find('\n')), std::to_string(c.bad < 0 ? kRows : c.bad));
  }
}

// Rows naming numbered vertices find them at the slots their numbers point to, confirmed by the
// slots' id keys, on the kept thread (edge lists entered aside) as on a thread of its own. The
// keys must follow every change of a slot's occupant: a vertex dropped ("30"), one dropped whose
// slot another id took ("17", "1017"), a drop rolled back ("5", back in its slot), so that a row
// naming a vertex that is gone stops the call there and no row is given the vertex that took its slot.
TEST(RowInserter, NumberedEndpointsAreFoundByTheirSlotsKeys) {
  if (marrowvine::base::usable_processors() < 2) GTEST_SKIP() << "needs two processors";
  constexpr int kRows = 700;
  std::vector<std::string> live;
  for (int i = 0; i < 42; ++i)
    if (i != 17 && i != 30) live.push_back(std::to_string(i));
  live.push_back("1017");
  struct Case {
    const char* name;
    int bad;           // the row that names a vertex gone as its target, -1 for none
    const char* gone;  // that vertex
  };
  const Case cases[] = {{"clean", -1, ""}, {"slot taken late", 500, "17"}, {"slot taken early", 66, "17"},
                        {"slot vacant", 300, "30"}};
  std::vector<std::string> ids;
  for (int k = 0; k < kRows; ++k) ids.push_back("r" + std::to_string(k));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EdgeRow> rows;
    for (int k = 0; k < kRows; ++k) {
      const std::string_view from = live[(k * 7) % live.size()];
      const std::string_view to =
          k == c.bad ? std::string_view(c.gone) : std::string_view(live[(k * 13 + k / 5) % live.size()]);
      rows.push_back(edge("k", from, to, ids[k]));
    }
    for (const bool aside : {false, true}) {
      SCOPED_TRACE(aside ? "entered aside" : "one by one");
      InserterFixture f;
      {
        auto lock = f.graph->write();
        mg::TraversalGraph& g = lock->graph();
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(g.add_vertex(std::to_string(i), {"p"}, {}));
        ASSERT_TRUE(g.drop_vertex(*g.find_vertex("17")));
        ASSERT_TRUE(g.add_vertex("1017", {"p"}, {}));  // takes the slot "17" left
        for (const char* id : {"40", "41"}) ASSERT_TRUE(g.add_vertex(id, {"p"}, {}));
        ASSERT_TRUE(g.drop_vertex(*g.find_vertex("30")));
        const std::uint64_t unit = g.begin_undo_unit();
        ASSERT_TRUE(g.drop_vertex(*g.find_vertex("5")));
        g.rollback_undo_unit(unit, mg::RollbackReason::failed("test"));
        ASSERT_TRUE(g.find_vertex("5"));
      }
      std::uint64_t outer = 0;
      {
        auto lock = f.graph->write();
        outer = lock->graph().begin_undo_unit();
      }
      const InsertCall call = insert_rows(*f.graph, rows, aside);
      ASSERT_EQ(call.kept, aside);
      EXPECT_EQ(call.made.made, c.bad < 0 ? std::size_t{kRows} : std::size_t(c.bad));
      auto lock = f.graph->write();
      mg::TraversalGraph& g = lock->graph();
      EXPECT_EQ(g.edge_count(), call.made.made);
      for (std::size_t k = 0; k < call.made.made; ++k) {
        const auto e = g.find_edge(ids[k]);
        ASSERT_TRUE(e) << ids[k];
        const auto ends = g.edge_endpoints(*e);
        ASSERT_TRUE(ends);
        EXPECT_EQ(*g.vertex_id(ends->first), rows[k].from) << ids[k];
        EXPECT_EQ(*g.vertex_id(ends->second), rows[k].to) << ids[k];
      }
      g.rollback_undo_unit(outer, mg::RollbackReason::failed("test"));
    }
  }
}

}  // namespace
