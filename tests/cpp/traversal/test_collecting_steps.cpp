// The collecting side-effect steps driven by the executor: what each leaves in
// the side-effect store, with bulks, seeds of every kind and the refusals.
#include <gtest/gtest.h>

#include "access_slicing_support.hpp"
#include "graph/shared/graph.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/filter/logical.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"
#include "traversal/step/sideeffect_steps/step_group_side_effect.hpp"
#include "traversal/step/sideeffect_steps/step_side_effect.hpp"
#include "traversal/step/sideeffect_steps/step_subgraph.hpp"

namespace {

using namespace access_slicing_testing;

// 2^63 - 1, the largest count that can be reported; one more on top of it must fail.
constexpr std::uint64_t kCollectI64Max = 9223372036854775807ull;

Traverser collect_int(std::int64_t n, std::uint64_t bulk = 1) {
    return with_bulk(TraverserValue::computed(ElementProperty::integer(n)), bulk);
}
Traverser collect_text(std::string_view s, std::uint64_t bulk = 1) {
    return with_bulk(TraverserValue::computed(ElementProperty::string(s)), bulk);
}

GraphStep collect_cap(std::string key) {
    return GraphStep::make<step_cap::StepCap>("cap", std::vector<std::string>{std::move(key)});
}

// The modulators are added in the order given, and an error text numbers them by that order. The
// step has to be one that takes by(), since the result of modulated() is used directly.
GraphStep with_by(GraphStep step, std::vector<By> bys) {
    for (auto& b : bys) step.modulated()->push_modulator_by(std::move(b), "by");
    return step;
}

// The side-effect store belongs to the context and outlives a collect() call, so successive calls
// on one key build on each other until the test clears the store or seeds the key again.
class CollectingTest : public ModernGraphTest {
 protected:
    // Runs the step over the batch, then reads the key back with cap(); the
    // read as a literal, or "!" and the innermost error.
    std::string collect(GraphStep step, std::vector<Traverser> batch, const std::string& key = "x") {
        std::vector<GraphStep> steps;
        steps.push_back(std::move(step));
        // cap() runs as the second step of the same plan, so it reads the key after the collecting
        // step has filled it.
        steps.push_back(collect_cap(key));
        auto out = exec(steps, std::move(batch));
        // The mark keeps an error text from being mistaken for a value that reads the same.
        if (!out) return "!" + message(out.error());
        return out->empty() ? "" : text(out->front().value);
    }
    // Replaces whatever the key held, so a test can start a key over without clearing the others.
    void seed(const std::string& key, SideEffectValue v) { ctx.side_effects.insert_or_assign(key, std::move(v)); }
};

TEST_F(CollectingTest, AggregateAndStore) {
    using step_aggregate::aggregate_step;
    // An empty batch still creates the key, with an empty list.
    EXPECT_EQ(collect(aggregate_step("x", false), {}), "[]");
    // A list holds units, so the bulk of 3 is written out as three 1s. The next call passes true,
    // which makes the step store(), and appends to this same list.
    EXPECT_EQ(collect(aggregate_step("x", false), {collect_int(1, 3), collect_int(2)}), "[1, 1, 1, 2]");
    EXPECT_EQ(collect(aggregate_step("x", true), {collect_int(5)}), "[1, 1, 1, 2, 5]");

    // A seeded single value becomes the first item of the list.
    seed("s", SideEffectValue::SingleValue{TraverserValue::computed(ElementProperty::integer(1))});
    EXPECT_EQ(collect(aggregate_step("s", false), {collect_int(29), collect_int(27)}, "s"), "[1, 29, 27]");

    // In a set neither the bulk of 3 nor the second "a" adds an item, and first arrival decides
    // the order.
    seed("set", SideEffectValue::Set{});
    EXPECT_EQ(collect(aggregate_step("set", false), {collect_text("a", 3), collect_text("b"), collect_text("a")}, "set"),
              "[\"a\", \"b\"]");

    // The age of vertex 1 counts twice for its bulk, vertex 3 has no age and adds nothing: 0 + 2 *
    // 29 + 27 = 85.
    SideEffectValue::ReducedValue sum;
    sum.op = value::Operator::sum;
    sum.value = ElementProperty::integer(0);
    seed("r", sum);
    EXPECT_EQ(collect(with_by(aggregate_step("r", false), {By{By::Property{"age"}}}),
                      {with_bulk(TraverserValue::vertex(vertex("1")), 2), with_bulk(TraverserValue::vertex(vertex("3")), 1),
                       with_bulk(TraverserValue::vertex(vertex("2")), 1)},
                      "r"),
              "85");

    // aggregate() assigns its whole batch as one list. store() assigns traverser by traverser, so
    // the last one replaces the others and leaves only its own two units.
    SideEffectValue::ReducedValue assign;
    assign.op = value::Operator::assign;
    seed("a", assign);
    EXPECT_EQ(collect(aggregate_step("a", false), {collect_int(1), collect_int(2, 2)}, "a"), "[1, 2, 2]");
    seed("a", assign);
    EXPECT_EQ(collect(aggregate_step("a", true), {collect_int(1), collect_int(2, 2)}, "a"), "[2, 2]");
}

// A filter() or not() whose child is a list step and its cap() runs the child for the first
// traverser alone and for the rest in one run over their units: the list, what the filter keeps
// (with its bulks) and the deadline's ticks are those of the runs a traverser at a time.
TEST_F(CollectingTest, ExistenceChildOfAListRunsOverTheBatchAsOneUnitAtATime) {
    // Returns one string with the kept traversers and their bulks, the collected list and the tick
    // count, so that two runs can be compared whole.
    const auto run = [&](bool negated, std::uint64_t first_bulk, bool shortcuts) {
        // A list left by an earlier run would be appended to, and ticks of an earlier deadline
        // would be counted again; both start anew here.
        ctx.side_effects.clear();
        ctx.options.shortcuts = shortcuts;
        ctx.deadline = Deadline::start(std::nullopt, CancelToken());
        std::vector<GraphStep> child;
        child.push_back(step_aggregate::aggregate_step("x", true));
        child.push_back(collect_cap("x"));
        AnonymousTraversal level(std::move(child));
        // One entry for each step, set before plan_child() reads the level to choose how it may
        // run.
        level.path_requirements.assign(level.steps.size(), PathRequirement::none());
        level.entry_requirement = PathRequirement::none();
        level.has_side_effects = true;
        physical::plan_child(level);
        // Without this flag the run with shortcuts would take the plain way as well, and the
        // comparison below would prove nothing.
        EXPECT_TRUE(level.level_runs & physical::kEffectBatchRun);
        std::vector<GraphStep> steps;
        namespace sf = step::filter;
        steps.push_back(negated ? GraphStep::make<sf::StepNot>("not", std::move(level))
                                : GraphStep::make<sf::StepFilter>("filter", std::move(level)));
        auto out = exec(steps, {collect_int(1, first_bulk), collect_int(2, 3), collect_int(3), collect_int(4, 2)});
        if (!out) return "!" + message(out.error());
        std::string shown;
        for (const auto& t : *out) shown += text(t.value) + "x" + std::to_string(t.bulk) + " ";
        const auto found = ctx.side_effects.find("x");
        shown += found == ctx.side_effects.end() ? "none" : text(found->second.to_traverser_value());
        return shown + " ticks " + std::to_string(ctx.deadline->ticks());
    };
    for (const bool negated : {false, true}) {
        for (const std::uint64_t first_bulk : {1, 2}) {
            // The run without shortcuts is the reference; equality covers the ticks as well.
            const std::string plain = run(negated, first_bulk, false);
            EXPECT_EQ(run(negated, first_bulk, true), plain);
            // The list has one item for each unit: 1 + 3 + 1 + 2 = 7, or 8 when the first
            // traverser has bulk 2.
            const std::string list = first_bulk == 1 ? "[1, 2, 2, 2, 3, 4, 4]" : "[1, 1, 2, 2, 2, 3, 4, 4]";
            // cap() yields a value for every traverser, even if it is a list, so filter() keeps
            // all four with their bulks and not() keeps none.
            const std::string kept = negated ? "" : (first_bulk == 1 ? "1x1 2x3 3x1 4x2 " : "1x2 2x3 3x1 4x2 ");
            // The ticks are cut off because they need only agree between the two runs; no fixed
            // number is expected.
            EXPECT_EQ(plain.substr(0, plain.find(" ticks")), kept + list);
        }
    }
}

TEST_F(CollectingTest, AggregateRefusals) {
    using step_aggregate::aggregate_step;
    // A text that begins with a backtick is an expected error, and the loop puts the "!" of
    // collect() before it; the others are expected values.
    const struct {
        GraphStep step;
        std::vector<Traverser> batch;
        std::string want;
    } cases[] = {
        {with_by(aggregate_step("x", false), {By{By::Property{"a"}}, By{By::Property{"b"}}}), {collect_int(1)},
         "`aggregate()` cannot use its by() #2: aggregate() and store() take a single by()"},
        {with_by(aggregate_step("x", true), {By{By::ColumnBy{value::Column::keys}}}), {collect_int(1)},
         "`store()` cannot use its by() #1: a Column (keys/values) is a sort key only order() takes"},
        {with_by(aggregate_step("x", false), {By{By::OrderBy{Order::Asc}}}), {collect_int(1)},
         "`aggregate()` cannot use its by() #1: an order or Count is not a projection; this step applies each by() to "
         "a value"},
        {with_by(aggregate_step("x", false), {By{By::Count{}}}), {collect_int(1)},
         "`aggregate()` cannot use its by() #1: an order or Count is not a projection; this step applies each by() to "
         "a value"},
        // No traverser reaches the step: nothing is reported.
        {with_by(aggregate_step("x", false), {By{By::Count{}}}), {}, "[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collect(c.step, c.batch), c.want.starts_with("`") ? "!" + c.want : c.want) << c.step.get_name();
        // Otherwise the key "x" of one case would carry over into the next.
        ctx.side_effects.clear();
    }
    // The printed name shows the last by() alone. That two were given is reported only when a
    // traverser reaches the step, as in the first case above.
    EXPECT_EQ(with_by(aggregate_step("s", true), {By{By::Property{"a"}}, By{By::Property{"name"}}}).get_name(),
              "store(\"s\").by(\"name\")");

    seed("g", SideEffectValue::GroupMap{});
    EXPECT_EQ(collect(aggregate_step("g", false), {collect_int(1)}, "g"),
              "!Query execution error: side effect 'g' already holds a group map, aggregate(\"g\") needs an unused key "
              "or one that holds a list, a set, a single value or a reduced value");
    seed("sg", SideEffectValue::Subgraph{});
    // Only the first 63 characters are compared, which is why the expected text ends inside a
    // word.
    EXPECT_EQ(collect(aggregate_step("sg", true), {collect_int(1)}, "sg").substr(0, 63),
              "!Query execution error: side effect 'sg' already holds a subgra");

    // The one traverser stands for 3 units, and a list needs all of them as separate values, one
    // more than allowed.
    ctx.options.max_expansion = 2;
    EXPECT_EQ(collect(aggregate_step("m", false), {collect_int(1, 3)}, "m"),
              "!Step 'aggregate' would have to materialize 3 values, more than the limit of 2 (bulk.max_expansion)");
}

TEST_F(CollectingTest, GroupSideEffect) {
    using step_group_side_effect::group_side_effect_step;
    // With true the step is group_count(), with false group(). Keys appear in order of first
    // arrival, and a bulk adds to the count as a whole.
    EXPECT_EQ(collect(group_side_effect_step("x", true), {collect_text("b"), collect_text("a", 3), collect_text("b")}),
              "#{b: 2, a: 3}");
    // A second group_count() on the same key adds into the same counts.
    EXPECT_EQ(collect(group_side_effect_step("x", true), {collect_text("a")}), "#{b: 2, a: 4}");
    // "a" already holds a count, which a list of values cannot join. The next line shows that the
    // refused batch left the counts at 2 and 4.
    EXPECT_EQ(collect(group_side_effect_step("x", false), {collect_text("a")}),
              "!Query execution error: side effect 'x' is filled by group steps whose value by() reduce differently");
    // "c" is a new key, so group() may start a list there beside the counts of the other keys.
    EXPECT_EQ(collect(group_side_effect_step("x", false), {collect_text("c")}), "#{b: 2, a: 4, c: [\"c\"]}");
    // 4 + (2^63 - 1) would still fit an unsigned 64-bit number but not a reportable count.
    EXPECT_EQ(collect(group_side_effect_step("x", true), {collect_text("a", kCollectI64Max)}),
              "!The number of traversers at step 'group_count' is too large to count (more than 2^63 - 1)");

    seed("l", SideEffectValue::List{});
    EXPECT_EQ(collect(group_side_effect_step("l", false), {collect_int(1)}, "l"),
              "!Query execution error: side effect 'l' already holds a list, group(\"l\") needs an unused key or one "
              "another group step fills");
    // As with aggregate(), an empty batch leaves an empty container and not a missing key.
    EXPECT_EQ(collect(group_side_effect_step("e", false), {}, "e"), "#{}");

    // group() keeps the values themselves, so the expansion limit applies to its bulk of 3.
    ctx.options.max_expansion = 2;
    EXPECT_EQ(collect(group_side_effect_step("m", false), {collect_int(1, 3)}, "m"),
              "!Step 'group' would have to materialize 3 values, more than the limit of 2 (bulk.max_expansion)");
}

TEST_F(CollectingTest, SubgraphRecordsEdgesOnce) {
    using step_subgraph::subgraph_step;
    const EdgeHandle e7 = edge("0");
    EXPECT_EQ(collect(subgraph_step("x"), {with_bulk(TraverserValue::vertex(vertex("1")), 1)}),
              "!Query execution error: subgraph(\"x\") collects edges, but the traversal yields a vertex");
    // Clears what the refused run may have left under "x" before the next kind is tried.
    ctx.side_effects.clear();
    EXPECT_EQ(collect(subgraph_step("x"), {collect_int(1)}),
              "!Query execution error: subgraph(\"x\") collects edges, but the traversal yields a computed");
    ctx.side_effects.clear();
    std::vector<GraphStep> steps;
    steps.push_back(subgraph_step("x"));
    // The first two traversers carry the same edge, with bulks 5 and 1, and the third carries a
    // property of edge "1", which records that edge. Two distinct edges remain.
    auto out = exec(steps, {with_bulk(TraverserValue::edge(e7), 5), with_bulk(TraverserValue::edge(e7), 1),
                            with_bulk(TraverserValue::edge_property(value::SmallString("weight"), edge("1"), true), 1)});
    ASSERT_TRUE(out);
    // Collecting does not consume anything: the three traversers go on unmerged.
    EXPECT_EQ(out->size(), 3u);
    const auto& sub = std::get<SideEffectValue::Subgraph>(ctx.side_effects.at("x").kind);
    EXPECT_EQ(sub.edges.size(), 2u);
    auto read = ctx.side_effects.at("x").read(run);
    ASSERT_TRUE(read);
    // Reading builds a graph from the recorded edges and their end vertices. The two edges share
    // one vertex, so there are 3 vertices and not 4.
    EXPECT_EQ(read->as<value::tv::Graph>()->graph->counts(), std::make_pair(std::size_t(3), std::size_t(2)));

    seed("l", SideEffectValue::List{});
    EXPECT_EQ(collect(subgraph_step("l"), {with_bulk(TraverserValue::edge(e7), 1)}, "l"),
              "!Query execution error: the side effect 'l' already holds a value that is not a subgraph");
}

TEST_F(CollectingTest, SubgraphCopiesIntoATargetAfterEachBatch) {
    using step_subgraph::subgraph_step;
    // A seeded graph changes the step's work: recorded edges are copied into it after the batch
    // instead of waiting for a read.
    auto target = graph::shared::Graph::new_(graph::TraversalGraph());
    const auto seed_target = [&] {
        SideEffectValue::Subgraph sub;
        sub.graph = target;
        seed("sg", sub);
    };
    const auto edges = [&] {
        return std::vector<Traverser>{with_bulk(TraverserValue::edge(edge("0")), 2),
                                      with_bulk(TraverserValue::edge(edge("1")), 1),
                                      with_bulk(TraverserValue::edge(edge("0")), 1)};
    };
    seed_target();
    std::vector<GraphStep> steps;
    steps.push_back(subgraph_step("sg"));
    ASSERT_TRUE(exec(steps, edges()));
    EXPECT_EQ(target->counts().second, 2u);
    // Kept as the baseline for the second run, which must not add vertices either.
    const auto vertices = target->counts().first;
    EXPECT_GE(vertices, 2u);
    // Edges that have been copied are dropped from the record, so it holds only what is still to
    // be copied.
    EXPECT_TRUE(std::get<SideEffectValue::Subgraph>(ctx.side_effects.at("sg").kind).edges.empty());
    // The same edges again add nothing.
    ASSERT_TRUE(exec(steps, edges()));
    EXPECT_EQ(target->counts(), std::make_pair(vertices, std::size_t(2)));
    // A target whose lock is taken makes the batch fail, and its edges stay recorded.
    auto held = target->try_write();
    ASSERT_TRUE(held.has_value());
    auto out = exec(steps, edges());
    ASSERT_FALSE(out);
    EXPECT_EQ(message(out.error()),
              "Query execution error: the target graph of with_side_effect(\"sg\", graph) is locked: it is the graph "
              "being traversed, or in use elsewhere");
    EXPECT_EQ(std::get<SideEffectValue::Subgraph>(ctx.side_effects.at("sg").kind).edges.size(), 2u);
}

TEST_F(CollectingTest, FailNamesTheFirstTraverser) {
    using step_side_effect::fail_step;
    // No message gives the default text, whereas an empty message is kept as it is, which explains
    // the leading space. A long value is cut after 80 characters: the opening quote and 79 of the
    // 100 letters.
    const struct {
        std::optional<std::string> message;
        Traverser t;
        std::string want;
    } cases[] = {
        {"stop here", with_bulk(TraverserValue::vertex(vertex("1")), 1), "stop here (fail() reached by v[1])"},
        {std::nullopt, collect_text("marko"), "fail() step triggered (fail() reached by \"marko\")"},
        {"", with_bulk(TraverserValue::edge(edge("0")), 1), " (fail() reached by e[0])"},
        {"m", collect_text(std::string(100, 'y')), "m (fail() reached by \"" + std::string(79, 'y') + "...)"},
    };
    for (const auto& c : cases) {
        std::vector<GraphStep> steps;
        steps.push_back(fail_step(c.message));
        // The second traverser is there to show that the error names the first.
        auto out = exec(steps, {c.t, collect_int(2)});
        ASSERT_FALSE(out);
        EXPECT_EQ(message(out.error()), c.want);
    }
    std::vector<GraphStep> steps;
    steps.push_back(fail_step("never"));
    // With no traverser to reach it, fail() does nothing.
    EXPECT_TRUE(exec(steps, {}));
    EXPECT_EQ(fail_step("").get_name(), "fail(\"\")");
}

}  // namespace
