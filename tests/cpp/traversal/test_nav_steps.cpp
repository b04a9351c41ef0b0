/*
 * Builds small graphs by hand and checks what navigation and label filter steps give on them:
 * which vertices or edges, in what order, and with which error text. A fixture owns a graph, a run
 * and a context; its helpers push one traverser through a step with process() or ask
 * count_traverser() for a number, so that walking and counting can be held against each other.
 * Later tests reuse one const step on graphs that number the same label texts differently, first
 * in turn and then from several threads. Whole traversals go through GraphTraversalSource instead.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;
using namespace marrowvine::traversal::step::navigation;
using graph::EdgeHandle;
using graph::VertexHandle;

namespace {

class CountingStep final : public GraphStepCount {
 public:
    void fmt(std::string& out) const override { out += "count()"; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<CountingStep>(); }
};

// Members are constructed in the order they are declared, and run is built from g and ctx from
// run, so g has to come first. GoogleTest makes a new fixture for each test, which is why edge ids
// start again at e1.
class NavTest : public ::testing::Test {
 protected:
    graph::TraversalGraph g;
    TraversalGraphRun run{g};
    TraverserContext ctx{run};
    int edges = 0;

    VertexHandle vertex(std::string id) { return *g.add_vertex(id, {"thing"}, {}); }
    // Ids follow the order of the calls, and the expected lists rely on that. std::nullopt makes
    // an edge without a label, while leaving the argument out gives knows.
    EdgeHandle edge(VertexHandle from, VertexHandle to, std::optional<std::string> label = "knows") {
        return *g.add_edge("e" + std::to_string(++edges), std::move(label), from, to, {});
    }
    // Looks handles up in g, so it fits only results that came from g; for a second graph the
    // tests compare counts. A value that is neither vertex nor edge gives a question mark.
    std::string id_of(const Traverser& t) {
        if (const auto* v = t.value.as<value::tv::Vertex>()) return std::string(*g.vertex_id(v->handle));
        if (const auto* e = t.value.as<value::tv::Edge>()) return std::string(*g.edge_id(e->handle));
        return "?";
    }
    // Runs a step on one traverser; the ids it yields, or the error text.
    std::vector<std::string> walk(const GraphStepFlatMap& step, TraverserValue start, std::uint64_t bulk = 1) {
        std::vector<Traverser> out;
        auto s = step.process(ctx, Traverser(std::move(start), PathRef::none(), bulk, SackRef::none()), out);
        // An error becomes a one-element list, so callers compare success and failure in the same
        // way.
        if (!s) return {"error: " + s.error()->message()};
        std::vector<std::string> ids;
        for (const auto& t : out) {
            // Bulk is carried over, not shared out: one traverser of bulk 4 crossing two edges
            // becomes two of bulk 4, not two of 2.
            EXPECT_EQ(t.bulk, bulk);
            ids.push_back(id_of(t));
        }
        return ids;
    }
    // An error records a failure before 0 is returned, so a test that expects 0 cannot pass by
    // mistake.
    std::uint64_t count(const NavigationStep& step, TraverserValue start, std::uint64_t bulk = 1) {
        auto n = step.count_traverser(ctx, Traverser(std::move(start), PathRef::none(), bulk, SackRef::none()));
        EXPECT_TRUE(n.has_value());
        return n ? *n : 0;
    }
};

using Ids = std::vector<std::string>;

}  // namespace

// The newest edge comes first: e1, e2 and e3 lead to a, b and c, so out() gives c, b, a. both()
// lists outgoing neighbours before incoming ones, while both_e() does the reverse, so the two
// results do not line up item by item.
TEST_F(NavTest, WalksNewestFirstAndKeepsOrderAcrossRemovalAndUndo) {
    auto v = vertex("v"), a = vertex("a"), b = vertex("b"), c = vertex("c"), w = vertex("w");
    edge(v, a);
    auto e2 = edge(v, b);
    edge(v, c);
    edge(w, v);
    const auto V = TraverserValue::vertex(v);
    EXPECT_EQ(walk(StepOut(), V), (Ids{"c", "b", "a"}));
    EXPECT_EQ(walk(StepIn(), V), (Ids{"w"}));
    EXPECT_EQ(walk(StepBoth(), V), (Ids{"c", "b", "a", "w"}));
    EXPECT_EQ(walk(StepBothE(), V), (Ids{"e4", "e3", "e2", "e1"}));  // incoming first
    // The unit is opened before the drop so that the rollback covers it. Undo brings e2 back at
    // the front and not in its old place: the order was c, b, a, then c, a, and ends as b, c, a.
    const auto unit = g.begin_undo_unit();
    ASSERT_TRUE(g.drop_edge(e2).has_value());
    EXPECT_EQ(walk(StepOut(), V), (Ids{"c", "a"}));
    g.rollback_undo_unit(unit, graph::RollbackReason::failed("test"));
    EXPECT_EQ(walk(StepOut(), V), (Ids{"b", "c", "a"}));
}

// Walking and counting must agree on one vertex with four edges. The self-loop is both outgoing
// and incoming, so both() yields v twice, first among the outgoing neighbours and again at the
// end.
TEST_F(NavTest, LabelListsAndCountsAgree) {
    auto v = vertex("v"), a = vertex("a"), b = vertex("b"), c = vertex("c");
    edge(v, a, "knows");
    edge(v, b, std::nullopt);
    edge(v, c, "created");
    edge(v, v, "knows");  // self-loop
    struct Case {
        std::optional<LabelList> labels;
        Ids out, both;
    };
    // No list means no label test, so the unlabelled edge to b is followed too, whereas an empty
    // list matches nothing. Naming knows twice does not double the results, case matters, and the
    // order of the list has no effect: created before knows still gives v, c, a.
    const std::vector<Case> cases = {
        {std::nullopt, {"v", "c", "b", "a"}, {"v", "c", "b", "a", "v"}},
        {LabelList{"knows"}, {"v", "a"}, {"v", "a", "v"}},
        {LabelList{"knows", "knows"}, {"v", "a"}, {"v", "a", "v"}},
        {LabelList{"Knows"}, {}, {}},
        {LabelList{"created", "knows"}, {"v", "c", "a"}, {"v", "c", "a", "v"}},
        {LabelList{}, {}, {}},
    };
    const auto V = TraverserValue::vertex(v);
    for (const auto& k : cases) {
        StepOut out(k.labels);
        StepBoth both(k.labels);
        EXPECT_EQ(walk(out, V), k.out);
        EXPECT_EQ(walk(both, V), k.both);
        // Each matching edge adds the whole bulk. Without a label list out() has 4 results, so a
        // bulk of 5 must count 20; both() has 5, so a bulk of 3 must count 15.
        EXPECT_EQ(count(out, V, 5), 5 * k.out.size());
        EXPECT_EQ(count(both, V, 3), 3 * k.both.size());
        EXPECT_EQ(count(StepOutE(k.labels), V), k.out.size());
    }
}

TEST_F(NavTest, StartValuesAndRefusals) {
    auto v = vertex("v"), a = vertex("a");
    auto e = edge(v, a);
    const auto cast = [](std::string_view got) {
        return Ids{fmt::format(
            "error: Cast exception: expected type [vertex or vertexProperty or computed (linked to vertex)], got type "
            "'{}'",
            got)};
    };
    // A computed value can start a walk only when it carries a vertex, here v. The same integer
    // without one is refused below.
    value::tv::Computed linked{value::ElementProperty::integer(1), v};
    EXPECT_EQ(walk(StepOut(), TraverserValue(linked)), (Ids{"a"}));
    EXPECT_EQ(walk(StepOut(), TraverserValue::vertex_property(value::SmallString("name"), v, false)), (Ids{"a"}));
    EXPECT_EQ(walk(StepOut(), TraverserValue::computed(value::ElementProperty::integer(1))), cast("computed"));
    EXPECT_EQ(walk(StepOutE(), TraverserValue::edge(e)), cast("edge"));
    EXPECT_EQ(walk(StepBoth(), TraverserValue::record(nullptr, {})), cast("object"));
    EXPECT_EQ(walk(StepIn(), TraverserValue::array({})), cast("array"));
    // A removed vertex, or a slot reused since, yields nothing and no error.
    ASSERT_TRUE(g.drop_vertex(v).has_value());
    EXPECT_EQ(walk(StepOut(), TraverserValue::vertex(v)), Ids{});
    EXPECT_EQ(count(StepBoth(), TraverserValue::vertex(v)), 0u);
}

// Bulk times matching edges has to fit in 64 unsigned bits. Two edges at a bulk of 2^63 make 2^64,
// which is refused with an error naming the step; two at 2^62 make 2^63, which is returned
// exactly.
TEST_F(NavTest, CountOverflowNamesTheStep) {
    auto v = vertex("v"), a = vertex("a");
    edge(v, a);
    edge(v, a);
    const Traverser big(TraverserValue::vertex(v), PathRef::none(), std::uint64_t{1} << 63, SackRef::none());
    auto n = StepOut().count_traverser(ctx, big);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error()->message(),
              "The number of traversers at step 'out' is too large to count (more than 2^63 - 1)");
    const Traverser fits(TraverserValue::vertex(v), PathRef::none(), std::uint64_t{1} << 62, SackRef::none());
    EXPECT_EQ(*StepOutE().count_traverser(ctx, fits), std::uint64_t{1} << 63);
}

TEST_F(NavTest, RenderingSetsApartAnEmptyListFromNone) {
    EXPECT_EQ(StepOut().get_name(), "out()");
    EXPECT_EQ(StepIn(LabelList{"knows"}).get_name(), "in(\"knows\")");
    EXPECT_EQ(StepBothE(LabelList{"knows", "created"}).get_name(), "both_e(\"knows\", \"created\")");
    EXPECT_EQ(StepOut(LabelList{"a\"b\n"}).get_name(), "out(\"a\\\"b\\n\")");
    // One label more than the text has room for: it prints up to l15, then an ellipsis and the
    // total.
    LabelList many;
    for (int i = 0; i < 17; ++i) many.push_back(fmt::format("l{}", i));
    const std::string text = StepOut(many).get_name();
    EXPECT_NE(text.find("\"l15\", …"), std::string::npos) << text;
    EXPECT_NE(text.find("(17 items))"), std::string::npos) << text;
    StepOutE narrowed(LabelList{"knows"});
    // Narrowing to nothing must leave a list that is set and empty. If it turned into no list, the
    // step would follow every edge instead of none, and a clone has to keep that difference.
    narrowed.set_labels(LabelList{});
    EXPECT_EQ(narrowed.get_name(), "out_e([])");
    ASSERT_NE(narrowed.labels(), nullptr);
    EXPECT_TRUE((*narrowed.labels())->empty());
    const auto copy = narrowed.clone_box();
    EXPECT_EQ(copy->text(), "out_e([])");
    EXPECT_TRUE(StepOut().navigates_adjacency());
    EXPECT_FALSE(StepOut().is_batch());
}

TEST_F(NavTest, EdgeEndsAndOtherV) {
    auto a = vertex("a"), b = vertex("b"), c = vertex("c");
    auto ab = edge(a, b);
    auto loop = edge(a, a);
    const auto E = TraverserValue::edge(ab);
    EXPECT_EQ(walk(StepOutV(), E, 4), (Ids{"a"}));
    EXPECT_EQ(walk(StepInV(), TraverserValue::edge_property(value::SmallString("w"), ab, false)), (Ids{"b"}));
    EXPECT_EQ(walk(StepBothV(), E), (Ids{"a", "b"}));
    EXPECT_EQ(walk(StepBothV(), TraverserValue::edge(loop)), (Ids{"a", "a"}));
    EXPECT_EQ(walk(StepInV(), TraverserValue::vertex(a)),
              (Ids{"error: Cast exception: expected type [edge or edgeProperty], got type 'vertex'"}));
    EXPECT_EQ(walk(StepOutV(), TraverserValue::object(value::StreamMap())),
              (Ids{"error: Cast exception: expected type [edge or edgeProperty], got type 'object'"}));

    // other_v() reads the nearest vertex on the path.
    const auto path_of = [&](std::vector<TraverserValue> values) {
        PathRef ref = PathRef::none();
        for (auto& v : values) ref = *ctx.paths.push(ref, std::move(v), nullptr);
        return ref;
    };
    const auto other = [&](PathRef path, EdgeHandle e) {
        std::vector<Traverser> out;
        auto s = StepOtherV().process(ctx, Traverser(TraverserValue::edge(e), path, 1, SackRef::none()), out);
        if (!s) return Ids{"error: " + s.error()->message()};
        Ids ids;
        for (const auto& t : out) ids.push_back(id_of(t));
        return ids;
    };
    // Coming from a along ab leaves b, and from b leaves a. On the loop the other end is a itself,
    // given once and not twice as by both_v().
    EXPECT_EQ(other(path_of({TraverserValue::vertex(a), TraverserValue::edge(ab)}), ab), (Ids{"b"}));
    EXPECT_EQ(other(path_of({TraverserValue::vertex(b), TraverserValue::edge(ab)}), ab), (Ids{"a"}));
    EXPECT_EQ(other(path_of({TraverserValue::vertex(a), TraverserValue::edge(loop)}), loop), (Ids{"a"}));
    const std::string no_origin = fmt::format(
        "error: other_v() found no vertex earlier in the traversal to compare against edge e[{}#{}]", ab.index,
        ab.generation);
    EXPECT_EQ(other(PathRef::none(), ab), Ids{no_origin});
    EXPECT_EQ(other(path_of({TraverserValue::edge(ab)}), ab), Ids{no_origin});
    // A vertex that is neither end is an error, not a guess at the source.
    const Ids neither = other(path_of({TraverserValue::vertex(c), TraverserValue::edge(ab)}), ab);
    ASSERT_EQ(neither.size(), 1u);
    EXPECT_NE(neither[0].find("is neither end of that edge"), std::string::npos) << neither[0];

    // Counting: traversers before any merge, bulks after.
    const Traverser bulky(TraverserValue::edge(loop), PathRef::none(), 5, SackRef::none());
    // The loop has two ends, so the count is 2 whatever the bulk. Once ctx.bulked is set, each end
    // stands for 5 traversers, which makes 10, and out_v() with its single end makes 5.
    EXPECT_EQ(*StepBothV().count_traverser(ctx, bulky), 2u);
    ctx.bulked = true;
    EXPECT_EQ(*StepBothV().count_traverser(ctx, bulky), 10u);
    EXPECT_EQ(*StepOutV().count_traverser(ctx, bulky), 5u);
    // Two ends at 2^63 make 2^64 and overflow. A walk step's error names the step itself, but here
    // the message speaks of count.
    const Traverser huge(TraverserValue::edge(loop), PathRef::none(), std::uint64_t{1} << 63, SackRef::none());
    auto n = StepBothV().count_traverser(ctx, huge);
    ASSERT_FALSE(n.has_value());
    EXPECT_NE(n.error()->message().find("step 'count'"), std::string::npos);
    // A removed edge yields nothing; other_v() still needs its origin first.
    ASSERT_TRUE(g.drop_edge(ab).has_value());
    EXPECT_EQ(walk(StepBothV(), E), Ids{});
    EXPECT_EQ(*StepInV().count_traverser(ctx, Traverser(E, PathRef::none(), 1, SackRef::none())), 0u);
    EXPECT_EQ(other(PathRef::none(), ab), Ids{no_origin});
    EXPECT_EQ(StepOtherV().get_name(), "other_v()");
    // An edge-end step takes no labels: set_labels() has no effect and labels() stays null, where
    // a walk step points to its list.
    StepOutV labelled;
    labelled.set_labels(LabelList{"x"});
    EXPECT_EQ(labelled.labels(), nullptr);
    EXPECT_TRUE(StepOtherV().path_requirement().is_full());
}

TEST_F(NavTest, RunsInsideATraversal) {
    auto a = vertex("a"), b = vertex("b"), c = vertex("c");
    edge(a, b);
    edge(b, c);
    edge(a, c);
    GraphTraversalSource s(run);
    s.steps.push_back(GraphStep::make<StepV>("v", LabelList{"a"}));
    s.steps.push_back(GraphStep::make<StepOut>("out"));
    s.steps.push_back(GraphStep::make<StepOut>("out"));
    auto out = s.run();
    ASSERT_TRUE(out.result.has_value());
    ASSERT_EQ(out.result->size(), 1u);
    EXPECT_EQ(id_of((*out.result)[0]), "c");

    // other_v() finds its origin a on the path, so the run has to keep one. Edge e3 comes before
    // e1, hence c before b.
    GraphTraversalSource o(run);
    o.steps.push_back(GraphStep::make<StepV>("v", LabelList{"a"}));
    o.steps.push_back(GraphStep::make<StepOutE>("out_e"));
    o.steps.push_back(GraphStep::make<StepOtherV>("other_v"));
    auto others = o.run();
    ASSERT_TRUE(others.result.has_value());
    Ids ids;
    for (const auto& t : *others.result) ids.push_back(id_of(t));
    EXPECT_EQ(ids, (Ids{"c", "b"}));
}

// A walk step keeps its labels' numbers across traversers and runs; they must follow the table
// it reads: a label added after the step first looked, another graph numbering the same texts
// otherwise, and a graph whose contents were replaced in place by a move.
TEST_F(NavTest, KeptLabelNumbersFollowTheTableTheyWereFoundIn) {
    auto v = vertex("v"), a = vertex("a");
    edge(v, a, "knows");
    const auto V = TraverserValue::vertex(v);
    // The label is looked up before any edge has it. That miss must not be kept as a final answer,
    // or the edge added below would stay unseen.
    const StepOut late(LabelList{"late"});
    const StepOutE either(LabelList{"knows", "late"});
    EXPECT_EQ(walk(late, V), Ids{});
    EXPECT_EQ(count(either, V), 1u);
    edge(v, v, "late");
    EXPECT_EQ(walk(late, V), Ids{"v"});
    EXPECT_EQ(count(either, V), 2u);

    // The same texts numbered the other way round, in a table of the same size.
    graph::TraversalGraph other;
    // late is used first here and knows first in g. A step that held on to g's number for late
    // would pick the single knows edge and count 1 instead of 2.
    const auto ov = *other.add_vertex("ov", {"thing"}, {});
    const auto ob = *other.add_vertex("ob", {"thing"}, {});
    ASSERT_TRUE(other.add_edge("x1", std::string("late"), ov, ob, {}).has_value());
    ASSERT_TRUE(other.add_edge("x2", std::string("late"), ov, ov, {}).has_value());
    ASSERT_TRUE(other.add_edge("x3", std::string("knows"), ov, ob, {}).has_value());
    TraversalGraphRun other_run{other};
    TraverserContext other_ctx{other_run};
    const auto on_other = [&](const NavigationStep& step) {
        auto n = step.count_traverser(other_ctx,
                                      Traverser(TraverserValue::vertex(ov), PathRef::none(), 1, SackRef::none()));
        return n ? *n : 99;
    };
    EXPECT_EQ(on_other(late), 2u);
    EXPECT_EQ(walk(late, V), Ids{"v"});
    EXPECT_EQ(on_other(late), 2u);
    EXPECT_EQ(on_other(either), 3u);

    // g takes the other graph's contents: same address, same table size, other numbers.
    g = std::move(other);
    EXPECT_EQ(count(late, TraverserValue::vertex(ov)), 2u);
    EXPECT_EQ(count(either, TraverserValue::vertex(ov)), 3u);

    // A copy of a step, and a step whose list the optimizer narrowed, find their own numbers.
    StepOut narrowed(LabelList{"late"});
    EXPECT_EQ(count(narrowed, TraverserValue::vertex(ov)), 2u);
    // Numbers found for the old list must go when the list changes: ov has two late edges but one
    // knows edge, so a stale number would still give 2.
    narrowed.set_labels(LabelList{"knows"});
    EXPECT_EQ(count(narrowed, TraverserValue::vertex(ov)), 1u);
    const auto copy = narrowed.clone_box();
    EXPECT_EQ(count(static_cast<const NavigationStep&>(*copy), TraverserValue::vertex(ov)), 1u);
}

// A has_label step's kept numbers, read by its plain test and by the label tests made from it,
// on two graphs that number the same texts apart, before and after a label is first given.
TEST_F(NavTest, HasLabelNumbersFollowTheGraphTheyTest) {
    const step::filter::StepHasLabel late(LabelList{"late"});
    const auto x = vertex("x");
    const auto plain = [](TraverserContext& c, const GraphStepFilter& f, VertexHandle h) {
        auto r = f.process(c, Traverser(TraverserValue::vertex(h), PathRef::none(), 1, SackRef::none()));
        EXPECT_TRUE(r.has_value());
        return r && *r;
    };
    // The test is built for one graph and pass() takes the slot index alone, so the handle has to
    // come from that same graph.
    const auto tested = [](const graph::TraversalGraph& on, const GraphStepFilter& f, VertexHandle h) {
        VertexLabelTest test(on, f);
        return test.pass(h.index);
    };
    EXPECT_FALSE(plain(ctx, late, x));
    EXPECT_FALSE(tested(g, late, x));
    // "late" is numbered after the step kept its numbers; one vertex has it beside another label.
    const auto y = *g.add_vertex("y", {"late"}, {});
    const auto both = *g.add_vertex("both", {"thing", "late"}, {});
    for (const auto h : {y, both}) {
        EXPECT_TRUE(plain(ctx, late, h));
        EXPECT_TRUE(tested(g, late, h));
    }
    EXPECT_FALSE(plain(ctx, late, x));
    EXPECT_FALSE(tested(g, late, x));

    graph::TraversalGraph other;
    const auto p = *other.add_vertex("p", {"late"}, {});
    const auto q = *other.add_vertex("q", {"thing"}, {});
    TraversalGraphRun other_run{other};
    TraverserContext other_ctx{other_run};
    // The second round meets a step that last worked on g, so each graph is entered after the
    // other. With the numbers of the wrong graph, p could fail and q could pass.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(plain(other_ctx, late, p));
        EXPECT_FALSE(plain(other_ctx, late, q));
        EXPECT_TRUE(tested(other, late, p));
        EXPECT_FALSE(tested(other, late, q));
        EXPECT_FALSE(tested(g, late, x));
        EXPECT_TRUE(tested(g, late, y));
        EXPECT_FALSE(plain(ctx, late, x));
    }
    // A copy of the step finds its own numbers.
    const auto copy = late.clone_box();
    EXPECT_TRUE(tested(other, static_cast<const GraphStepFilter&>(*copy), p));
    EXPECT_FALSE(tested(g, static_cast<const GraphStepFilter&>(*copy), x));
}

// One step read by runs on several threads at once, each on a graph numbering the labels its own
// way: every thread must count by its own graph's numbers whatever the others keep in the step.
TEST(KeptLabelNumbers, StepsSharedByThreadsOnOtherGraphsCountRight) {
    constexpr int kGraphs = 4;
    std::vector<std::unique_ptr<graph::TraversalGraph>> graphs;
    std::vector<VertexHandle> hubs;
    for (int k = 0; k < kGraphs; ++k) {
        auto g = std::make_unique<graph::TraversalGraph>();
        const auto hub = *g->add_vertex("hub", {"thing"}, {});
        const auto t = *g->add_vertex("t", {"thing"}, {});
        // Graph k numbers k fillers first, then "want" with k + 1 edges.
        for (int i = 0; i < k; ++i) ASSERT_TRUE(g->add_edge(fmt::format("f{}", i), fmt::format("filler{}", i), hub, t, {}));
        // For k = 2 the hub gets filler0, filler1 and three want edges, so the right count is 3.
        // With graph 0's number for want, that thread would count its filler0 edge and get 1.
        for (int i = 0; i <= k; ++i) ASSERT_TRUE(g->add_edge(fmt::format("w{}", i), std::string("want"), hub, t, {}));
        hubs.push_back(hub);
        graphs.push_back(std::move(g));
    }
    const StepOutE step(LabelList{"want", "missing"});
    // The threads only add to this counter and the main thread judges it. Relaxed increments are
    // enough because join() makes them visible before the load.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kGraphs; ++k) {
        // k is captured by value because the loop changes it while the thread runs. Run and
        // context belong to the thread; the step is shared.
        threads.emplace_back([&, k] {
            TraversalGraphRun run{*graphs[k]};
            TraverserContext ctx{run};
            for (int i = 0; i < 20000; ++i) {
                auto n = step.count_traverser(
                    ctx, Traverser(TraverserValue::vertex(hubs[k]), PathRef::none(), 1, SackRef::none()));
                if (!n || *n != std::uint64_t(k + 1)) wrong.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
