// The optimizer's rewrite bookkeeping, the rules on bare step lists, and the
// name a refused option carries in the pre-run permission check.
#include <functional>

#include <gtest/gtest.h>

#include "fake_graph.hpp"
#include "graph/authorization/authorizer.hpp"
#include "traversal/optimizer/optimizer.hpp"
#include "traversal/optimizer/restrictions.hpp"
#include "traversal/source.hpp"
#include "traversal/step/barrier_steps/step_count.hpp"
#include "traversal/step/filter/ending.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/filter/token_p.hpp"
#include "traversal/step/filter/value_predicates.hpp"
#include "traversal/step/filter/where.hpp"
#include "value/tokens/gtype.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/mutation/step_add_v.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/step/start_steps.hpp"

namespace mvt = marrowvine::traversal;

namespace {

// std::nullopt leaves the start open to every vertex, while an empty list is a start that matches
// none.
mvt::GraphStep optrule_v(std::optional<mvt::LabelList> ids = std::nullopt) {
    return mvt::GraphStep::make<mvt::StepV>("v", std::move(ids));
}
mvt::GraphStep optrule_has_id(mvt::LabelList ids) {
    return mvt::GraphStep::make<mvt::step::filter::StepHasId>("has_id", std::move(ids));
}
mvt::GraphStep optrule_has_label(mvt::LabelList labels) {
    return mvt::GraphStep::make<mvt::step::filter::StepHasLabel>("has_label", std::move(labels));
}
mvt::GraphStep optrule_count() { return mvt::GraphStep::make<mvt::step_count::StepCount>("count"); }

std::vector<std::uint32_t> optrule_positions(const mvt::StepOrigin& o) { return o.positions(); }

// Applies one rule straight to the list, editing it in place, with no shape check in front. The
// result tells whether the rule changed anything.
bool optrule_run(std::string_view rule, std::vector<mvt::GraphStep>& steps) {
    return mvt::OptimizationRule::make(rule)->apply_to_steps(steps);
}

}  // namespace

TEST(OptimizerPlan, AbsorbMergesTheRemovedOriginIntoItsTarget) {
    struct Row {
        std::size_t from, into, target;
        std::vector<std::uint32_t> positions;
    };
    // From 2 into 0; from 0 into 3, which counts positions before the removal (now index 2, user step 3).
    for (const Row& row : {Row{2, 0, 0, {0, 2}}, Row{0, 3, 2, {0, 3}}}) {
        std::vector<mvt::GraphStep> steps;
        for (int i = 0; i < 5; ++i) steps.push_back(optrule_has_id({std::to_string(i)}));
        // The plan works on the caller's vector, so absorb() shortens steps itself and each row
        // needs a new list.
        mvt::Plan plan(steps, true);
        plan.absorb(row.from, row.into);
        auto lp = plan.take_level_plan();
        ASSERT_TRUE(lp);
        // The written length stays 5 although one step is gone. origins has one entry for each
        // step that is left, and rewritten keeps the removed step under the position it was
        // written at.
        EXPECT_EQ(lp->user_step_count, 5u);
        ASSERT_EQ(lp->origins.size(), 4u);
        EXPECT_EQ(optrule_positions(lp->origins[row.target]), row.positions);
        ASSERT_EQ(lp->rewritten.size(), 1u);
        EXPECT_EQ(lp->rewritten[0].first, row.from);
        EXPECT_EQ(steps.size(), 4u);
    }

    // An origin gives its positions sorted and without repeats, however they were merged: 4
    // together with 7, 2, 7 reads as 2, 4, 7. distinct() keeps the order of first appearance
    // instead.
    mvt::StepOrigin o{4, {7, 2, 7}};
    EXPECT_EQ(o.positions(), (std::vector<std::uint32_t>{2, 4, 7}));
    EXPECT_EQ(mvt::rules::distinct({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(OptimizerPlan, WithoutTrackingNothingIsRecorded) {
    std::vector<mvt::GraphStep> steps;
    steps.push_back(optrule_v());
    steps.push_back(optrule_has_id({"1"}));
    // Tracking affects the records alone. absorb() still takes the step out of the list, but there
    // is no rewrite to write to and no level plan to collect.
    mvt::Plan plan(steps, false);
    EXPECT_EQ(plan.rewrite_mut(), nullptr);
    plan.remember(0);
    plan.absorb(1, 0);
    EXPECT_EQ(steps.size(), 1u);
    EXPECT_FALSE(plan.take_level_plan());
}

// A step a rule changes in place is named in error frames as it was written,
// however the plan changes it afterwards.
TEST(OptimizerPlan, ErrorFramesNameChangedStepsAsWritten) {
    const auto add_v = [] {
        return mvt::GraphStep::make<mvt::step::mutation::StepAddV>("add_v",
                                                                   std::vector<std::string>{"a"});
    };
    const auto property = [](std::string key, std::int64_t n) {
        return mvt::GraphStep::make<mvt::step::mutation::StepProperty>(
            "property", marrowvine::value::ElementProperty::integer(n), std::nullopt,
            marrowvine::value::PropKey::name(marrowvine::value::SmallString(key)), std::nullopt);
    };
    const auto as = [] { return mvt::GraphStep::make<mvt::StepAs>("as", std::string("x")); };
    // make builds the list as written; plan_steps is how many steps the optimizer should leave of
    // it.
    struct Row {
        std::function<std::vector<mvt::GraphStep>()> make;
        std::size_t plan_steps;
    };
    // In the first row both properties follow add_v directly and a single step is left. In the
    // second as() stands between them, and two of the four steps remain.
    const std::vector<Row> rows = {
        {[&] {
             std::vector<mvt::GraphStep> s;
             s.push_back(add_v());
             s.push_back(property("k", 1));
             s.push_back(property("j", 2));
             return s;
         },
         1},
        {[&] {
             std::vector<mvt::GraphStep> s;
             s.push_back(add_v());
             s.push_back(property("k", 1));
             s.push_back(as());
             s.push_back(property("j", 2));
             return s;
         },
         2},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<mvt::GraphStep> steps = rows[r].make();
        std::vector<std::string> written;
        // The names are taken before the optimizer runs, because it edits the steps in place and
        // the written form could not be read from them afterwards.
        for (const auto& s : steps) written.push_back(s.get_name());
        mvt::TraversalOptimizer optimizer;
        for (auto name : mvt::kOptimizerRuleNames) optimizer.rules.push_back(mvt::OptimizationRule::make(name));
        optimizer.plan_flag = true;
        auto plan = optimizer.apply(steps);
        ASSERT_TRUE(plan) << "row " << r;
        ASSERT_EQ(steps.size(), rows[r].plan_steps) << "row " << r;
        // Makes sure the first step did change. If its name were still the written one, the
        // comparison of logical names below would prove little.
        EXPECT_NE(steps[0].get_name(), written[0]) << "row " << r;
        // The frame holds two views: steps names the list as it now runs, and logical gives the
        // full list as written, including steps that were folded away.
        const auto frame = mvt::source::plan_frame(steps, plan.get(), 0);
        ASSERT_TRUE(frame.logical) << "row " << r;
        EXPECT_EQ(frame.logical->steps, written) << "row " << r;
        EXPECT_EQ(frame.steps[0], steps[0].get_name()) << "row " << r;
    }
}

TEST(OptimizerRules, HasIdPushdownMergesIdsAndSkipsLabels) {
    struct Row {
        std::optional<mvt::LabelList> start;
        std::vector<mvt::LabelList> filters;
        mvt::LabelList expected;
    };
    // A start without ids takes those of the filter, repeats dropped. Otherwise it keeps the ids
    // that both lists share: {1, 2} with {2, 3} leaves 2, and {1} with {2} leaves none.
    const std::vector<Row> rows = {
        {std::nullopt, {{"1", "2", "1"}}, {"1", "2"}},
        {mvt::LabelList{"1", "2"}, {{"2", "3"}}, {"2"}},
        {mvt::LabelList{"1"}, {{"2"}}, {}},
    };
    for (const auto& row : rows) {
        std::vector<mvt::GraphStep> steps;
        steps.push_back(optrule_v(row.start));
        for (const auto& f : row.filters) steps.push_back(optrule_has_id(f));
        EXPECT_TRUE(optrule_run("has_id_pushdown", steps));
        ASSERT_EQ(steps.size(), 1u);
        // The list must be set even when it is empty. If an empty overlap turned into no list, a
        // traversal that should match nothing would start from every vertex.
        ASSERT_TRUE(steps[0].init().ids());
        EXPECT_EQ(steps[0].init().ids()->texts(), row.expected);
    }
    // v, has_label a, has_id 1, has_label b, has_id 2: ids 1 then intersected with 2; labels stay.
    std::vector<mvt::GraphStep> steps;
    steps.push_back(optrule_v());
    steps.push_back(optrule_has_label({"a"}));
    steps.push_back(optrule_has_id({"1"}));
    steps.push_back(optrule_has_label({"b"}));
    steps.push_back(optrule_has_id({"2"}));
    // has_id may pass over has_label because both only drop traversers, so their order does not
    // change what gets through.
    EXPECT_TRUE(optrule_run("has_id_pushdown", steps));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].init().ids()->texts(), mvt::LabelList{});
    EXPECT_EQ(steps[1].name(), "has_label");
    EXPECT_EQ(steps[2].name(), "has_label");
}

// The repeated b is dropped on the way into the start. The second has_label stays a step because a
// vertex can have several labels: one with a and c passes both filters, and neither the joined
// list {b, a, c} nor the empty overlap of the two would express that.
TEST(OptimizerRules, SourceFilterPushdownMovesOneLabelList) {
    std::vector<mvt::GraphStep> steps;
    steps.push_back(optrule_v());
    steps.push_back(optrule_has_label({"b", "a", "b"}));
    steps.push_back(optrule_has_label({"c"}));
    EXPECT_TRUE(optrule_run("source_filter_pushdown", steps));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(*steps[0].init().labels(), (mvt::LabelList{"b", "a"}));
    EXPECT_EQ(steps[1].name(), "has_label");
}

// The start can do the counting only when count() follows it directly. With has_label in between,
// a count taken at the start would include vertices that the filter drops, so the rule has to
// leave that list alone.
TEST(OptimizerRules, CountPushdownOnlyRightAfterTheStart) {
    std::vector<mvt::GraphStep> steps;
    steps.push_back(optrule_v());
    steps.push_back(optrule_count());
    EXPECT_TRUE(optrule_run("count_pushdown", steps));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].init().is_count_only());

    std::vector<mvt::GraphStep> apart;
    apart.push_back(optrule_v());
    apart.push_back(optrule_has_label({"a"}));
    apart.push_back(optrule_count());
    EXPECT_FALSE(optrule_run("count_pushdown", apart));
    EXPECT_EQ(apart.size(), 3u);

    std::vector<mvt::GraphStep> alone;
    alone.push_back(optrule_v());
    EXPECT_FALSE(optrule_run("count_pushdown", alone));
}

// The id test moves ahead of the label test and each step takes its written position along, so
// index 1 reports position 2 and index 2 reports position 1. A move alone does not change a step,
// which is why rewritten stays empty.
TEST(OptimizerRules, FilterReorderKeepsOriginsWithTheirSteps) {
    std::vector<mvt::GraphStep> steps;
    steps.push_back(optrule_v());
    steps.push_back(optrule_has_label({"a"}));
    steps.push_back(optrule_has_id({"1"}));
    mvt::Plan plan(steps, true);
    EXPECT_TRUE(mvt::OptimizationRule::make("filter_reorder")->apply(plan));
    EXPECT_EQ(steps[1].name(), "has_id");
    EXPECT_EQ(steps[2].name(), "has_label");
    auto lp = plan.take_level_plan();
    ASSERT_TRUE(lp);
    EXPECT_EQ(lp->origins[1].user_position, 2u);
    EXPECT_EQ(lp->origins[2].user_position, 1u);
    EXPECT_TRUE(lp->rewritten.empty());
    // Already in order: untouched.
    EXPECT_FALSE(optrule_run("filter_reorder", steps));
}

// The reorder reads each filter's own cost: the token tests are value tests, is() of a type a presence
// test (its step, not its name, tells), child traversals come after them and an unknown test last.
TEST(OptimizerRules, FiltersStateTheirOwnCost) {
    namespace sf = mvt::step::filter;
    using marrowvine::value::P;
    using marrowvine::value::PValue;
    using Cost = mvt::FilterCost;
    struct Row {
        mvt::GraphStep step;
        Cost cost;
        bool simple;
    };
    // Cost and is_simple() are separate answers: has_label_p and is(1) both cost a value test, but
    // only the second is simple. The two is() rows share name and type and differ in their
    // predicate, so the cost has to depend on it.
    Row rows[] = {
        {mvt::GraphStep::make<sf::StepHasTokenP>("has_label_p", P::eq(PValue::string("a")), sf::Token::Label),
         Cost::Value, false},
        {mvt::GraphStep::make<sf::StepIs>("is", P::eq(PValue::integer(1))), Cost::Value, true},
        {mvt::GraphStep::make<sf::StepIs>("is", P::type_of(marrowvine::value::GType::number())), Cost::Presence,
         true},
        {mvt::GraphStep::make<sf::StepAll>("all", P::eq(PValue::integer(1))), Cost::Unknown, false},
        {mvt::GraphStep::make<sf::StepWhereT>("where_t", mvt::AnonymousTraversal{}), Cost::Child, false},
        {mvt::GraphStep::make<sf::StepCoin>("coin", 0.5f), Cost::Unknown, false},
        {optrule_has_id({"1"}), Cost::Id, true},
    };
    for (const Row& row : rows) {
        // Adds the step's text to a failure message, which would otherwise not tell which row went
        // wrong.
        SCOPED_TRACE(row.step.get_name());
        EXPECT_EQ(row.step.filter().cost(), row.cost);
        EXPECT_EQ(row.step.filter().is_simple(), row.simple);
    }
}

namespace {

namespace nav = mvt::step::navigation;

// For steps built from a label list. Without one the step follows edges of every label, and
// unlabelled ones too.
template <class T>
mvt::GraphStep optrule_walk(std::string_view name, std::optional<mvt::LabelList> labels = std::nullopt) {
    return mvt::GraphStep::make<T>(name, std::move(labels));
}
template <class T>
mvt::GraphStep optrule_end(std::string_view name) {
    return mvt::GraphStep::make<T>(name);
}

// Lists are compared by rendered text, which includes the arguments, so changed labels show up as
// well as a changed order.
std::vector<std::string> optrule_texts(const std::vector<mvt::GraphStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.object().text());
    return out;
}

}  // namespace

TEST(OptimizerRules, BarrierPushdownNarrowsEdgeLabels) {
    struct Row {
        std::optional<mvt::LabelList> edge_labels;
        std::vector<mvt::LabelList> filters;
        mvt::LabelList expected;
    };
    // An edge step without a list takes the filter's as it stands, repeats included, since a label
    // named twice does not yield an edge twice. Otherwise the lists are intersected filter by
    // filter: {a, b} and then {b} leaves b. That fits edges, which are given at most one label.
    const std::vector<Row> rows = {
        {std::nullopt, {{"knows"}}, {"knows"}},
        {mvt::LabelList{"knows", "created"}, {{"created", "uses"}}, {"created"}},
        {mvt::LabelList{"knows"}, {{"created"}}, {}},
        {std::nullopt, {{"a", "a"}}, {"a", "a"}},
        {std::nullopt, {{"a", "b"}, {"b"}}, {"b"}},
    };
    for (const auto& row : rows) {
        std::vector<mvt::GraphStep> steps;
        steps.push_back(optrule_v());
        steps.push_back(optrule_walk<nav::StepOutE>("out_e", row.edge_labels));
        for (const auto& f : row.filters) steps.push_back(optrule_has_label(f));
        mvt::Plan plan(steps, true);
        EXPECT_TRUE(mvt::OptimizationRule::make("barrier_pushdown")->apply(plan));
        ASSERT_EQ(steps.size(), 2u);
        // labels() points to an optional, so this asks whether a list is set at all. For {knows}
        // against {created} it has to be set and empty, or the step would follow every edge.
        ASSERT_TRUE(*steps[1].flat_map().labels());
        EXPECT_EQ(**steps[1].flat_map().labels(), row.expected);
        auto lp = plan.take_level_plan();
        ASSERT_TRUE(lp);
        // The edge step stands for itself and for each filter it took in: with two filters its
        // origin covers positions 1, 2 and 3.
        EXPECT_EQ(lp->origins[1].positions().size(), 1 + row.filters.size());
    }
    // Not folded: an as() between, or a vertex step.
    std::vector<mvt::GraphStep> apart;
    apart.push_back(optrule_v());
    apart.push_back(optrule_walk<nav::StepOutE>("out_e"));
    apart.push_back(mvt::GraphStep::make<mvt::StepAs>("as", std::string("e")));
    apart.push_back(optrule_has_label({"knows"}));
    EXPECT_FALSE(optrule_run("barrier_pushdown", apart));
    // After out() the filter tests the labels of vertices, while a list given to out() names
    // labels of edges. Folding person into the step would ask for person edges.
    std::vector<mvt::GraphStep> vertices;
    vertices.push_back(optrule_v());
    vertices.push_back(optrule_walk<nav::StepOut>("out"));
    vertices.push_back(optrule_has_label({"person"}));
    EXPECT_FALSE(optrule_run("barrier_pushdown", vertices));
    EXPECT_EQ(vertices.size(), 3u);
}

// A barrier goes between a vertex step and the next walk from vertices, here out() to out() and
// out() to out_e(). None goes behind v(), nor in front of in_v(), which starts from edges.
TEST(OptimizerRules, LazyBarrierBetweenVertexSteps) {
    std::vector<mvt::GraphStep> steps;
    steps.push_back(optrule_v());
    steps.push_back(optrule_walk<nav::StepOut>("out"));
    steps.push_back(optrule_walk<nav::StepOut>("out"));
    steps.push_back(optrule_walk<nav::StepOutE>("out_e"));
    steps.push_back(optrule_end<nav::StepInV>("in_v"));
    mvt::Plan plan(steps, true);
    EXPECT_TRUE(mvt::OptimizationRule::make("lazy_barrier")->apply(plan));
    EXPECT_EQ(optrule_texts(steps), (std::vector<std::string>{"v()", "out()", "lazy_barrier()", "out()",
                                                              "lazy_barrier()", "out_e()", "in_v()"}));
    auto lp = plan.take_level_plan();
    ASSERT_TRUE(lp);
    // The barrier was not in the written list, so its origin is the kInserted marker and not a
    // position. The out() behind it still reports 2, its place as written.
    EXPECT_EQ(lp->origins[2].user_position, mvt::Plan::kInserted);
    EXPECT_EQ(lp->origins[3].user_position, 2u);
    // Its own output gets nothing more.
    EXPECT_FALSE(optrule_run("lazy_barrier", steps));

    // values() breaks the run of vertex steps, so the two out() steps get no barrier. In the list
    // after it a single out() has no later walk to put one in front of.
    std::vector<mvt::GraphStep> broken;
    broken.push_back(optrule_v());
    broken.push_back(optrule_walk<nav::StepOut>("out"));
    broken.push_back(mvt::GraphStep::make<mvt::step_values::StepValues>(
        "values", std::optional<std::vector<std::string>>(std::vector<std::string>{"name"})));
    broken.push_back(optrule_walk<nav::StepOut>("out"));
    EXPECT_FALSE(optrule_run("lazy_barrier", broken));
    std::vector<mvt::GraphStep> one;
    one.push_back(optrule_v());
    one.push_back(optrule_walk<nav::StepOut>("out"));
    EXPECT_FALSE(optrule_run("lazy_barrier", one));
}

namespace {

// Refuses every change of an option.
struct OptruleRefuseOptions final : mvt::Authorizer {
    std::expected<void, std::string> authorize(const marrowvine::graph::authorization::AccessRequest& r) const override {
        // Every other kind of resource is allowed, so the refusal in the test below can only come
        // from an option.
        if (marrowvine::graph::authorization::kind_of(r.resource) == marrowvine::error::ResourceKind::Option)
            return std::unexpected(std::string("host setting"));
        return {};
    }
};

}  // namespace

TEST(OptimizerPermission, ARefusedOptionIsNamedWithoutQuotes) {
    testing_support::FakeGraph graph;
    graph.add("1", {"person"});
    mvt::GraphTraversalSource src(graph);
    src.steps.push_back(optrule_v());
    src.options.insert_or_assign("memory.limit", marrowvine::value::ElementProperty::integer(1000000));
    mvt::Restrictions r;
    r.authorizer = std::make_shared<OptruleRefuseOptions>();
    r.declared.emplace_back("v", mvt::StepAccess{});
    // restricted() is called on an rvalue, so src gives up its contents and is filled again from
    // the result; r is handed over as well.
    src = std::move(src).restricted(std::move(r));
    auto out = src.run();
    ASSERT_FALSE(out.result);
    EXPECT_NE(out.result.error()->message().find("Permission denied for 'with(memory.limit)'"), std::string::npos)
        << out.result.error()->message();
}

// A rule skipped by its shape check must be one that would have changed
// nothing: each level is rewritten by each rule directly, and the check must
// let through every rule that changes it.
TEST(OptimizerRules, TheShapeCheckNeverHidesARewrite) {
    using Make = std::function<std::vector<mvt::GraphStep>()>;
    // Each level is a function and not a ready list because rules edit the steps in place, and
    // each rule, like both full passes below, has to start from the written form.
    const std::vector<Make> levels = {
        [] {
            std::vector<mvt::GraphStep> s;
            s.push_back(optrule_v());
            s.push_back(optrule_count());
            return s;
        },
        [] {
            // Once both filters are folded into the start, count() stands right behind it, so one
            // rule's change can open the way for another.
            std::vector<mvt::GraphStep> s;
            s.push_back(optrule_v());
            s.push_back(optrule_has_label({"a"}));
            s.push_back(optrule_has_id({"1"}));
            s.push_back(optrule_count());
            return s;
        },
        [] {
            std::vector<mvt::GraphStep> s;
            s.push_back(optrule_v());
            s.push_back(optrule_walk<nav::StepOutE>("out_e"));
            s.push_back(optrule_has_label({"knows"}));
            s.push_back(optrule_end<nav::StepInV>("in_v"));
            s.push_back(optrule_walk<nav::StepOut>("out"));
            return s;
        },
        [] {
            std::vector<mvt::GraphStep> s;
            s.push_back(optrule_v());
            s.push_back(optrule_walk<nav::StepOut>("out"));
            s.push_back(optrule_walk<nav::StepOut>("out"));
            s.push_back(optrule_has_id({"2"}));
            s.push_back(optrule_has_label({"b"}));
            return s;
        },
        [] {
            // A level without a start step gives the rules that fold filters into the start
            // nothing to fold into.
            std::vector<mvt::GraphStep> s;
            s.push_back(optrule_has_label({"a"}));
            s.push_back(optrule_has_id({"1"}));
            return s;
        },
    };
    std::size_t changed = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        for (auto name : mvt::kOptimizerRuleNames) {
            std::vector<mvt::GraphStep> steps = levels[i]();
            // The shape is taken before the rule runs, because the rule may change the steps it
            // describes.
            const mvt::LevelShape shape = mvt::LevelShape::of(steps);
            auto rule = mvt::OptimizationRule::make(name);
            // The check binds one way: a rule that changes the level must have been let through,
            // but a rule that is let through may still change nothing.
            if (rule->apply_to_steps(steps)) {
                ++changed;
                EXPECT_TRUE(rule->may_apply(shape)) << name << " on level " << i;
            }
        }
        // The whole optimizer on the level gives what the rules give one after another.
        std::vector<mvt::GraphStep> one_by_one = levels[i]();
        // Rules build on each other's output, so their order counts; both passes take it from
        // kOptimizerRuleNames.
        for (auto name : mvt::kOptimizerRuleNames) mvt::OptimizationRule::make(name)->apply_to_steps(one_by_one);
        std::vector<mvt::GraphStep> together = levels[i]();
        mvt::TraversalOptimizer optimizer;
        for (auto name : mvt::kOptimizerRuleNames) optimizer.rules.push_back(mvt::OptimizationRule::make(name));
        optimizer.apply(together);
        EXPECT_EQ(optrule_texts(together), optrule_texts(one_by_one)) << "level " << i;
    }
    // The shape check is tested only when a rule changes a level, so without this floor the test
    // could pass with hardly a rule at work.
    EXPECT_GE(changed, 6u);
}
