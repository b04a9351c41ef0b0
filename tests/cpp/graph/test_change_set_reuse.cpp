// A commit derives its change set over the mutation list of the commit before, reusing its room:
// what the hooks see must be exactly what a derivation into a fresh list gives, whatever the
// earlier units left in that room.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "graph/replay.hpp"
#include "test_unit_support.hpp"

namespace mg = marrowvine::graph;
using mg::TraversalGraph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using unit_support::I;
using unit_support::props;
using unit_support::S;

namespace {

// Puts the list in a ChangeSet whose other fields keep their defaults, so two results can differ
// only through the mutations, not through a recorded commit_seq or time. An empty list gives the
// text that run_reuse_order takes as "nothing changed".
std::string reuse_mutations_json(const std::vector<mg::Mutation>& mutations) {
  mg::ChangeSet cs;
  cs.mutations = mutations;
  std::string out;
  EXPECT_TRUE(cs.serialize(out));
  return out;
}

// Refuses while `refuse` is set; keeps every change set it accepted.
class ReuseGate : public mg::CommitHook {
 public:
  // The graph takes ownership of the gate, so the test reaches it only through these two shared
  // pointers: it flips the flag and reads the list from outside.
  ReuseGate(std::shared_ptr<bool> refuse, std::shared_ptr<std::vector<mg::ChangeSet>> seen)
      : refuse_(std::move(refuse)), seen_(std::move(seen)) {}
  std::string name() const override { return "gate"; }
  // A returned error refuses the commit, nullptr lets it pass. A refused change set is not
  // recorded, so the growth of `seen_` counts accepted commits.
  marrowvine::error::BoxedDynError before_commit(const mg::ChangeSet& cs) override {
    if (*refuse_) return std::make_unique<unit_support::Refusal>("closed");
    // Copied because the room behind `cs.mutations` serves the next commit again, and a kept
    // reference would then show another unit. The initializer is positional and must follow the
    // order of ChangeSet's members.
    seen_->push_back(mg::ChangeSet{cs.commit_seq, cs.committed_at, cs.node_sequence, cs.edge_sequence, cs.metadata,
                                   cs.mutations});
    return nullptr;
  }

 private:
  std::shared_ptr<bool> refuse_;
  std::shared_ptr<std::vector<mg::ChangeSet>> seen_;
};

// One kind of unit to commit. The runner opens the undo unit before `unit` and commits it
// afterwards. An ASSERT that fails inside returns from the lambda alone; the runner still goes on
// to the commit.
struct ReuseCase {
  const char* name;
  // `t` makes the ids of this run of the case fresh.
  std::function<void(TraversalGraph&, const std::string& t)> unit;
};

// Dereferences the lookup unchecked, so the id must exist. The cases use it for base-a, which
// run_reuse_order adds before the first step and no case drops.
mg::VertexHandle reuse_vertex(TraversalGraph& g, const std::string& id) { return *g.find_vertex(id); }

// The position of a case is its index in the orders built by the tests.
// RefusedCommitsLeaveLaterChangeSetsIntact uses index 0 to fill the room, so the first entry
// should stay one that adds many elements.
std::vector<ReuseCase> reuse_cases() {
  return {
      {"twenty vertices",
       [](TraversalGraph& g, const std::string& t) {
         for (int k = 0; k < 20; ++k)
           ASSERT_TRUE(g.add_vertex(std::nullopt, {"node"}, props({{"i", I(k)}, {"name", S("n" + t)}})));
       }},
      {"one vertex with more labels, long and nested values",
       [](TraversalGraph& g, const std::string& t) {
         PropertyMap inner = props({{"deep", I(1)}});
         ASSERT_TRUE(g.add_vertex("big" + t, {"a", "b", "c", "a-label-longer-than-an-inline-text"},
                                  props({{"s", S(std::string(100, 'x'))},
                                         {"m", ElementProperty::property_map(inner)},
                                         {"f", ElementProperty::floating(0.5)},
                                         {"b", ElementProperty::boolean(true)}})));
       }},
      {"vertex without labels or properties, long id",
       [](TraversalGraph& g, const std::string& t) {
         ASSERT_TRUE(g.add_vertex("an-id-much-longer-than-thirty-two-bytes-" + t, {}, PropertyMap{}));
       }},
      {"edges with and without labels and properties",
       [](TraversalGraph& g, const std::string& t) {
         auto a = *g.add_vertex("ea" + t, {"p"}, PropertyMap{});
         auto b = *g.add_vertex("eb" + t, {"p"}, props({{"k", I(1)}}));
         ASSERT_TRUE(g.add_edge("e1" + t, std::string("knows"), a, b, props({{"w", I(2)}})));
         // This edge has neither label nor properties, so either of them left over in a reused
         // slot would show here.
         ASSERT_TRUE(g.add_edge("e2" + t, std::nullopt, b, a, PropertyMap{}));
         ASSERT_TRUE(g.add_edge(std::nullopt, std::string("self"), a, a, props({{"s", S("v")}})));
       }},
      {"rollback inside the unit",
       [](TraversalGraph& g, const std::string& t) {
         auto v = *g.add_vertex("rb" + t, {"x"}, props({{"k", I(1)}}));
         const auto inner = g.begin_undo_unit();
         ASSERT_TRUE(g.add_vertex("gone" + t, {"y"}, props({{"k", I(2)}})));
         ASSERT_TRUE(g.set_vertex_property(v, "k", I(3)));
         ASSERT_TRUE(g.add_vertex_label(v, "z"));
         // Takes back all three inner changes: the `gone` vertex disappears, k returns from 3 to 1
         // and the label z goes. The outer unit then has changes from before and after the rolled
         // back part.
         g.rollback_undo_unit(inner, mg::RollbackReason::failed("inner"));
         ASSERT_TRUE(g.set_vertex_property(v, "j", I(4)));
       }},
      {"nested units committed inside",
       [](TraversalGraph& g, const std::string& t) {
         auto v = *g.add_vertex("ns" + t, {"x"}, PropertyMap{});
         for (int k = 0; k < 3; ++k) {
           const auto inner = g.begin_undo_unit();
           ASSERT_TRUE(g.add_vertex("ns" + t + "-" + std::to_string(k), {"y"}, props({{"k", I(k)}})));
           ASSERT_TRUE(g.set_vertex_property(v, "n", I(k)));
           // Committed while the outer unit is still open. None of these commits may reach the
           // hook by itself: the runner expects one change set for the whole unit, after n has
           // gone through 0, 1 and 2.
           ASSERT_TRUE(g.commit_undo_unit(inner));
         }
       }},
      {"property updates then drops",
       [](TraversalGraph& g, const std::string& t) {
         auto a = *g.add_vertex("pa" + t, {"x"}, props({{"k", I(1)}, {"l", S("keep")}}));
         auto b = *g.add_vertex("pb" + t, {"x"}, PropertyMap{});
         auto e = *g.add_edge("pe" + t, std::string("r"), a, b, PropertyMap{});
         // k goes from 1 to 2 to a text of 40 characters and is then dropped, while l stays. On
         // the edge, w goes from 1 to 5 and is dropped as well.
         ASSERT_TRUE(g.set_vertex_property(a, "k", I(2)));
         ASSERT_TRUE(g.set_vertex_property(a, "k", S(std::string(40, 'k'))));
         ASSERT_TRUE(g.drop_vertex_property(a, "k"));
         ASSERT_TRUE(g.set_edge_property(e, "w", I(1)));
         ASSERT_TRUE(g.set_edge_property(e, "w", I(5)));
         ASSERT_TRUE(g.drop_edge_property(e, "w"));
       }},
      {"property writes on elements committed before",
       [](TraversalGraph& g, const std::string&) {
         auto a = reuse_vertex(g, "base-a");
         // base-a and base-e outlive the step, so these writes meet values of earlier runs. w is 7
         // each time, an equal write once a run has been committed.
         ASSERT_TRUE(g.set_vertex_property(a, "count", I(static_cast<std::int64_t>(g.undo_log().commit_seq))));
         ASSERT_TRUE(g.set_vertex_property(a, "tmp", S("t")));
         ASSERT_TRUE(g.drop_vertex_property(a, "tmp"));
         ASSERT_TRUE(g.set_edge_property(*g.find_edge("base-e"), "w", I(7)));
       }},
      {"label changes",
       [](TraversalGraph& g, const std::string& t) {
         auto v = *g.add_vertex("lc" + t, {"a", "b"}, PropertyMap{});
         // The labels of v go from a, b to b, d, with c added and removed on the way. The tag on
         // base-a also comes and goes within the unit, while base-e keeps its new label.
         ASSERT_TRUE(g.add_vertex_label(v, "c"));
         ASSERT_TRUE(g.remove_vertex_label(v, "a"));
         ASSERT_TRUE(g.add_vertex_label(v, "d"));
         ASSERT_TRUE(g.remove_vertex_label(v, "c"));
         auto base = reuse_vertex(g, "base-a");
         ASSERT_TRUE(g.add_vertex_label(base, "tag" + t));
         ASSERT_TRUE(g.remove_vertex_label(base, "tag" + t));
         ASSERT_TRUE(g.set_edge_label(*g.find_edge("base-e"), "rel" + t));
       }},
      {"vertex dropped with its edges, edge dropped",
       [](TraversalGraph& g, const std::string& t) {
         auto a = *g.add_vertex("da" + t, {"x"}, props({{"k", I(1)}}));
         auto b = *g.add_vertex("db" + t, {"x"}, PropertyMap{});
         ASSERT_TRUE(g.add_edge("de1" + t, std::string("r"), a, b, props({{"w", I(1)}})));
         auto e2 = *g.add_edge("de2" + t, std::nullopt, b, a, PropertyMap{});
         auto e3 = *g.add_edge("de3" + t, std::string("s"), a, a, PropertyMap{});
         ASSERT_TRUE(g.drop_edge(e3));
         (void)e2;
         // Takes de1 and de2 with it, since both touch b. With e3 dropped by itself before, only a
         // is left of this unit's elements.
         ASSERT_TRUE(g.drop_vertex(b));
       }},
      {"elements dropped and added again under their ids",
       [](TraversalGraph& g, const std::string& t) {
         auto v = *g.add_vertex("again" + t, {"one"}, props({{"k", I(1)}}));
         auto w = *g.add_vertex("again-w" + t, {"one"}, PropertyMap{});
         ASSERT_TRUE(g.add_edge("again-e" + t, std::string("r"), v, w, PropertyMap{}));
         // Drops again-e along with v, which frees both ids for the additions below. Later writes
         // go through v2, the handle of the new vertex.
         ASSERT_TRUE(g.drop_vertex(v));
         auto v2 = *g.add_vertex("again" + t, {"two"}, props({{"k", I(2)}}));
         auto e = *g.add_edge("again-e" + t, std::nullopt, w, v2, PropertyMap{});
         ASSERT_TRUE(g.set_edge_property(e, "p", I(3)));
         ASSERT_TRUE(g.set_vertex_property(v2, "k", I(4)));
       }},
      {"schema and definitions",
       [](TraversalGraph& g, const std::string& t) {
         ASSERT_TRUE(g.add_vertex("sd" + t, {"x"}, PropertyMap{}));
         ASSERT_TRUE(g.set_schema(mg::schema::GraphSchema::with_meta(S("meta" + t))));
         ASSERT_TRUE(g.set_definition(unit_support::sq_payload("q" + t)));
         ASSERT_TRUE(g.remove_definition(mg::definition::DefinitionKind::Query, "q" + t));
       }},
      {"changes that cancel out",
       [](TraversalGraph& g, const std::string&) {
         auto base = reuse_vertex(g, "base-a");
         // Replaces the label x by x, which leaves the graph as it was. The step then ends in the
         // runner's branch for units without changes, where the hook must not be called.
         ASSERT_TRUE(g.replace_vertex_labels(base, {"x"}, {"x"}));
       }},
  };
}

// Runs the cases in `order` on one graph, each committed (or refused when `refused` holds its
// step), and checks each change set the hook saw against a fresh derivation of the same unit,
// then that replaying what the hook saw rebuilds the graph.
void run_reuse_order(const std::vector<std::size_t>& order, const std::vector<std::size_t>& refused = {}) {
  const auto cases = reuse_cases();
  // g runs the units and twin only replays the recorded change sets. The setup below is done on
  // both by hand, because it comes before the hook is registered and so no change set carries it.
  TraversalGraph g, twin;
  {
    auto a = *g.add_vertex("base-a", {"x"}, PropertyMap{});
    auto b = *g.add_vertex("base-b", {"x"}, PropertyMap{});
    ASSERT_TRUE(g.add_edge("base-e", std::string("r"), a, b, PropertyMap{}));
    a = *twin.add_vertex("base-a", {"x"}, PropertyMap{});
    b = *twin.add_vertex("base-b", {"x"}, PropertyMap{});
    ASSERT_TRUE(twin.add_edge("base-e", std::string("r"), a, b, PropertyMap{}));
  }
  auto refuse = std::make_shared<bool>(false);
  auto seen = std::make_shared<std::vector<mg::ChangeSet>>();
  g.register_commit_hook(std::make_unique<ReuseGate>(refuse, seen));
  for (std::size_t step = 0; step < order.size(); ++step) {
    const ReuseCase& c = cases.at(order[step]);
    SCOPED_TRACE(testing::Message() << "step " << step << ": " << c.name);
    const std::string before = unit_support::image(g);
    const std::size_t seen_before = seen->size();
    const auto pos = g.begin_undo_unit();
    // The step number keeps ids apart when a case runs again: in the `twice` order the edge case
    // has steps 6 and 7 and adds ea6 and then ea7.
    c.unit(g, std::to_string(step));
    // Derived while the unit is still open at `pos`, before the commit closes it. This is the
    // reference for what the hook gets.
    const std::string fresh = reuse_mutations_json(g.derive_mutations_since(pos));
    const bool changed = fresh != reuse_mutations_json({});
    const bool refusing = std::find(refused.begin(), refused.end(), step) != refused.end();
    *refuse = refusing;
    const auto committed = g.commit_undo_unit(pos);
    *refuse = false;
    // A unit without changes does not reach the hook, so the raised flag cannot refuse it and the
    // step goes on to the checks below. After a real refusal the commit itself must have undone
    // the unit; twin is left alone because g is back where it was.
    if (refusing && changed) {
      EXPECT_FALSE(committed);
      EXPECT_EQ(unit_support::image(g), before);
      EXPECT_EQ(seen->size(), seen_before);
      continue;
    }
    ASSERT_TRUE(committed);
    if (!changed) {
      EXPECT_EQ(seen->size(), seen_before) << "a unit that changed nothing reached the hook";
      continue;
    }
    // An ASSERT, since seen->back() below needs an element. Exactly one more also shows that
    // nested units gave no change sets of their own.
    ASSERT_EQ(seen->size(), seen_before + 1);
    EXPECT_EQ(reuse_mutations_json(seen->back().mutations), fresh);
    ASSERT_TRUE(twin.replay(seen->back(), true));
  }
  // A derivation that is wrong in the same way in both lists passes the text comparison;
  // rebuilding the graph from the change sets can still expose it.
  EXPECT_EQ(unit_support::image(twin), unit_support::image(g));
}

std::vector<std::size_t> reuse_iota() {
  // Counts the cases by building them, so a new case joins each order by itself. With the 13 cases
  // above the result is 0 to 12.
  std::vector<std::size_t> v(reuse_cases().size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

}  // namespace

// Every case runs over the room every other case left: in order, backwards, each twice in a row,
// and shuffled.
TEST(ChangeSetReuse, HooksSeeWhatAFreshDerivationGives) {
  const std::vector<std::size_t> forward = reuse_iota();
  const std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  std::vector<std::size_t> twice;
  for (std::size_t i : forward) twice.insert(twice.end(), {i, i});
  std::vector<std::size_t> shuffled;
  // The fixed seed repeats the same orders on every run with the same standard library. Four
  // rounds, each a full permutation, give 52 steps.
  std::mt19937 rng(60);
  for (int round = 0; round < 4; ++round) {
    auto o = forward;
    std::shuffle(o.begin(), o.end(), rng);
    shuffled.insert(shuffled.end(), o.begin(), o.end());
  }
  for (const auto& order : {forward, backward, twice, shuffled}) {
    SCOPED_TRACE(testing::Message() << "order of " << order.size() << " steps");
    run_reuse_order(order);
  }
}

// A refused commit gives its list back too: the next commits still see exactly their units.
TEST(ChangeSetReuse, RefusedCommitsLeaveLaterChangeSetsIntact) {
  const auto forward = reuse_iota();
  std::vector<std::size_t> order;
  // Groups of three steps: the twenty vertices fill the room, case i is refused, then case i is
  // accepted. The refused steps are therefore 1, 4, 7 and so on.
  for (std::size_t i : forward) order.insert(order.end(), {0, i, i});
  std::vector<std::size_t> refused;
  for (std::size_t step = 1; step < order.size(); step += 3) refused.push_back(step);
  run_reuse_order(order, refused);
}

// Units of different sizes one after another: more mutations than the room holds, fewer, the same.
TEST(ChangeSetReuse, UnitsGrowingAndShrinking) {
  TraversalGraph g;
  auto seen = std::make_shared<std::vector<mg::ChangeSet>>();
  g.register_commit_hook(std::make_unique<ReuseGate>(std::make_shared<bool>(false), seen));
  int next = 0;
  int unit = 0;
  // The sequence has growth (1 to 5), shrinking (5 to 2), equal sizes (2 to 2) and an empty unit
  // between 9 and 3.
  for (int size : {1, 5, 2, 2, 9, 0, 3, 3, 1, 12, 4, 4, 6, 6}) {
    // Edges of every other unit have properties, so a slot of an edge with a map gets one without.
    const PropertyMap edge_props = unit++ % 2 == 0 ? props({{"w", I(size)}}) : PropertyMap{};
    const auto pos = g.begin_undo_unit();
    std::vector<std::string> ids;
    for (int k = 0; k < size; ++k) {
      ids.push_back("g" + std::to_string(next++));
      ASSERT_TRUE(g.add_vertex(ids.back(), {"l" + std::to_string(k % 3)}, props({{"k", I(k)}})));
      // An edge every third vertex, so that the kinds in the room shift between units.
      if (k % 3 == 2) {
        // Joins the last two vertices of each group of three. A unit of 5 gets one edge, at k = 2;
        // a unit of 9 gets three, at 2, 5 and 8; units of 1 or 2 get none.
        ASSERT_TRUE(g.add_edge(std::nullopt, std::string("r"), *g.find_vertex(ids[k - 1]), *g.find_vertex(ids[k]),
                               edge_props));
      }
    }
    const std::string fresh = reuse_mutations_json(g.derive_mutations_since(pos));
    const std::size_t before = seen->size();
    ASSERT_TRUE(g.commit_undo_unit(pos));
    if (size == 0) {
      EXPECT_EQ(seen->size(), before);
      continue;
    }
    ASSERT_EQ(seen->size(), before + 1);
    EXPECT_EQ(reuse_mutations_json(seen->back().mutations), fresh) << "unit of " << size;
  }
}

// A kept list holds only small added elements; everything else gives its contents back.
TEST(ChangeSetReuse, KeptRoomHoldsNoLargeOrSharedValue) {
  struct Case {
    const char* name;
    mg::Mutation mutation;
    bool kept;
  };
  const std::string long_text(100, 'x');
  // Two labels stay and five do not. A text of 100 characters empties its entry wherever it sits:
  // as property, id, label or edge endpoint. The property write and the drop are emptied although
  // they are small.
  std::vector<Case> cases = {
      {"small vertex", mg::mutation::AddVertex{"v1", {"a", "b"}, props({{"k", I(1)}, {"s", S("short")}})}, true},
      {"small edge", mg::mutation::AddEdge{"e1", std::string("r"), "a", "b", props({{"w", I(1)}})}, true},
      {"edge without label", mg::mutation::AddEdge{"e2", std::nullopt, "a", "b", PropertyMap{}}, true},
      {"shared long string", mg::mutation::AddVertex{"v2", {"a"}, props({{"s", S(long_text)}})}, false},
      {"nested map",
       mg::mutation::AddVertex{"v3", {"a"}, props({{"m", ElementProperty::property_map(props({{"x", I(1)}}))}})},
       false},
      {"long id", mg::mutation::AddVertex{long_text, {"a"}, PropertyMap{}}, false},
      {"long label", mg::mutation::AddVertex{"v4", {long_text}, PropertyMap{}}, false},
      {"many labels", mg::mutation::AddVertex{"v5", {"a", "b", "c", "d", "e"}, PropertyMap{}}, false},
      {"long edge endpoint", mg::mutation::AddEdge{"e3", std::nullopt, long_text, "b", PropertyMap{}}, false},
      {"property write",
       mg::mutation::SetProperty{{mg::ElementRefKind::Vertex, "v"}, "k", std::nullopt, I(1)}, false},
      {"drop", mg::mutation::DropVertex{"v", {"a"}, PropertyMap{}}, false},
  };
  std::vector<mg::Mutation> list;
  for (const auto& c : cases) list.push_back(c.mutation);
  // Entries are emptied in place and none is erased, so the list keeps its length and index i
  // still belongs to case i.
  mg::keep_room_for_reuse(list);
  ASSERT_EQ(list.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].kept) {
      EXPECT_EQ(reuse_mutations_json({list[i]}), reuse_mutations_json({cases[i].mutation}));
    } else {
      // An emptied entry equals a default AddLabel. The full text is compared as well as the op,
      // so leftover fields would show.
      EXPECT_EQ(list[i].op(), "add_label");
      EXPECT_EQ(reuse_mutations_json({list[i]}), reuse_mutations_json({mg::mutation::AddLabel{}}));
    }
  }
}
