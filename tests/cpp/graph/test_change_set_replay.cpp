// Replay of change sets and the loading interface.
#include <gtest/gtest.h>

#include "graph/replay.hpp"
#include "test_unit_support.hpp"

namespace mg = marrowvine::graph;
using mg::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using unit_support::image;
using unit_support::props;
using unit_support::I;

namespace {

// A change set recorded by committing a unit on `source` through a hook.
mg::ChangeSet record(TraversalGraph& source, const std::function<void(TraversalGraph&)>& unit) {
  // The trace is shared between this function and the hook, and the hook stays registered on the
  // source after the function returns.
  auto trace = std::make_shared<unit_support::Trace>();
  // Has to be registered before the commit below, because the change set is taken from what the
  // hook receives then.
  source.register_commit_hook(std::make_unique<unit_support::RecordingHook>("rec", trace));
  const auto pos = source.begin_undo_unit();
  unit(source);
  EXPECT_TRUE(source.commit_undo_unit(pos));
  EXPECT_EQ(trace->committed.size(), 1u);
  // Uses at(), so a commit that recorded nothing throws here instead of reading an empty vector
  // after the soft check above. The change set is moved out, leaving a moved-from entry in the
  // trace the hook still holds.
  return std::move(trace->committed.at(0));
}
}  // namespace

// Replays a recorded unit into an empty graph, which matches the state the source had when its
// unit began, and expects the same image and log position.
TEST(Replay, ReproducesTheRecordedUnit) {
  TraversalGraph source, target;
  auto cs = record(source, [](TraversalGraph& g) {
    auto a = *g.add_vertex("a", {"x", "y"}, props({{"k", I(1)}}));
    // No id is given, so the graph makes one. Replay has to take the recorded id over, and the
    // node sequence compared below has to match as well.
    auto b = *g.add_vertex(std::nullopt, {"y"}, PropertyMap{});
    auto e = *g.add_edge("e", std::nullopt, a, b, PropertyMap{});
    ASSERT_TRUE(g.set_edge_label(e, "knows"));
    ASSERT_TRUE(g.set_edge_property(e, "w", I(2)));
    ASSERT_TRUE(g.set_vertex_property(a, "k", I(3)));
    ASSERT_TRUE(g.remove_vertex_label(a, "x"));
    ASSERT_TRUE(g.set_schema(mg::schema::GraphSchema::with_meta(ElementProperty::string("s"))));
    ASSERT_TRUE(g.set_definition(unit_support::sq_payload("q")));
  });
  // The second argument turns on checking: each mutation's recorded before state is compared with
  // the graph, as the failure tests below show by their different messages.
  ASSERT_TRUE(target.replay(cs, true));
  EXPECT_EQ(image(target), image(source));
  EXPECT_EQ(target.undo_log().commit_seq, 1u);
  // The commit time is the recorded one, not the time of the replay.
  EXPECT_EQ(target.undo_log().last_commit_at, cs.committed_at);
  EXPECT_EQ(target.node_sequence(), source.node_sequence());
  // Replay must leave no unit open and must reset its flag, or later work on the target would
  // still count as part of a replay.
  EXPECT_EQ(target.undo_log().depth, 0u);
  EXPECT_FALSE(target.undo_log().replaying);
}

// Replay accepts a change set it may only read and one it may take apart. Both ways must end in
// the same graph, so the unit covers strings, a property removal, label changes, a dropped vertex,
// the schema and a definition.
TEST(Replay, OwnedChangeSetGivesTheSameGraphAsBorrowed) {
  TraversalGraph source, borrowed, owned;
  auto cs = record(source, [](TraversalGraph& g) {
    auto a = *g.add_vertex("a", {"x", "y"}, props({{"k", I(1)}, {"s", ElementProperty::string("text")}}));
    auto b = *g.add_vertex(std::nullopt, {"y"}, PropertyMap{});
    auto e = *g.add_edge("e", std::string("r"), a, b, props({{"w", I(5)}}));
    ASSERT_TRUE(g.set_edge_label(e, "knows"));
    ASSERT_TRUE(g.set_edge_property(e, "w", I(2)));
    ASSERT_TRUE(g.set_vertex_property(a, "k", ElementProperty::string("moved")));
    ASSERT_TRUE(g.drop_vertex_property(a, "s"));
    ASSERT_TRUE(g.add_vertex_label(b, "z"));
    ASSERT_TRUE(g.remove_vertex_label(a, "x"));
    auto c = *g.add_vertex("c", {"x"}, PropertyMap{});
    ASSERT_TRUE(g.drop_vertex(c));
    ASSERT_TRUE(g.set_schema(mg::schema::GraphSchema::with_meta(ElementProperty::string("s"))));
    ASSERT_TRUE(g.set_definition(unit_support::sq_payload("q")));
  });
  // The commit time is still needed after the original has been moved away.
  const mg::ChangeSet copy = cs;
  ASSERT_TRUE(borrowed.replay(cs, true));
  // Comes after the borrowed replay on purpose: from here on cs is moved from and may not be read.
  ASSERT_TRUE(owned.replay(std::move(cs), true));
  EXPECT_EQ(image(owned), image(source));
  EXPECT_EQ(image(owned), image(borrowed));
  EXPECT_EQ(owned.undo_log().commit_seq, borrowed.undo_log().commit_seq);
  EXPECT_EQ(owned.undo_log().last_commit_at, copy.committed_at);
  EXPECT_EQ(owned.node_sequence(), borrowed.node_sequence());
  EXPECT_FALSE(owned.undo_log().replaying);
}

// An owned change set may be taken apart while it is applied, yet the error must still name the id
// of the mutation that failed.
TEST(Replay, OwnedChangeSetFailureNamesItsSubject) {
  TraversalGraph g;
  mg::ChangeSet bad;
  bad.commit_seq = 2;
  bad.mutations.push_back(mg::mutation::AddVertex{"c", {"x"}, props({{"k", I(1)}})});
  bad.mutations.push_back(mg::mutation::SetProperty{{mg::ElementRefKind::Vertex, "nope"}, "k", std::nullopt, I(2)});
  // Copied before the move, as the second replay needs the same mutations intact.
  mg::ChangeSet again = bad;
  // Without checking, the error is that of the failing operation itself. The first mutation stays
  // applied, so "c" exists, but the commit sequence remains 0 and does not become 2.
  auto r = g.replay(std::move(bad), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Vertex with ID 'nope' was not found in the graph");
  EXPECT_TRUE(g.find_vertex("c"));
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  // A new graph is needed, because g already holds "c" and a checked replay there would stop at
  // the first mutation instead of at "nope".
  TraversalGraph fresh;
  auto verified = fresh.replay(std::move(again), true);
  ASSERT_FALSE(verified);
  // With checking on, the message is built from the subject of the mutation, a colon and the
  // reason for the mismatch.
  EXPECT_EQ(verified.error(), "vertex 'nope': the vertex is missing");
}

TEST(Replay, LowerSequenceLeavesPositionAndFailureKeepsEarlierMutations) {
  TraversalGraph g;
  // Puts the graph at sequence 10, ahead of the change set with sequence 3. Its two vertices are
  // still applied, but the position must not fall back from 10 to 3.
  g.raise_position(10, 100);
  mg::ChangeSet cs;
  cs.commit_seq = 3;
  cs.mutations.push_back(mg::mutation::AddVertex{"a", {"x"}, {}});
  cs.mutations.push_back(mg::mutation::AddVertex{"b", {"x"}, {}});
  ASSERT_TRUE(g.replay(cs, false));
  EXPECT_EQ(g.undo_log().commit_seq, 10u);

  mg::ChangeSet bad;
  bad.commit_seq = 20;
  bad.mutations.push_back(mg::mutation::AddVertex{"c", {"x"}, {}});
  bad.mutations.push_back(mg::mutation::AddLabel{"c", "y"});
  // The third mutation fails after the vertex and its label have gone in. Replay does not undo
  // these, and the position stays at 10 because the sequence 20 is not reached.
  bad.mutations.push_back(mg::mutation::DropEdge{"nope", {}});
  auto r = g.replay(bad, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Edge with ID 'nope' was not found in the graph");
  EXPECT_TRUE(g.find_vertex("c"));
  EXPECT_EQ(g.undo_log().commit_seq, 10u);
  // The same change set now fails at its first mutation, since "c" was left behind by the attempt
  // above.
  auto verified = g.replay(bad, true);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "vertex 'c': the vertex exists already");
}

TEST(Replay, MissingDefinitionRemovalFails) {
  TraversalGraph g;
  mg::ChangeSet cs;
  // With neither a before nor an after image this is a removal. Checking is off in the replay
  // below, so the error comes from the removal itself.
  cs.mutations.push_back(mg::mutation::SetDefinition{mg::definition::DefinitionKind::PropertyIndex, "ix", std::nullopt,
                                                      std::nullopt});
  auto r = g.replay(cs, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "There is no property_index named 'ix'");
}

// Tests the check on its own, without applying anything: the graph stays the same from case to
// case, so a drop of "a" that matches does not disturb the later cases on "a". An empty result
// means the recorded state agrees.
TEST(Replay, BeforeMismatchTable) {
  TraversalGraph g;
  auto a = *g.add_vertex("a", {"x"}, props({{"k", I(1)}}));
  auto b = *g.add_vertex("b", {"x"}, PropertyMap{});
  (void)*g.add_edge("e", "r", a, b, PropertyMap{});
  const mg::ElementRef va{mg::ElementRefKind::Vertex, "a"};
  struct Case {
    mg::Mutation m;
    std::optional<std::string> want;
  };
  std::vector<Case> cases;
  cases.push_back({mg::mutation::AddVertex{"a", {}, {}}, "the vertex exists already"});
  // Matches although edge e still hangs on the vertex, because labels and properties are what is
  // compared. The next case leaves out k=1 and so differs.
  cases.push_back({mg::mutation::DropVertex{"a", {"x"}, props({{"k", I(1)}})}, std::nullopt});
  cases.push_back({mg::mutation::DropVertex{"a", {"x"}, {}}, "its labels or properties differ from the dropped ones"});
  cases.push_back({mg::mutation::DropEdge{"e", {std::string("r"), "a", "b", {}}}, std::nullopt});
  cases.push_back({mg::mutation::DropEdge{"e", {std::nullopt, "a", "b", {}}},
                   "its label, endpoints or properties differ from the dropped ones"});
  cases.push_back({mg::mutation::SetProperty{va, "k", I(1), I(2)}, std::nullopt});
  // An absent before value claims the key did not exist, but k is 1. For the key "new" in the next
  // case the same claim is true and passes.
  cases.push_back({mg::mutation::SetProperty{va, "k", std::nullopt, I(2)},
                   "property 'k' differs from the recorded before value"});
  cases.push_back({mg::mutation::SetProperty{va, "new", std::nullopt, I(2)}, std::nullopt});
  cases.push_back({mg::mutation::RemoveProperty{va, "new", I(1)}, "property 'new' differs from the recorded before value"});
  cases.push_back({mg::mutation::AddLabel{"a", "x"}, "the vertex has the label 'x' already"});
  cases.push_back({mg::mutation::RemoveLabel{"a", "z"}, "the vertex lacks the label 'z'"});
  cases.push_back({mg::mutation::RemoveLabel{"zz", "z"}, "the vertex is missing"});
  cases.push_back({mg::mutation::SetEdgeLabel{"e", std::nullopt, "q"}, "its label differs from the recorded before label"});
  cases.push_back({mg::mutation::SetEdgeLabel{"f", std::nullopt, "q"}, "the edge is missing"});
  // The graph has no schema meta, so a before image with meta 1 cannot match.
  cases.push_back({mg::mutation::SetSchema{mg::schema::GraphSchema::with_meta(I(1)), {}},
                   "the schema differs from the recorded before image"});
  cases.push_back({mg::mutation::SetDefinition{mg::definition::DefinitionKind::Query, "q",
                                               mg::definition::Definition{mg::definition::DefinitionKind::Query, "q", I(1)},
                                               std::nullopt},
                   "the query 'q' differs from the recorded before image"});
  for (const auto& c : cases) {
    EXPECT_EQ(mg::replay::before_mismatch(g, c.m, true), c.want) << c.m.op();
  }
  // Position 14 is the schema case, which reported a mismatch in the loop. With the last argument
  // false that comparison is skipped and nothing is reported. Cases added before it would shift
  // the positions used here and below.
  EXPECT_EQ(mg::replay::before_mismatch(g, cases[14].m, false), std::nullopt);
  EXPECT_EQ(mg::replay::mutation_subject(cases[5].m), "vertex 'a'");
  EXPECT_EQ(mg::replay::mutation_subject(cases[14].m), "the catalog or schema");
}

TEST(Loading, DuplicatesMissingEndpointsAndIds) {
  TraversalGraph g;
  ASSERT_TRUE(g.load_vertex("a", {"x"}, PropertyMap{}));
  EXPECT_EQ(g.load_vertex("a", {"x"}, PropertyMap{}).error().message(), "Vertex with ID 'a' already exists in the graph");
  // Both endpoints are missing and the out vertex is named first. The next call gives an existing
  // one, so the error moves on to "t".
  EXPECT_EQ(g.load_edge("e", "r", "s", "t", PropertyMap{}).error().message(),
            "Vertex with ID 's' was not found in the graph");
  EXPECT_EQ(g.load_edge("e", "r", "a", "t", PropertyMap{}).error().message(),
            "Vertex with ID 't' was not found in the graph");
  // An edge from a vertex to itself is accepted. The id "e" is still free, as the two failed loads
  // left no edge behind.
  ASSERT_TRUE(g.load_edge("e", "r", "a", "a", PropertyMap{}));
  EXPECT_EQ(g.load_edge("e", "r", "a", "a", PropertyMap{}).error().message(),
            "Edge with ID 'e' already exists in the graph");
  g.finish_load();
  // Loading is not a commit and leaves the sequence at 0.
  EXPECT_EQ(g.undo_log().commit_seq, 0u);

  const auto id = g.graph_id();
  EXPECT_EQ(g.graph_id(), id);
  g.set_graph_id(42);
  EXPECT_EQ(g.graph_id(), mg::Uint128{42});
  g.clear();
  // Clearing also gives up the id that was set, so the emptied graph does not pass for the old
  // one.
  EXPECT_NE(g.graph_id(), mg::Uint128{42});
}

TEST(Loading, ClearKeepsJournalAndPolicy) {
  mg::ExecutionPolicy policy;
  policy.set_default("x", I(1));
  TraversalGraph g = TraversalGraph().with_execution_policy(policy);
  auto trace = std::make_shared<unit_support::Trace>();
  ASSERT_TRUE(g.attach_journal(std::make_unique<unit_support::RecordingJournal>(trace)));
  ASSERT_TRUE(g.add_vertex("a", {"x"}, PropertyMap{}));
  // Moves the position off 0, so that the check after clear shows a real reset.
  g.raise_position(5, 5);
  g.clear();
  EXPECT_EQ(g.vertex_count(), 0u);
  EXPECT_EQ(g.undo_log().commit_seq, 0u);
  EXPECT_TRUE(g.policy().default_for("x"));
  // The commit of this unit must still reach the trace, through the journal attached before the
  // clear.
  const auto pos = g.begin_undo_unit();
  ASSERT_TRUE(g.add_vertex("b", {"x"}, PropertyMap{}));
  ASSERT_TRUE(g.commit_undo_unit(pos));
  EXPECT_EQ(trace->committed.size(), 1u);
}

TEST(ExecutionPolicyTable, CopiesAreIndependent) {
  mg::ExecutionPolicy p;
  EXPECT_FALSE(p.default_for("memory.limit"));
  EXPECT_FALSE(p.is_locked("memory.limit"));
  p.set_default("memory.limit", I(10));
  p.locked.insert("memory.limit");
  TraversalGraph g = TraversalGraph().with_execution_policy(p);
  mg::ExecutionPolicy copy = g.execution_policy();
  // Both changes go to the copy. The graph must keep the limit of 10 and the lock, although the
  // copy says 20 and has no locks.
  copy.set_default("memory.limit", I(20));
  copy.locked.clear();
  EXPECT_EQ(*g.policy().default_for("memory.limit"), I(10));
  EXPECT_TRUE(g.policy().is_locked("memory.limit"));
}

TEST(ExecutionPolicyTable, LockingTheLimitLocksItsHeadroom) {
  mg::ExecutionPolicy p;
  // Unlike the direct insert into the locked set in the test above, lock() adds the headroom name
  // as well. It matches whole names, so "memory" stays unlocked, and it sets no default value.
  p.lock("memory.limit");
  EXPECT_TRUE(p.is_locked("memory.limit"));
  EXPECT_TRUE(p.is_locked("memory.headroom"));
  EXPECT_FALSE(p.is_locked("memory"));
  EXPECT_FALSE(p.default_for("memory.limit"));
}

TEST(ExecutionPolicyTable, UnitBudgetReadsOnlyTheHostPolicy) {
  // The unit budget takes no run options, so nothing a script sets can lift it.
  mg::ExecutionPolicy p;
  p.set_default("memory.limit", I(4096));
  p.lock("memory.limit");
  TraversalGraph g = TraversalGraph().with_execution_policy(p);
  g.begin_undo_unit();
  // The baseline is optional and is read on the next line, so its presence is asserted first.
  ASSERT_TRUE(g.undo_log().baseline);
  EXPECT_EQ(g.undo_log().baseline->limit, 4096u);
  // Position 0 is where the first unit of a new graph begins.
  g.rollback_undo_unit(0, mg::RollbackReason::failed("x"));
  mg::ExecutionPolicy bad;
  // A limit that is not a number gives a unit without a baseline; opening the unit does not fail.
  bad.set_default("memory.limit", ElementProperty::string("lots"));
  TraversalGraph h = TraversalGraph().with_execution_policy(bad);
  h.begin_undo_unit();
  EXPECT_FALSE(h.undo_log().baseline);
  h.rollback_undo_unit(0, mg::RollbackReason::failed("x"));
}
