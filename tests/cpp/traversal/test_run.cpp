/*
 * Runs short traversals against a fake graph that counts commits, rollbacks and open units, and
 * checks what a run returns and how it leaves the graph. Two small steps, one that doubles its
 * input and one that fails, make the outcomes easy to predict. Whole runs go through a source: the
 * steps are pushed, run() executes them, and the unit of work ends in a commit or a rollback.
 * Child traversals are evaluated directly on a context instead, and the helpers that locate steps
 * for error reports are called as plain functions.
 */
#include <gtest/gtest.h>

#include "fake_graph.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine::traversal;
using marrowvine::value::ElementProperty;
using testing_support::FakeGraph;

namespace {

// Emits its input twice.
class StepTwice final : public GraphStepFlatMap {
 public:
    void fmt(std::string& out) const override { out += "twice()"; }
    Status process(TraverserContext&, Traverser t, std::vector<Traverser>& out) const override {
        out.push_back(t);
        // The copy has to be pushed before the move, which leaves t unusable. Both outputs keep
        // the bulk of the input, so bulk 5 becomes two traversers of bulk 5.
        out.push_back(std::move(t));
        return {};
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepTwice>(*this); }
};

// Fails on every traverser.
class StepBoom final : public GraphStepFilter {
 public:
    void fmt(std::string& out) const override { out += "boom()"; }
    TResult<bool> process(TraverserContext&, const Traverser&) const override {
        // The error says nothing about the step's position; the run wraps it in a StepFailed that
        // does.
        return fail(TraverserError::QueryExecution{"boom", "it broke"});
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepBoom>(*this); }
};

class RunTest : public ::testing::Test {
 protected:
    FakeGraph graph;
    // Handles follow the order of adding, so ids 1, 2 and 3 get indexes 0, 1 and 2.
    void SetUp() override {
        graph.add("1", {"person"});
        graph.add("2", {"software"});
        graph.add("3", {"person"});
        graph.is_writable = true;
    }
    GraphTraversalSource source(std::vector<GraphStep> steps) {
        GraphTraversalSource s(graph);
        for (auto& step : steps) push_step_into(s.steps, std::move(step), "g");
        return s;
    }
};

// Expects each traverser to carry a computed number; any other kind of value has no number to
// read.
std::vector<std::int64_t> ints(const std::vector<Traverser>& list) {
    std::vector<std::int64_t> out;
    for (const auto& t : list) out.push_back(t.value.as<marrowvine::value::tv::Computed>()->value.number().as_int());
    return out;
}

}  // namespace

TEST_F(RunTest, StartStepScansAndCommits) {
    auto s = source({GraphStep::make<StepV>("v")});
    auto out = s.run();
    ASSERT_TRUE(out.result.has_value());
    EXPECT_EQ(out.result->size(), 3u);
    EXPECT_EQ(graph.commits, 1);
    EXPECT_EQ(graph.units_open, 0);
    auto labelled = source({GraphStep::make<StepV>("v")});
    labelled.steps[0].init().set_labels(LabelList{"person"});
    EXPECT_EQ(labelled.run().result->size(), 2u);
    // Ids are looked up in the order given, and the unknown 9 is skipped without an error. The
    // first hit is therefore vertex 3, whose handle index is 2.
    auto by_id = source({GraphStep::make<StepV>("v", LabelList{"3", "9", "1"})});
    auto found = by_id.run();
    ASSERT_EQ(found.result->size(), 2u);
    EXPECT_EQ((*found.result)[0].value.as<marrowvine::value::tv::Vertex>()->handle.index, 2u);
}

TEST_F(RunTest, InjectAndTwiceWithExpansion) {
    auto s = source({GraphStep::make<StepInject>("inject",
                                                 std::vector<ElementProperty>{ElementProperty::integer(4),
                                                                              ElementProperty::integer(5)}),
                     GraphStep::make<StepTwice>("twice")});
    auto out = s.internal_to_list_expanded("to_list");
    ASSERT_TRUE(out.has_value());
    // The outputs of one input stay together, giving 4, 4, 5, 5 and not 4, 5, 4, 5.
    EXPECT_EQ(ints(*out), (std::vector<std::int64_t>{4, 4, 5, 5}));
}

TEST_F(RunTest, FailuresAreLocatedAndRolledBack) {
    auto s = source({GraphStep::make<StepV>("v"), GraphStep::make<StepBoom>("boom")});
    auto out = s.run();
    ASSERT_FALSE(out.result.has_value());
    const auto* failed = out.result.error()->as<TraverserError::StepFailed>();
    ASSERT_NE(failed, nullptr);
    // The name is the step's printed text, and the index counts from 0, so boom is 1 behind v.
    EXPECT_EQ(failed->step_name, "boom()");
    EXPECT_EQ(failed->step_index, 1u);
    ASSERT_EQ(graph.rollbacks.size(), 1u);
    // The graph is told the same message the caller gets, and the unit is closed.
    EXPECT_EQ(graph.rollbacks[0], out.result.error()->message());
    EXPECT_EQ(graph.units_open, 0);
}

TEST_F(RunTest, RejectedTopLevelModulatorIsReportedAsG) {
    // A by() at the very start has no step to modify, so the refusal is reported against the root
    // name set here.
    auto s = source({GraphStep::make<StepBy>("by", By(By::Label{}))});
    s.steps[0].modulator().rename_root("g");
    auto out = s.run();
    ASSERT_FALSE(out.result.has_value());
    EXPECT_NE(out.result.error()->diagnostic_body().find("`g()` cannot use its by() #1"), std::string::npos);
}

TEST_F(RunTest, BadOptionsFailBeforeAnyUnit) {
    auto s = source({GraphStep::make<StepV>("v")});
    s.options.emplace("bulk.merge", ElementProperty::string("x"));
    auto out = s.run();
    ASSERT_FALSE(out.result.has_value());
    // Neither a commit nor a rollback is recorded, because the bad option is found before a unit
    // is opened.
    EXPECT_EQ(graph.commits, 0);
    EXPECT_TRUE(graph.rollbacks.empty());
    EXPECT_EQ(out.expansion.limits.max_expansion, UINT64_MAX);
}

TEST_F(RunTest, ChildEvaluation) {
    TraverserContext ctx(graph);
    AnonymousTraversal empty;
    Traverser t(TraverserValue::computed(ElementProperty::integer(7)), PathRef::none(), 3, SackRef::none());
    // An empty child passes its input through, so exists() is true. first() hands back a single
    // result with bulk 1, although the input stood for 3.
    EXPECT_TRUE(*empty.exists(ctx, t));
    auto first = empty.first(ctx, t);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->bulk, 1u);

    AnonymousTraversal twice;
    twice.push_step(GraphStep::make<StepTwice>("twice"));
    t.bulk = 5;
    auto applied = twice.apply_to(ctx, t);
    ASSERT_TRUE(applied.has_value());
    ASSERT_EQ(applied->size(), 2u);
    EXPECT_EQ((*applied)[0].bulk, 5u);
    // quad holds one doubling step, so two outputs of 2^62 come back. Together they make 2^63,
    // which still fits in an unsigned 64-bit count.
    t.bulk = 1ull << 62;
    Traverser big = t;
    AnonymousTraversal quad;
    quad.push_step(GraphStep::make<StepTwice>("twice"));
    auto scaled = quad.apply_to(ctx, big);
    EXPECT_TRUE(scaled.has_value());

    AnonymousTraversal boom;
    boom.push_step(GraphStep::make<StepBoom>("boom"));
    // Set before the failing child runs, to check that an error on the way out does not leave the
    // flag changed.
    ctx.in_repeat = true;
    auto err = boom.exists(ctx, t);
    ASSERT_FALSE(err.has_value());
    EXPECT_TRUE(ctx.in_repeat);
    EXPECT_NE(err.error()->as<TraverserError::StepFailed>(), nullptr);
}

TEST(Locate, ModulatedStepAndDisplaySteps) {
    std::vector<GraphStep> steps;
    steps.push_back(GraphStep::make<StepV>("v"));
    steps.push_back(GraphStep::make<StepBy>("by"));
    // The by() at index 1 belongs to the v step at index 0, while v itself modifies nothing and
    // gives no result.
    auto target = source::modulated_step(steps, 1);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->first, 0u);
    EXPECT_FALSE(source::modulated_step(steps, 0).has_value());
    // Removing the display step at index 1 shifts what follows, so position 2, which named b(),
    // becomes 1.
    auto [texts, positions] = source::without_display_steps({"a()", "limit(1) [display]", "b()"}, {2});
    EXPECT_EQ(texts, (std::vector<std::string>{"a()", "b()"}));
    EXPECT_EQ(positions, (std::vector<std::size_t>{1}));
    // The by() is folded into the step it modifies, so two steps give one line; the position
    // passes through as given.
    auto frame = source::plan_frame(steps, nullptr, 3);
    EXPECT_EQ(frame.steps.size(), 1u);
    EXPECT_EQ(frame.position, 3u);
    // Repeats of one label count as a single label. Two different labels, or none, give no result.
    EXPECT_EQ(source::single_label({"a", "a"}), std::optional<std::string_view>("a"));
    EXPECT_EQ(source::single_label({"a", "ab"}), std::nullopt);
    EXPECT_EQ(source::single_label({}), std::nullopt);
}
