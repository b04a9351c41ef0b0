// The executor loop and its bookkeeping: modulators, error positions, the
// traverser limit, the profile, fused counts and count().
#include "executor_fixture.hpp"

using namespace executor_testing;

namespace {

// With no steps there is nothing to run, so the two traversers handed in must come back as the
// answer, neither an error nor an empty batch.
TEST_F(ExecutorTest, EmptyStepListReturnsTheBatch) {
    std::vector<GraphStep> steps;
    std::vector<Traverser> in{num(1), num(2)};
    auto out = exec(steps, in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 2u);
}

// A modulator at the head has no earlier step to attach to, so its failure carries its own text
// and the level's first position. The base here starts positions at 4, and the error must report
// 4, not 0.
TEST_F(ExecutorTest, HeadModulatorFailsAsByAtTheFirstPosition) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepBadBy>("by"));
    steps.push_back(make<StepConst>("constant", 1));
    auto out = exec(steps, {num(1)}, {}, LevelBase{std::nullopt, 4});
    ASSERT_FALSE(out);
    const auto* f = out.error()->as<TraverserError::StepFailed>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->step_name, "by()");
    EXPECT_EQ(f->step_index, 4u);
}

TEST_F(ExecutorTest, TrailingModulatorFailsBeforeItsStepRunsAndNamesIt) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 1));
    auto second = make<StepConst>("constant", 2);
    // The step is moved into the list on the next line, so the call counter is taken from it
    // first. It is shared with the step and can still be read after the run.
    auto calls = static_cast<StepConst&>(second.object()).calls;
    steps.push_back(std::move(second));
    steps.push_back(make<StepBadBy>("by"));
    // The base gives child index 7 and first position 0. The failing by() follows the second
    // constant, so the error names constant(2) at position 0 + 1 = 1 and carries the 7 along.
    auto out = exec(steps, {num(1)}, {}, LevelBase{7, 0});
    ASSERT_FALSE(out);
    const auto* f = out.error()->as<TraverserError::StepFailed>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->step_name, "constant(2)");
    EXPECT_EQ(f->step_index, 1u);
    EXPECT_EQ(f->child_index, 7u);
    // Zero calls proves the order: the trailing modulator is applied before its step sees a
    // traverser, so its failure leaves the step unrun.
    EXPECT_EQ(*calls, 0);
}

TEST_F(ExecutorTest, ModulatorAtHeadPassesTheBatchAndTakesNoPosition) {
    struct GoodBy final : GraphStepModulator {
        void fmt(std::string& out) const override { out += "by()"; }
        std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<GoodBy>(*this); }
    };
    std::vector<GraphStep> steps;
    steps.push_back(make<GoodBy>("by"));
    // The input 5 matches the last argument here, which makes the constant fail. The failure is
    // wanted because the error exposes the position the step was given.
    steps.push_back(make<StepConst>("constant", 1, 5));
    auto out = exec(steps, {num(5)});
    ASSERT_FALSE(out);
    // The constant is the second entry in the list but reports position 0, since the by() ahead of
    // it is not counted. Code that took the vector index as the position would report 1.
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_index, 0u);
}

TEST_F(ExecutorTest, ShortRequirementListGivesFullPaths) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 1));
    steps.push_back(make<StepConst>("constant", 2));
    // One requirement is given for two steps. The first runs under none and leaves no path entry;
    // the second has no entry of its own and falls back to full, so the final path holds exactly
    // one position. A fallback to none would give zero.
    auto out = exec(steps, {num(0)}, {PathRequirement::none()});
    ASSERT_TRUE(out);
    const auto path = ctx->paths.materialize((*out)[0].path).steps;
    EXPECT_EQ(path.size(), 1u);
}

TEST_F(ExecutorTest, ChildLevelErrorsChainOneStepFailedPerLevel) {
    // Runs a nested traversal once per incoming traverser and forwards its results, which gives
    // the test a second executor level with its own error wrapping.
    struct StepChild final : GraphStepFlatMap {
        AnonymousTraversal child;
        void fmt(std::string& out) const override { out += "local(" + child.text() + ")"; }
        Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override {
            auto r = child.apply_to(ctx, t);
            // The child's error is handed up unchanged. The outer loop adds its own StepFailed, so
            // wrapping it here as well would break the rule of one StepFailed per level.
            if (!r) return std::unexpected(std::move(r.error()));
            for (auto& x : *r) out.push_back(std::move(x));
            return {};
        }
        std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&child}; }
        std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepChild>(*this); }
    };
    std::vector<GraphStep> steps;
    auto local = make<StepChild>("local");
    // The child step is added through the step's object before the move below, while the local
    // handle still owns it.
    static_cast<StepChild&>(local.object()).child.steps.push_back(make<StepConst>("constant", 1, 3));
    steps.push_back(std::move(local));
    auto out = exec(steps, {num(3)});
    ASSERT_FALSE(out);
    const auto* outer = out.error()->as<TraverserError::StepFailed>();
    ASSERT_TRUE(outer);
    // The chain is read from the outside in: the outer StepFailed holds the child level's
    // StepFailed, which names constant(1) and holds the original QueryExecution error.
    const auto* nested = outer->source->as<TraverserError::StepFailed>();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->step_name, "constant(1)");
    EXPECT_TRUE(nested->source->as<TraverserError::QueryExecution>());
}

TEST_F(ExecutorTest, TraverserLimitCountsTraversersNotBulks) {
    ctx->options.max_traversers = 4;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 2));
    // Two traversers doubled give 4, exactly the limit, and that is still allowed. The huge bulks
    // are there to show they play no part: adding them would pass the limit at once and even
    // overflow 64 bits.
    auto at_limit = exec(steps, {num(1, 1000), num(2, UINT64_MAX)});
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), 4u);
    // Three traversers doubled give 6. The message reports the size reached, not the first number
    // past the limit.
    auto over = exec(steps, {num(1), num(2), num(3)});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error()->as<TraverserError::StepFailed>()->step_name, "times(2)");
    EXPECT_EQ(inner(over.error()).message(), "Resource limit 'traversal.max_traversers' exceeded (limit 4, reached 6)");
}

TEST_F(ExecutorTest, EstimatedMemoryBudgetCountsTheBatch) {
    BudgetBaseline b;
    b.limit = 1000;
    b.baseline_footprint = 100;
    // Taking the graph's present element count as the baseline means the graph itself adds no
    // growth, so the estimate is the footprint of 100 plus the batch alone.
    b.baseline_elements = run_graph->element_count();
    ctx->options.memory = b;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 11));
    ASSERT_TRUE(exec(steps, {num(1)}));  // 100 + 80 * 11 = 980
    // Two inputs repeated 11 times make 22 traversers: 100 + 80 * 22 = 1860, past the limit of
    // 1000.
    auto over = exec(steps, {num(1), num(2)});
    ASSERT_FALSE(over);
    EXPECT_EQ(inner(over.error()).message(), "Resource limit 'memory.limit' exceeded (limit 1000, reached 1860)");
}

TEST_F(ExecutorTest, ProfileRecordsFusedCountsAndRepeatedRuns) {
    ctx->flags |= TraverserContext::kProfileFlag;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 3));
    steps.push_back(make<StepCount>("count"));
    // The same steps run twice on one context, so the second run has to add to the existing
    // profile nodes. That is why two roots are expected afterwards and not four.
    for (int i = 0; i < 2; ++i) {
        auto out = exec(steps, {num(1), num(2)});
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ(int_of((*out)[0]), 6);
    }
    ASSERT_EQ(ctx->profile.roots.size(), 2u);
    const auto& times = ctx->profile.roots[0];
    const auto& count = ctx->profile.roots[1];
    // Each run takes 2 traversers into times(3) and yields 6, so two runs total 4 in and 12 out.
    // The count step must show the same 12 as its input and one answer per run, 2 in all, even
    // when the two steps are run as one.
    EXPECT_EQ(times.calls, 2u);
    EXPECT_EQ(times.count_in, 4u);
    EXPECT_EQ(times.traverser_count, 12u);
    EXPECT_EQ(count.count_in, 12u);
    EXPECT_EQ(count.traverser_count, 2u);
    EXPECT_FALSE(times.memory.has_value());
    // An empty stack shows that each profile node opened during the runs was closed again.
    EXPECT_TRUE(ctx->profile.stack.empty());
}

TEST_F(ExecutorTest, ModulatorGetsNoProfileNode) {
    struct GoodBy final : GraphStepModulator {
        void fmt(std::string& out) const override { out += "by()"; }
        std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<GoodBy>(*this); }
    };
    ctx->flags |= TraverserContext::kProfileFlag;
    std::vector<GraphStep> steps;
    steps.push_back(make<GoodBy>("by"));
    steps.push_back(make<StepConst>("constant", 1));
    steps.push_back(make<GoodBy>("by"));
    // Modulators stand on both sides of the constant, yet the profile may hold just the constant's
    // node, still at position 0.
    ASSERT_TRUE(exec(steps, {num(1)}));
    ASSERT_EQ(ctx->profile.roots.size(), 1u);
    EXPECT_EQ(ctx->profile.roots[0].key.step_index, 0u);
}

// ---- count() ----

struct CountCase {
    // One incoming traverser is built per entry, so an empty list means an empty batch.
    std::vector<std::uint64_t> bulks;
    // Copied to the context's bulked flag, which decides whether count() adds up bulks or counts
    // traversers.
    bool merged;
    std::int64_t expected;
};

class CountStep : public ExecutorTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountStep, CountsBulksOnceMerged) {
    const auto& c = GetParam();
    ctx->bulked = c.merged;
    std::vector<Traverser> in;
    for (auto b : c.bulks) in.push_back(num(1, b));
    std::vector<GraphStep> steps;
    steps.push_back(make<StepCount>("count"));
    auto out = exec(steps, in);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(int_of((*out)[0]), c.expected);
    // The answer is a single fresh traverser of bulk 1; the bulks it counted live on in its value
    // alone.
    EXPECT_EQ((*out)[0].bulk, 1u);
}

// Bulks 2 and 5 give 2 + 5 = 7 when merged, but 2 when not, one for each traverser. An empty batch
// still answers, with 0.
INSTANTIATE_TEST_SUITE_P(Cases, CountStep,
                         ::testing::Values(CountCase{{2, 5}, true, 7}, CountCase{{2, 5}, false, 2},
                                           CountCase{{}, true, 0}));

TEST_F(ExecutorTest, CountOfCountIsOneAndFullCountHasOnePosition) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepCount>("count"));
    steps.push_back(make<StepCount>("count"));
    // The first count turns three traversers into one, so the second answers 1. Both ask for full
    // paths, but the result's path holds a single position and not one per count.
    auto out = exec(steps, {num(1), num(2), num(3)}, {PathRequirement::full(), PathRequirement::full()});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(int_of((*out)[0]), 1);
    EXPECT_EQ(ctx->paths.materialize((*out)[0].path).steps.size(), 1u);
}

TEST_F(ExecutorTest, CountOverflowIsNotWrapped) {
    ctx->bulked = true;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepCount>("count"));
    // Each bulk of 2^62 fits, but their sum is 2^63, one more than a signed 64-bit count can hold.
    // The error must arrive as a bare BulkOverflow naming the step, with no StepFailed around it.
    auto out = exec(steps, {num(1, 1ull << 62), num(1, 1ull << 62)});
    ASSERT_FALSE(out);
    const auto* o = out.error()->as<TraverserError::BulkOverflow>();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->step, "count");
}

// ---- filters ----

TEST_F(ExecutorTest, FilterKeepsSurvivingBulkAndDropsZero) {
    std::vector<GraphStep> steps;
    // The filter returns the bulk that survives, not a yes or no, and 0 drops the traverser. Here
    // 5 becomes 3, the traverser with value 0 goes, and 3 becomes 1, with the order kept.
    steps.push_back(make<StepThin>("thin", [](const Traverser& t) -> TResult<std::uint64_t> {
        return int_of(t) == 0 ? 0 : t.bulk - 2;
    }));
    auto out = exec(steps, {num(1, 5), num(0, 5), num(2, 3)});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].bulk, 3u);
    EXPECT_EQ(int_of((*out)[1]), 2);
    EXPECT_EQ((*out)[1].bulk, 1u);
}

TEST_F(ExecutorTest, FilterBeforeCountAddsSurvivingBulksEvenUnmerged) {
    std::vector<GraphStep> steps;
    // The surviving bulk is set to the traverser's value, so the inputs 2, 0 and 5 count as 2 + 0
    // + 5 = 7. The context is not marked as bulked, and counting the survivors would give 2
    // instead.
    steps.push_back(make<StepThin>("thin",
                                   [](const Traverser& t) -> TResult<std::uint64_t> { return std::uint64_t(int_of(t)); }));
    steps.push_back(make<StepCount>("count"));
    auto out = exec(steps, {num(2), num(0), num(5)});
    ASSERT_TRUE(out);
    EXPECT_EQ(int_of((*out)[0]), 7);
    // An empty batch must still reach count() and yield one traverser holding 0.
    auto none = exec(steps, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(int_of((*none)[0]), 0);
}

TEST_F(ExecutorTest, FilterCountPastSignedRangeFailsUnwrapped) {
    std::vector<GraphStep> steps;
    // The incoming bulks are ordinary; it is the filter's answers that add up to 2 * 2^62 = 2^63
    // and leave the signed range. As with a plain count(), the overflow comes back without a
    // StepFailed.
    steps.push_back(make<StepThin>("thin",
                                   [](const Traverser&) -> TResult<std::uint64_t> { return 1ull << 62; }));
    steps.push_back(make<StepCount>("count"));
    auto out = exec(steps, {num(1), num(2)});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error()->as<TraverserError::BulkOverflow>());
}

TEST_F(ExecutorTest, FilterErrorIsWrappedWithTheFilterName) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepThin>("thin",
                                   [](const Traverser&) -> TResult<std::uint64_t> { return fail(boom()); }));
    // Unlike an overflow in the count, an error raised by the filter itself is wrapped, and the
    // wrapper names the filter.
    auto out = exec(steps, {num(1)});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_name, "thin()");
}

// ---- inject() ----

TEST_F(ExecutorTest, InjectAppendsAfterTheBatchAndCountsEverything) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepInject>("inject",
                                     std::vector<ElementProperty>{ElementProperty::integer(1), ElementProperty::integer(2)}));
    auto out = exec(steps, {num(9)}, {PathRequirement::full()});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ(int_of((*out)[0]), 9);
    // The traverser that passes through keeps the empty path it came with, while an injected value
    // starts a path of one position.
    EXPECT_TRUE((*out)[0].path.is_none());
    EXPECT_EQ(ctx->paths.materialize((*out)[2].path).steps.size(), 1u);

    ctx->bulked = true;
    steps.push_back(make<StepCount>("count"));
    // The incoming traverser counts with its bulk of 4 and the two injected values with 1 each: 4
    // + 2 = 6.
    auto counted = exec(steps, {num(9, 4)});
    ASSERT_TRUE(counted);
    EXPECT_EQ(int_of((*counted)[0]), 6);
}

// ---- barriers ----

TEST_F(ExecutorTest, FailingBarrierBeforeCountFailsUnlessItAlwaysEmits) {
    // A barrier that may answer nothing runs before count() and its failure ends the run.
    std::vector<GraphStep> steps;
    steps.push_back(make<StepReduce>("sum", StepReduce::Mode::Fail, false));
    steps.push_back(make<StepCount>("count"));
    auto out = exec(steps, {num(1)});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_name, "reduce()");

    // One that always answers one traverser is not run at all: the count is 1.
    std::vector<GraphStep> always;
    // The reduction is set to fail so that running it could not go unnoticed. It is built apart
    // from its GraphStep so the call counter can be taken before ownership passes on.
    auto reduce = std::make_unique<StepReduce>(StepReduce::Mode::Fail, true);
    auto calls = reduce->calls;
    always.push_back(GraphStep("fold", std::move(reduce)));
    always.push_back(make<StepCount>("count"));
    auto counted = exec(always, {num(1), num(2)});
    ASSERT_TRUE(counted);
    ASSERT_EQ(counted->size(), 1u);
    EXPECT_EQ(int_of((*counted)[0]), 1);
    EXPECT_EQ(*calls, 0);
}

// Pairs what the barrier does when run with whether it promises an answer every time, and the
// count expected from the two.
struct BarrierCase {
    StepReduce::Mode mode;
    bool always;
    std::int64_t count;
};
class BarrierCount : public ExecutorTest, public ::testing::WithParamInterface<BarrierCase> {};

TEST_P(BarrierCount, CountsWhatTheBarrierAnswered) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepReduce>("sum", GetParam().mode, GetParam().always));
    steps.push_back(make<StepCount>("count"));
    // The batch is empty, so any count above 0 comes from the barrier's own answer. Asking for
    // full paths on the barrier must not leak into the count, whose requirement is none.
    auto out = exec(steps, {}, {PathRequirement::full(), PathRequirement::none()});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(int_of((*out)[0]), GetParam().count);
    EXPECT_TRUE((*out)[0].path.is_none());
}

// The first and last cases both count 1, but only the first can be known ahead from the promise.
// Without that promise the barrier has to run to tell one answer from none.
INSTANTIATE_TEST_SUITE_P(Cases, BarrierCount,
                         ::testing::Values(BarrierCase{StepReduce::Mode::One, true, 1},
                                           BarrierCase{StepReduce::Mode::Nothing, false, 0},
                                           BarrierCase{StepReduce::Mode::One, false, 1}));

TEST_F(ExecutorTest, BarrierAnswerStartsAFreshPath) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 1));
    steps.push_back(make<StepReduce>("fold", StepReduce::Mode::One, true));
    // Both constants record a path position under full, yet the barrier's answer has a path of 1
    // and not 2: it stands for the whole batch and follows no single traverser's history.
    auto out = exec(steps, {num(1), num(2)}, {PathRequirement::full(), PathRequirement::full()});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(ctx->paths.materialize((*out)[0].path).steps.size(), 1u);
    EXPECT_EQ(int_of((*out)[0]), 2);
    // A barrier that answers nothing leaves an empty batch, which is a success and not an error.
    auto nothing = make<StepReduce>("sum", StepReduce::Mode::Nothing, false);
    std::vector<GraphStep> empty_steps;
    empty_steps.push_back(std::move(nothing));
    auto empty = exec(empty_steps, {num(1)});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(ExecutorTest, FlatBarrierCountsItsNewBatch) {
    std::vector<GraphStep> steps;
    // This barrier hands on a batch, not a single answer, so count() must measure what came out of
    // it: 2 + 3 = 5 when bulked, 2 traversers when not, and 0 when everything is discarded.
    steps.push_back(make<StepKeep>("barrier"));
    steps.push_back(make<StepCount>("count"));
    ctx->bulked = true;
    auto merged = exec(steps, {num(1, 2), num(2, 3)});
    ASSERT_TRUE(merged);
    EXPECT_EQ(int_of((*merged)[0]), 5);
    ctx->bulked = false;
    auto plain = exec(steps, {num(1, 1), num(2, 1)});
    EXPECT_EQ(int_of((*plain)[0]), 2);
    std::vector<GraphStep> discard;
    discard.push_back(make<StepKeep>("discard", true));
    discard.push_back(make<StepCount>("count"));
    auto zero = exec(discard, {num(1)});
    EXPECT_EQ(int_of((*zero)[0]), 0);
}

// ---- side effects and as() ----

TEST_F(ExecutorTest, SideEffectOverEmptyBatchStillDeclaresAndFinishes) {
    std::vector<GraphStep> steps;
    auto rec = make<StepRecord>("store");
    auto& r = static_cast<StepRecord&>(rec.object());
    // Both counters are taken before the step is moved into the list, and they are read after the
    // run.
    auto declared = r.declared, finished = r.finished;
    steps.push_back(std::move(rec));
    steps.push_back(make<StepConst>("constant", 1));
    // No traverser reaches the step, but it must still declare its side effect and finish it
    // exactly once, so the loop may not skip a step merely because the batch is empty.
    ASSERT_TRUE(exec(steps, {}));
    EXPECT_EQ(*declared, 1);
    EXPECT_EQ(*finished, 1);
}

TEST_F(ExecutorTest, SideEffectFailureStopsBeforeFinish) {
    std::vector<GraphStep> steps;
    auto rec = make<StepRecord>("fail", 1);
    auto& r = static_cast<StepRecord&>(rec.object());
    auto seen = r.seen;
    auto finished = r.finished;
    steps.push_back(std::move(rec));
    auto out = exec(steps, {num(1), num(2), num(3)});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_name, "record()");
    // Nothing was recorded before the failure, and finish must not run after it.
    EXPECT_TRUE(seen->empty());
    EXPECT_EQ(*finished, 0);
}

TEST_F(ExecutorTest, SideEffectBeforeCountRecordsAllThenCounts) {
    ctx->bulked = true;
    std::vector<GraphStep> steps;
    auto rec = make<StepRecord>("store");
    auto seen = static_cast<StepRecord&>(rec.object()).seen;
    steps.push_back(std::move(rec));
    steps.push_back(make<StepCount>("count"));
    auto out = exec(steps, {num(1, 2), num(2, 3)});
    ASSERT_TRUE(out);
    EXPECT_EQ(int_of((*out)[0]), 5);
    // The step records once per traverser, 2 in all, while count() adds their bulks to 5. The
    // count may not bypass a step that has side effects.
    EXPECT_EQ(seen->size(), 2u);
}

TEST_F(ExecutorTest, NoneRequirementAfterFullClearsPaths) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 1));
    steps.push_back(make<StepRecord>("store"));
    // The constant records a path under full, and the following step's none must strip it from the
    // traversers passing through. The second run, with full on both steps, shows that the
    // requirement clears the path and not the step.
    auto out = exec(steps, {num(1)}, {PathRequirement::full(), PathRequirement::none()});
    ASSERT_TRUE(out);
    EXPECT_TRUE((*out)[0].path.is_none());
    auto kept = exec(steps, {num(1)}, {PathRequirement::full(), PathRequirement::full()});
    EXPECT_FALSE((*kept)[0].path.is_none());
}

}  // namespace
