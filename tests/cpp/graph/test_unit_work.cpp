// Units of work: all or nothing at every step, nesting, commit position, the
// budget and sequence bounds, hooks, metadata, discards and marks.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "graph/events.hpp"
#include "test_unit_support.hpp"

namespace mg = marrowvine::graph;
using mg::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using unit_support::image;
using unit_support::props;
using unit_support::I;
using unit_support::S;

namespace {

// Runs writes on a graph of three vertices and three edges inside undo units, and checks that a
// rollback, a refusal or an exception gives back the earlier image while a commit keeps the
// writes. begin_undo_unit() returns a position in the undo log, and the commit, rollback or
// discard that ends the unit takes that same position. Further tests cover nesting, limits, hook
// order, metadata, marks and undo events, reading the results from undo_log() or from a shared
// Trace. The last test runs two ways of adding a vertex side by side. sample() adds "a" first, and
// one test relies on finding it at slot 0.
TraversalGraph sample() {
  TraversalGraph g;
  auto a = *g.add_vertex("a", {"x", "y"}, props({{"p1", I(1)}, {"p2", I(2)}, {"p3", I(3)}}));
  auto b = *g.add_vertex("b", {"y"}, props({{"name", S("bee")}}));
  auto c = *g.add_vertex("c", {"x"}, PropertyMap{});
  (void)*g.add_edge("e1", "knows", a, b, props({{"since", I(2001)}}));
  (void)*g.add_edge("e2", std::nullopt, b, c, PropertyMap{});
  (void)*g.add_edge("e3", "likes", c, a, props({{"w", I(5)}}));
  return g;
}

// Dereferences the lookup without a check, so the id must exist. Tests call it again after a
// rollback instead of keeping an old handle.
mg::VertexHandle V(const TraversalGraph& g, std::string_view id) { return *g.find_vertex(id); }
mg::EdgeHandle E(const TraversalGraph& g, std::string_view id) { return *g.find_edge(id); }

using Write = std::function<bool(TraversalGraph&)>;

// Reduces results of different types to a bool, so that all the writes fit the one Write
// signature.
template <class R>
bool ok(const R& r) {
  return r.has_value();
}

// A unit that touches every kind of undo entry.
std::vector<Write> writes() {
  // The order matters, since each write has to succeed after all those before it. "en" needs "n",
  // the label writes on "b", "e1" and "e2" come before "b" is dropped, and the last two writes
  // need "n" to be there still. Handles are looked up by id inside each lambda, at the moment it
  // runs.
  return {
      [](TraversalGraph& g) { return ok(g.add_vertex("n", {"x"}, props({{"q", I(1)}}))); },
      [](TraversalGraph& g) { return ok(g.add_edge("en", "rel", V(g, "n"), V(g, "a"), PropertyMap{})); },
      [](TraversalGraph& g) { return ok(g.set_vertex_property(V(g, "a"), "p2", I(99))); },
      [](TraversalGraph& g) { return ok(g.drop_vertex_property(V(g, "a"), "p1")); },
      [](TraversalGraph& g) { return ok(g.set_edge_property(E(g, "e2"), "w", I(1))); },
      [](TraversalGraph& g) { return ok(g.add_vertex_label(V(g, "b"), "z")); },
      [](TraversalGraph& g) { return ok(g.remove_vertex_label(V(g, "a"), "x")); },
      [](TraversalGraph& g) { return ok(g.set_edge_label(E(g, "e1"), "hates")); },
      [](TraversalGraph& g) { return ok(g.set_edge_label(E(g, "e2"), "first")); },
      [](TraversalGraph& g) { return ok(g.drop_edge(E(g, "e3"))); },
      [](TraversalGraph& g) { return ok(g.drop_vertex(V(g, "b"))); },
      [](TraversalGraph& g) { return ok(g.set_schema(mg::schema::GraphSchema::with_meta(S("doc")))); },
      [](TraversalGraph& g) {
        return ok(g.set_definition(unit_support::sq_payload("q1", "body")));
      },
      [](TraversalGraph& g) { return ok(g.set_vertex_property(V(g, "n"), "q", I(2))); },
      [](TraversalGraph& g) { return ok(g.drop_vertex(V(g, "n"))); },
  };
}

// A write that fails its checks: the id is taken.
bool failing_write(TraversalGraph& g) { return ok(g.add_vertex("a", {"x"}, PropertyMap{})); }

// A hook that turns down each commit it is asked about, while the base class records the calls.
struct Veto : unit_support::RecordingHook {
  explicit Veto(std::shared_ptr<unit_support::Trace> t) : RecordingHook("veto", std::move(t), true) {}
};

}  // namespace

TEST(UnitAllOrNothing, EveryPrefixRolledBackRestoresTheGraph) {
  const auto ws = writes();
  // Starts at 0 so that the failing write is also tried as the first of its unit. With 15 writes
  // this makes 16 runs, each on a fresh graph.
  for (std::size_t k = 0; k <= ws.size(); ++k) {
    TraversalGraph g = sample();
    const std::string before = image(g);
    const auto pos = g.begin_undo_unit();
    for (std::size_t i = 0; i < k; ++i) ASSERT_TRUE(ws[i](g)) << "write " << i;
    // None of the writes drops "a", so its id is taken after any prefix. The refused write does
    // not close the unit; the explicit rollback below does.
    EXPECT_FALSE(failing_write(g));
    g.rollback_undo_unit(pos, mg::RollbackReason::failed("write failed"));
    EXPECT_EQ(image(g), before) << "after " << k << " writes";
    // Besides the image, the log itself must be back at rest: no sequence number used, no unit
    // open and no entry left.
    EXPECT_EQ(g.undo_log().commit_seq, 0u);
    EXPECT_EQ(g.undo_log().depth, 0u);
    EXPECT_TRUE(g.undo_log().entries.empty());
  }
}

TEST(UnitAllOrNothing, EveryPrefixVetoedAtCommitRestoresTheGraph) {
  const auto ws = writes();
  // Starts at 1 because a unit without entries calls no hook, so nothing would veto it.
  for (std::size_t k = 1; k <= ws.size(); ++k) {
    TraversalGraph g = sample();
    auto trace = std::make_shared<unit_support::Trace>();
    g.register_commit_hook(std::make_unique<Veto>(trace));
    const std::string before = image(g);
    const auto pos = g.begin_undo_unit();
    for (std::size_t i = 0; i < k; ++i) ASSERT_TRUE(ws[i](g));
    // No rollback call follows: a commit that fails has undone and closed the unit itself.
    auto r = g.commit_undo_unit(pos);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The commit was rejected by the commit hook 'veto': no by veto");
    EXPECT_EQ(image(g), before) << "after " << k << " writes";
    EXPECT_EQ(g.undo_log().commit_seq, 0u);
    // The hook that refused is also told of the rollback, and that is the last call it gets. The
    // reason text is the hook's name followed by its refusal.
    EXPECT_EQ(trace->calls.back(), "veto.rollback veto: no by veto");
  }
}

TEST(UnitAllOrNothing, CommittedUnitKeepsEveryWrite) {
  TraversalGraph g = sample();
  const auto pos = g.begin_undo_unit();
  for (auto& w : writes()) ASSERT_TRUE(w(g));
  // Taken while the unit is still open, so the comparison shows that the commit itself alters
  // nothing in the graph.
  const std::string after = image(g);
  ASSERT_TRUE(g.commit_undo_unit(pos));
  EXPECT_EQ(image(g), after);
  // Fifteen writes in one unit advance the sequence by one: it counts units, not writes.
  EXPECT_EQ(g.undo_log().commit_seq, 1u);
  EXPECT_GT(g.undo_log().last_commit_at, 0);
}

TEST(UnitRollback, PropertyPositionsComeBack) {
  TraversalGraph g = sample();
  const auto a = V(g, "a");
  const auto pos = g.begin_undo_unit();
  // Drops the first and the last of three properties and overwrites the middle one. The undo must
  // put p1 back before p2 and p3 after it, not append both at the end.
  ASSERT_TRUE(g.drop_vertex_property(a, "p1"));
  ASSERT_TRUE(g.drop_vertex_property(a, "p3"));
  ASSERT_TRUE(g.set_vertex_property(a, "p2", I(7)));
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
  // The expected text comes from a fresh sample, where slot 0 is "a", the first vertex added. Map
  // text keeps the property order, so a wrong position fails here.
  EXPECT_EQ(unit_support::map_text(&g.vertex_properties_at(V(g, "a").index)),
            unit_support::map_text(&sample().vertex_properties_at(0)));
}

TEST(UnitRollback, EdgeWithoutMapGetsNoMapBack) {
  TraversalGraph g = sample();
  const auto pos = g.begin_undo_unit();
  // "e2" was added with an empty map, so this write gives the edge its first property. The undo
  // must leave a null map, not an empty one.
  ASSERT_TRUE(g.set_edge_property(E(g, "e2"), "w", I(1)));
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
  EXPECT_EQ(g.edge_properties_at(E(g, "e2").index), nullptr);
}

// An exception out of an administrative write must not leave its unit open
// nor its changes in the graph.
TEST(UnitRollback, ThrowingOwnUnitBodyRollsBackAndCloses) {
  TraversalGraph g = sample();
  const std::string before = unit_support::image(g);
  EXPECT_THROW(g.in_own_unit([&](TraversalGraph& t) -> mg::GraphResult<void> {
                 // A write that succeeds before the throw gives the unit something to undo. The
                 // exception then has to reach the caller with its own type.
                 EXPECT_TRUE(t.set_vertex_property(V(t, "a"), "p1", I(99)));
                 throw std::runtime_error("engine bug");
               }),
               std::runtime_error);
  EXPECT_EQ(g.undo_log().depth, 0u);
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  EXPECT_EQ(unit_support::image(g), before);
}

TEST(UnitNesting, NestedRollbackKeepsEarlierEntriesNestedCommitHandsThemUp) {
  TraversalGraph g = sample();
  const auto outer = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("o1", {"x"}, PropertyMap{}));
  const auto inner = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("i1", {"x"}, PropertyMap{}));
  // Undoes only the entries from the inner position onwards, so "o1", written before it, stays.
  g.rollback_undo_unit(inner, mg::RollbackReason::failed("inner"));
  EXPECT_TRUE(g.find_vertex("o1"));
  EXPECT_FALSE(g.find_vertex("i1"));
  const auto inner2 = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("i2", {"x"}, PropertyMap{}));
  ASSERT_TRUE(g.commit_undo_unit(inner2));
  // Committing a nested unit does not take a sequence number; only the outermost commit would.
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  // The two entries are those of "o1" and "i2". The entry of "i1" left the log with the inner
  // rollback.
  EXPECT_EQ(g.undo_log().entries.size(), 2u);
  // The entries of the committed inner unit now belong to the outer one, so this removes "i2" as
  // well.
  g.rollback_undo_unit(outer, mg::RollbackReason::failed("outer"));
  EXPECT_FALSE(g.find_vertex("o1"));
  EXPECT_FALSE(g.find_vertex("i2"));
}

// Large units: rolling back to a position part-way along the log, then to the start, restores
// each state; a committed unit leaves the log empty.
TEST(UnitNesting, LargeUnitsRollBackPartWayAndWhole) {
  TraversalGraph g = sample();
  const auto before = image(g);
  const auto outer = g.begin_undo_unit();
  for (int i = 0; i < 700; ++i) ASSERT_TRUE(g.add_vertex("v" + std::to_string(i), {"x"}, PropertyMap{}));
  const auto middle = image(g);
  const auto inner = g.begin_undo_unit();
  // A position is the number of entries already in the log: 700 added vertices make 700 entries.
  EXPECT_EQ(inner, 700u);
  for (int i = 0; i < 700; ++i) {
    ASSERT_TRUE(g.add_edge(std::nullopt, "rel", V(g, "v" + std::to_string(i)), V(g, "a"), PropertyMap{}));
    ASSERT_TRUE(g.set_vertex_property(V(g, "v" + std::to_string(i)), "k", I(i)));
  }
  // One entry per write: 700 vertices, then 700 edges and 700 properties, 2100 in all.
  EXPECT_EQ(g.undo_log().entries.size(), 2100u);
  g.rollback_undo_unit(inner, mg::RollbackReason::failed("inner"));
  EXPECT_EQ(image(g), middle);
  g.rollback_undo_unit(outer, mg::RollbackReason::failed("outer"));
  EXPECT_EQ(image(g), before);
  EXPECT_TRUE(g.undo_log().entries.empty());

  const auto again = g.begin_undo_unit();
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(g.add_vertex("w" + std::to_string(i), {"y"}, PropertyMap{}));
  ASSERT_TRUE(g.commit_undo_unit(again));
  EXPECT_TRUE(g.undo_log().entries.empty());
  // The 3000 new vertices and the three of the sample.
  EXPECT_EQ(g.vertex_count(), 3003u);
}

TEST(UnitCommit, EmptyUnitAdvancesNothingAndCallsNoHook) {
  TraversalGraph g;
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", trace));
  const auto pos = g.begin_undo_unit();
  // A unit without entries still commits successfully; it just leaves the sequence and the hooks
  // alone.
  ASSERT_TRUE(g.commit_undo_unit(pos));
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  EXPECT_TRUE(trace->calls.empty());
}

TEST(UnitCommit, UnitThatDerivesNoMutationDoesNotAdvanceTheSequence) {
  // Reordering labels records an entry but changes nothing a journal could replay.
  TraversalGraph g = sample();
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", trace));
  const auto a = V(g, "a");
  const auto pos = g.begin_undo_unit();
  // The first list is the label order that sample() gave "a"; the second holds the same labels the
  // other way round.
  ASSERT_TRUE(g.replace_vertex_labels(a, {"x", "y"}, {"y", "x"}));
  // Sets this case apart from the empty unit: there is an entry, and it is the lack of a mutation
  // derived from it that keeps the sequence still.
  ASSERT_FALSE(g.undo_log().entries.empty());
  ASSERT_TRUE(g.commit_undo_unit(pos));
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  EXPECT_TRUE(trace->calls.empty());
}

TEST(UnitCommit, WithoutHooksSequenceAdvancesByOne) {
  TraversalGraph g;
  // Counts from 1 because the first commit of a new graph gets sequence number 1; 0 means that
  // nothing has been committed.
  for (std::uint64_t i = 1; i <= 3; ++i) {
    const auto pos = g.begin_undo_unit();
    ASSERT_TRUE(g.add_vertex(std::nullopt, {"x"}, PropertyMap{}));
    ASSERT_TRUE(g.commit_undo_unit(pos));
    EXPECT_EQ(g.undo_log().commit_seq, i);
  }
}

TEST(UnitCommit, CommitTimeNeverGoesBackwards) {
  TraversalGraph g;
  const std::int64_t future = std::int64_t{1} << 60;
  g.raise_position(0, future);
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  ASSERT_TRUE(g.commit_undo_unit(pos));
  // The raised time is kept exactly: when the last commit time is ahead of the clock, the commit
  // repeats it instead of storing an earlier one.
  EXPECT_EQ(g.undo_log().last_commit_at, future);
}

TEST(UnitCommit, ExhaustedSequenceFailsAndUndoes) {
  TraversalGraph g = sample();
  // The largest 64-bit number is already in use, so the next commit has no number to take.
  g.raise_position(UINT64_MAX, 0);
  const std::string before = image(g);
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  // The commit fails instead of wrapping round to 0, and undoes the added vertex on its way out.
  auto r = g.commit_undo_unit(pos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "The commit sequence number of this graph is exhausted: it reached 18446744073709551615 and cannot advance");
  EXPECT_EQ(image(g), before);
}

TEST(UnitCommit, MemoryBudgetRefusesAGrownUnit) {
  mg::ExecutionPolicy policy;
  policy.set_default("memory.limit", I(1));
  // The policy has to be in place before the unit opens, because the baseline that growth is
  // measured from is taken by begin_undo_unit().
  TraversalGraph g = TraversalGraph().with_execution_policy(policy);
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", trace));
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.undo_log().baseline.has_value());
  // 200 vertices with 64-byte texts grow the graph far beyond a limit of 1, so the test does not
  // hang on an exact memory estimate.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(g.add_vertex(std::nullopt, {"x"}, props({{"k", S(std::string(64, 'z'))}})));
  auto r = g.commit_undo_unit(pos);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix. The figure reached is left out of the comparison
  // because it depends on how memory is counted.
  EXPECT_EQ(r.error().message().rfind("Resource limit 'memory.limit' exceeded by the commit (limit 1, reached ", 0), 0u)
      << r.error().message();
  EXPECT_EQ(g.vertex_count(), 0u);
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  // The single call is the rollback. There is no "h.before", so the budget is checked before the
  // hooks are asked.
  ASSERT_EQ(trace->calls.size(), 1u);
  EXPECT_EQ(trace->calls[0].rfind("h.rollback Resource limit", 0), 0u);
}

TEST(UnitCommit, NoLimitNoBaseline) {
  TraversalGraph g;
  g.begin_undo_unit();
  EXPECT_FALSE(g.undo_log().baseline.has_value());
  // The new graph has an empty log, so its first unit starts at position 0 and the value returned
  // above need not be kept.
  g.rollback_undo_unit(0, mg::RollbackReason::failed("x"));
}

TEST(CommitHooks, OrderAndNewSequenceVisibleAfterCommit) {
  TraversalGraph g;
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h1", trace));
  // Attached between the two hooks on purpose, to show that the journal comes after them in both
  // phases wherever it was attached.
  ASSERT_TRUE(g.attach_journal(std::make_unique<unit_support::RecordingJournal>(trace)));
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h2", trace));
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  ASSERT_TRUE(g.commit_undo_unit(pos));
  // The "before" calls already carry 1 while the graph's own sequence is still 0: the change set
  // holds the number the commit is about to take.
  EXPECT_EQ(trace->calls, (std::vector<std::string>{"h1.before 1", "h2.before 1", "journal.before 1", "h1.after 1",
                                                    "h2.after 1", "journal.after 1"}));
  // One change set each for h1, h2 and the journal, all for the same commit.
  ASSERT_EQ(trace->committed.size(), 3u);
  EXPECT_EQ(trace->committed[0].mutations.size(), 1u);
  EXPECT_EQ(trace->committed[0].node_sequence, g.node_sequence());
}

TEST(CommitHooks, FirstRefusalStopsLaterHooksAndJournal) {
  TraversalGraph g;
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("first", trace, true));
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("second", trace));
  ASSERT_TRUE(g.attach_journal(std::make_unique<unit_support::RecordingJournal>(trace)));
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  auto r = g.commit_undo_unit(pos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "The commit was rejected by the commit hook 'first': no by first");
  // "second" and the journal are not asked before the commit, yet both are told of the rollback. A
  // hook must therefore cope with after_rollback for a unit it has not seen.
  EXPECT_EQ(trace->calls, (std::vector<std::string>{"first.before 1", "first.rollback first: no by first",
                                                    "second.rollback first: no by first",
                                                    "journal.rollback first: no by first"}));
  // The structured reason can be recovered from the commit's error, and it holds the bare refusal
  // without the sentence the graph puts around it.
  auto reason = mg::RollbackReason::from_error(r.error());
  const auto* rejected = std::get_if<mg::RollbackReason::HookRejected>(&reason.kind());
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->message, "no by first");
}

TEST(CommitHooks, JournalRefusalNamesTheJournal) {
  TraversalGraph g;
  auto trace = std::make_shared<unit_support::Trace>();
  ASSERT_TRUE(g.attach_journal(std::make_unique<unit_support::RecordingJournal>(trace, true)));
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  auto r = g.commit_undo_unit(pos);
  ASSERT_FALSE(r);
  // A refusing journal is reported in the same words as an ordinary hook, under the name that its
  // name() returns.
  EXPECT_EQ(r.error().message(), "The commit was rejected by the commit hook 'journal': no by journal");
  EXPECT_EQ(g.vertex_count(), 0u);
}

TEST(CommitHooks, HookThatThrowsUndoesTheUnitAndPropagates) {
  // Throws where a hook would normally return its refusal, and logs only the bare rollback text.
  struct Thrower : mg::CommitHook {
    std::shared_ptr<unit_support::Trace> trace;
    std::string name() const override { return "thrower"; }
    marrowvine::error::BoxedDynError before_commit(const mg::ChangeSet&) override {
      throw std::logic_error("engine bug");
    }
    void after_rollback(const mg::RollbackReason& r) override { trace->calls.push_back(r.text()); }
  };
  TraversalGraph g = sample();
  auto hook = std::make_unique<Thrower>();
  auto trace = std::make_shared<unit_support::Trace>();
  // Set before the hook moves into the graph, since after_rollback dereferences it and the test
  // has no access to the hook afterwards.
  hook->trace = trace;
  g.register_commit_hook(std::move(hook));
  const std::string before = image(g);
  const auto pos = g.begin_undo_unit();
  // "a" is an end of "e1" and "e3", so the undo has to bring back those edges along with the
  // vertex.
  ASSERT_TRUE(g.drop_vertex(V(g, "a")));
  // The exception leaves commit_undo_unit() with its own type and is not turned into an error
  // result; the unit is undone before the caller sees it.
  EXPECT_THROW((void)g.commit_undo_unit(pos), std::logic_error);
  EXPECT_EQ(image(g), before);
  EXPECT_EQ(g.undo_log().depth, 0u);
  // The rollback text names the step that threw, not the message of the exception.
  EXPECT_EQ(trace->calls, (std::vector<std::string>{
                              "a panic unwound through the commit (in a commit hook's before_commit); the unit was "
                              "rolled back"}));
}

TEST(CommitHooks, RollbackReportsOnlyDirtyUnits) {
  TraversalGraph g;
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", trace));
  auto pos = g.begin_undo_unit();
  // Nothing was written in this unit, so the hook is not told that it ended.
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("quiet"));
  EXPECT_TRUE(trace->calls.empty());
  pos = g.begin_undo_unit();
  const auto inner = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  // The rollback of a nested unit is not reported. It also empties the log again, yet the outer
  // rollback below still reaches the hook: that a write took place is remembered after its entry
  // has gone.
  g.rollback_undo_unit(inner, mg::RollbackReason::failed("inner"));
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("outer"));
  EXPECT_EQ(trace->calls, (std::vector<std::string>{"h.rollback outer"}));
}

TEST(UnitMetadata, OutsideDroppedNestedFillsGapsOutermostWins) {
  TraversalGraph g;
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", trace));
  // No unit is open here, so there is nothing to attach the metadata to and it is dropped.
  g.set_unit_metadata({"nobody", props({})});
  EXPECT_TRUE(g.undo_log().metadata.empty());
  const auto pos = g.begin_undo_unit();
  g.set_unit_metadata({"alice", props({{"x", I(1)}})});
  const auto inner = g.begin_undo_unit();
  g.set_unit_metadata({"bob", props({{"x", I(2)}, {"y", I(3)}})});
  // Hands the nested metadata up, filling only what the outer unit lacks: y=3 is added, while x
  // stays 1 and the principal stays "alice".
  ASSERT_TRUE(g.commit_undo_unit(inner));
  EXPECT_EQ(*g.undo_log().metadata.principal, "alice");
  // A second call in the same unit wins over the first, so "carol" replaces "alice". Attributes
  // that it does not name are kept.
  g.set_unit_metadata({"carol", props({{"z", I(4)}})});
  // The unit needs a write, because an empty one would call no hook and the metadata would not be
  // seen.
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  ASSERT_TRUE(g.commit_undo_unit(pos));
  ASSERT_EQ(trace->committed.size(), 1u);
  const auto& md = trace->committed[0].metadata;
  EXPECT_EQ(*md.principal, "carol");
  // The order is part of the comparison: the newest attribute z comes first, then x and y, which
  // were merged in behind it.
  const PropertyMap want = props({{"z", I(4)}, {"x", I(1)}, {"y", I(3)}});
  EXPECT_EQ(unit_support::map_text(&md.attributes), unit_support::map_text(&want));
  // Metadata ends with its unit and does not carry over to the next one.
  EXPECT_TRUE(g.undo_log().metadata.empty());
}

TEST(UnitMetadata, MergeMissingKeepsOwnValues) {
  // Has no principal but has its own x. Merging takes over "p" and y=3 and leaves x at 1 instead
  // of 2.
  mg::CommitMetadata own{std::nullopt, props({{"x", I(1)}})};
  own.merge_missing({"p", props({{"x", I(2)}, {"y", I(3)}})});
  EXPECT_EQ(*own.principal, "p");
  const PropertyMap want = props({{"x", I(1)}, {"y", I(3)}});
  EXPECT_EQ(unit_support::map_text(&own.attributes), unit_support::map_text(&want));
  mg::CommitMetadata keeps{"me", {}};
  keeps.merge_missing({"other", {}});
  EXPECT_EQ(*keeps.principal, "me");
}

TEST(UnitDiscard, DryRunAndDiscardCallNoHookAndLeaveThePosition) {
  TraversalGraph g = sample();
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("h", trace));
  const std::string before = image(g);
  // dry_run() opens a unit, runs the body and undoes it. On success it returns the body's value
  // paired with the change set that the writes would have made.
  auto r = g.dry_run([](TraversalGraph& t) -> std::expected<int, std::string> {
    if (!t.add_vertex("d", {"x"}, PropertyMap{})) return std::unexpected("add");
    return 42;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 42);
  EXPECT_EQ(r->second.mutations.size(), 1u);
  // No commit took place, so the change set has no new number and carries the current one, 0.
  EXPECT_EQ(r->second.commit_seq, 0u);
  EXPECT_EQ(image(g), before);
  auto failed = g.dry_run([](TraversalGraph& t) -> std::expected<int, std::string> {
    (void)t.add_vertex("d", {"x"}, PropertyMap{});
    // Fails after a write has gone through: the body's error must come back as it is, and the
    // vertex "d" must still be undone.
    return std::unexpected("boom");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "boom");
  EXPECT_EQ(image(g), before);
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.drop_vertex(V(g, "c")));
  auto cs = g.discard_unit(pos);
  // "c" is the target of "e2" and the source of "e3", so dropping it gives two edge removals and
  // one vertex removal.
  EXPECT_EQ(cs.mutations.size(), 3u);
  EXPECT_EQ(image(g), before);
  // Not even a rollback is reported: dry runs and discards stay invisible to hooks.
  EXPECT_TRUE(trace->calls.empty());
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
}

TEST(UnitChanges, KindsOfEntriesSinceAPosition) {
  TraversalGraph g = sample();
  EXPECT_EQ(g.undo_unit_changes(0), mg::UndoUnitChanges{});
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));
  // The current entry count serves as a position, the same value that begin_undo_unit() would
  // return at this point.
  const auto mid = g.undo_log().entries.size();
  ASSERT_TRUE(g.set_schema(mg::schema::GraphSchema::with_meta(S("s"))));
  // The vertex sets the first flag and the schema the second. Counted from mid, the vertex entry
  // lies before the range and its flag stays off.
  EXPECT_EQ(g.undo_unit_changes(pos), (mg::UndoUnitChanges{true, true, false}));
  EXPECT_EQ(g.undo_unit_changes(mid), (mg::UndoUnitChanges{false, true, false}));
  // A position beyond the end of the log is accepted and reports no changes.
  EXPECT_EQ(g.undo_unit_changes(99), mg::UndoUnitChanges{});
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
}

TEST(UnitOwn, SchemaWriteCommitsItsOwnUnit) {
  TraversalGraph g;
  // With no unit open, a schema write opens and commits one of its own, which takes the sequence
  // from 0 to 1.
  ASSERT_TRUE(g.set_schema(mg::schema::GraphSchema::with_meta(S("s"))));
  EXPECT_EQ(g.undo_log().commit_seq, 1u);
  ASSERT_TRUE(g.add_vertex("v", {"x"}, PropertyMap{}));  // element writes open no unit
  EXPECT_EQ(g.undo_log().commit_seq, 1u);
}

TEST(Marks, RefusalsAndTime) {
  TraversalGraph g;
  auto none = g.mark("m");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Cannot set a mark: no journal is registered on this graph");
  auto trace = std::make_shared<unit_support::Trace>();
  g.register_commit_hook(std::make_unique<unit_support::RecordingHook>("plain", trace));
  // An ordinary commit hook does not count as a journal, so marks are still refused.
  EXPECT_FALSE(g.mark("m"));
  auto journal = std::make_unique<unit_support::RecordingJournal>(trace);
  // The graph takes ownership on the next line; this raw pointer is kept only to switch
  // refuse_marks later, while the graph still holds the journal.
  auto* j = journal.get();
  ASSERT_TRUE(g.attach_journal(std::move(journal)));
  EXPECT_EQ(g.attach_journal(std::make_unique<unit_support::RecordingJournal>(trace)).error().message(),
            "This graph storage does not support a second journal on one graph");
  // The lengths just outside the allowed range. The two calls after the loop try the lengths just
  // inside it, 1 and 255.
  for (std::size_t len : {std::size_t{0}, std::size_t{256}}) {
    auto r = g.mark(std::string(len, 'm'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Cannot set a mark: a mark name must have 1 to 255 bytes");
  }
  EXPECT_TRUE(g.mark(std::string(1, 'm')));
  EXPECT_TRUE(g.mark(std::string(255, 'm')));
  const std::int64_t future = std::int64_t{1} << 60;
  g.raise_position(7, future);
  auto m = g.mark("later");
  ASSERT_TRUE(m);
  // A mark records the graph's present position: the raised sequence 7, and a time no earlier than
  // the last commit time.
  EXPECT_EQ(m->commit_seq, 7u);
  EXPECT_EQ(m->time, future);
  j->refuse_marks = true;
  EXPECT_EQ(g.mark("x").error().message(), "The mark was rejected by 'journal': marks are off");
  const auto pos = g.begin_undo_unit();
  // refuse_marks is still on, so this message shows that the check for an open unit comes before
  // the journal is asked.
  EXPECT_EQ(g.mark("x").error().message(),
            "Cannot set a mark: a mark cannot be set while a unit (a traversal or a transaction) is open");
  // A journal is already attached and the argument is null, yet the answer concerns the open unit:
  // that check comes first.
  EXPECT_EQ(g.attach_journal(nullptr).error().message(),
            "This graph storage does not support attaching a journal while a unit is open");
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
}

namespace {
// The sink is a plain function and cannot capture anything, so it finds the test's list through
// this pointer. While it is null, events are ignored.
std::vector<std::pair<std::string, std::string>>* g_events = nullptr;
void record_event(mg::events::Level, std::string_view m, std::optional<std::string_view> id) {
  // An event without an element id is stored with an empty string.
  if (g_events) g_events->emplace_back(std::string(m), id ? std::string(*id) : std::string());
}
}  // namespace

TEST(UndoEvents, MissingElementIsReportedAndSkipped) {
  std::vector<std::pair<std::string, std::string>> seen;
  g_events = &seen;
  mg::events::set_sink(&record_event);
  TraversalGraph g = sample();
  const auto pos = g.begin_undo_unit();
  // Leaves a property entry for "c" in the log, which the rollback will try to undo.
  ASSERT_TRUE(g.set_vertex_property(V(g, "c"), "k", I(1)));
  // Removed behind the log's back, so the property entry finds no vertex.
  g.remove_vertex_raw(V(g, "c"), false);
  // The undo must skip an entry whose vertex has gone, report it once and carry on, instead of
  // failing the whole rollback.
  g.rollback_undo_unit(pos, mg::RollbackReason::failed("x"));
  // The sink goes first and the pointer after it, both before the local list is destroyed, so a
  // later event cannot write to a dead vector.
  mg::events::set_sink(nullptr);
  g_events = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "undo: vertex of a property write not found");
  EXPECT_EQ(seen[0].second, "c");
}

// A vertex of one label given as text: every row gives what add_vertex() gives for the same
// row (handle or refusal), and the graphs end alike, committed or rolled back.
TEST(AddVertexLabelled, GivesWhatAddVertexGives) {
  struct Row {
    std::optional<std::string> id;
    std::string label;
    bool with_property;
  };
  // Both graphs take the rows in this order, and the outcome of a row depends on those above it:
  // the second "x" meets an id already in use. The test states only that the two calls agree, not
  // which rows succeed.
  const std::vector<Row> rows = {
      {"0", "a", true},      {"1", "b", true},     {"2", "a", false},   {"1", "c", true},  // a taken number
      {"x", "a", true},      {"x", "b", false},    {std::nullopt, "b", true},               // auto ids skip 0..2
      {"3", "a::b", true},   {"01", "c", true},    {"+4", "a", true},   {"4", "a", true},
      {"5", "", true},       {std::nullopt, "a", false},
  };
  for (const bool roll_back : {false, true}) {
    TraversalGraph plain, labelled;
    const std::uint64_t pa = plain.begin_undo_unit(), pb = labelled.begin_undo_unit();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const auto id = r.id ? std::optional<std::string_view>(*r.id) : std::nullopt;
      // Builds a new map for each call. The value is the row number, so a property that ends up on
      // the wrong vertex shows in the image.
      const auto p = [&] { return r.with_property ? props({{"w", I(static_cast<std::int64_t>(i))}}) : PropertyMap{}; };
      auto a = plain.add_vertex(id, {r.label}, p());
      auto b = labelled.add_vertex_labelled(id, r.label, p());
      // An assertion and not an expectation, because the lines below read either both handles or
      // both errors.
      ASSERT_EQ(a.has_value(), b.has_value()) << "row " << i;
      if (a) {
        EXPECT_EQ(*a, *b) << "row " << i;
      } else {
        EXPECT_EQ(a.error().message(), b.error().message()) << "row " << i;
      }
      // Compared after refused rows too, so a refusal that uses up a number in only one of the
      // graphs is caught.
      EXPECT_EQ(plain.node_sequence(), labelled.node_sequence()) << "row " << i;
    }
    if (roll_back) {
      plain.rollback_undo_unit(pa, mg::RollbackReason::failed("x"));
      labelled.rollback_undo_unit(pb, mg::RollbackReason::failed("x"));
      // Both graphs started empty, so a complete rollback leaves no vertex; comparing the images
      // alone would not show that.
      EXPECT_EQ(labelled.vertex_count(), 0u);
    } else {
      ASSERT_TRUE(plain.commit_undo_unit(pa));
      ASSERT_TRUE(labelled.commit_undo_unit(pb));
    }
    EXPECT_EQ(image(plain), image(labelled)) << (roll_back ? "rolled back" : "committed");
  }
}
