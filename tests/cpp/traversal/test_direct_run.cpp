// Child levels ending in count() run per traverser without the batch executor
// where that gives the executor's answer; failures, cancellation and limits
// come out as the executor reports them.
#include "executor_fixture.hpp"

#include "traversal/physical/direct_run.hpp"

namespace executor_testing {
namespace {

// Prepares child levels so that the same steps can go through the direct run and through the
// executor, and their answers, errors and tick counts can be compared.
class DirectRunTest : public ExecutorTest {
 protected:
    AnonymousTraversal child(std::vector<GraphStep> steps) {
        AnonymousTraversal level(std::move(steps));
        // Sized to the steps, since shape_of() refuses a plan of another length. Both requirements
        // must be in place before plan_child() decides how the level may run.
        level.path_requirements.assign(level.steps.size(), PathRequirement::none());
        level.entry_requirement = PathRequirement::none();
        marrowvine::traversal::physical::plan_child(level);
        return level;
    }
    static GraphStep count() { return make<StepCount>("count"); }
};

TEST_F(DirectRunTest, ShapesTakenAndRefused) {
    // Asks for the shape with no path needed anywhere, so a refusal comes from the steps
    // themselves or from the two flags.
    const auto shape = [](std::vector<GraphStep> steps, bool barrier_tail = false, bool across = false) {
        std::vector<PathRequirement> plan(steps.size(), PathRequirement::none());
        return direct_run::shape_of(steps, plan, PathRequirement::none(), barrier_tail, across).has_value();
    };
    const auto steps = [](auto... s) {
        std::vector<GraphStep> v;
        (v.push_back(std::move(s)), ...);
        return v;
    };
    EXPECT_TRUE(shape(steps(make<StepConst>("constant", 1), make<StepRepeatOut>("times", 2), count())));
    EXPECT_TRUE(shape(steps(count())));
    // Two expansions, an expansion before a filter, a batch step, a tail that is no count.
    EXPECT_FALSE(shape(steps(make<StepRepeatOut>("times", 2), make<StepRepeatOut>("times", 2), count())));
    EXPECT_FALSE(shape(steps(make<StepRepeatOut>("times", 2), make<StepThin>("thin", [](const Traverser& t) -> TResult<std::uint64_t> { return t.bulk; }), count())));
    EXPECT_FALSE(shape(steps(make<StepRepeatOut>("times", 2, true), count())));
    EXPECT_FALSE(shape(steps(make<StepConst>("constant", 1))));
    EXPECT_FALSE(shape(steps(make<StepRecord>("record"), count())));
    // A reducing tail other than count() is refused by default; the next line accepts the same
    // steps once barrier_tail is set.
    EXPECT_FALSE(shape(steps(make<StepConst>("constant", 1), make<StepReduce>("reduce", StepReduce::Mode::One, true))));
    EXPECT_TRUE(shape(steps(make<StepConst>("constant", 1), make<StepReduce>("reduce", StepReduce::Mode::One, true)), true));
    // A step that needs a path.
    std::vector<GraphStep> s = steps(make<StepRepeatOut>("times", 2), count());
    // A single step that needs its path is enough for a refusal.
    std::vector<PathRequirement> full{PathRequirement::full(), PathRequirement::none()};
    const PathRequirement none = PathRequirement::none();
    EXPECT_FALSE(direct_run::shape_of(s, full, none, false, false));
    // One entry for two steps: a plan that does not cover the steps is refused.
    std::vector<PathRequirement> short_plan{PathRequirement::none()};
    EXPECT_FALSE(direct_run::shape_of(s, short_plan, none, false, false));
    // The first step reads the path it is given: what its successors need says nothing of that.
    std::vector<PathRequirement> after_none{PathRequirement::none(), PathRequirement::none()};
    // The same steps and plan pass or fail by the entry requirement alone, whether it asks for one
    // label or for the full path.
    EXPECT_TRUE(direct_run::shape_of(s, after_none, none, false, false));
    EXPECT_FALSE(direct_run::shape_of(s, after_none, PathRequirement::labels("p"), false, false));
    EXPECT_FALSE(direct_run::shape_of(s, after_none, PathRequirement::full(), false, false));
}

TEST_F(DirectRunTest, CountsMatchTheExecutor) {
    // Five levels that the direct run accepts: an expansion, a mapped value before an expansion, a
    // mapped value alone, a thinning step and a bare count().
    std::vector<std::vector<GraphStep>> levels;
    levels.emplace_back();
    levels.back().push_back(make<StepRepeatOut>("times", 3));
    levels.back().push_back(count());
    levels.emplace_back();
    levels.back().push_back(make<StepConst>("constant", 1, std::nullopt, true));
    levels.back().push_back(make<StepRepeatOut>("times", 4));
    levels.back().push_back(count());
    levels.emplace_back();
    levels.back().push_back(make<StepConst>("constant", 2, std::nullopt, true));
    levels.back().push_back(count());
    levels.emplace_back();
    // Integer division makes this the case of an empty count: bulk 1 gives 1 / 2 = 0 and the
    // answer is 0, while bulk 5 gives 2.
    levels.back().push_back(make<StepThin>("thin", [](const Traverser& t) -> TResult<std::uint64_t> { return t.bulk / 2; }));
    levels.back().push_back(count());
    levels.emplace_back();
    levels.back().push_back(count());
    for (bool bulked : {false, true}) {
        // The flag has to agree with the traversers used below, which have bulk 5 when it is set
        // and bulk 1 otherwise.
        ctx->bulked = bulked;
        for (auto& steps : levels) {
            for (std::int64_t v : {1, 2}) {
                auto level = child(steps);
                // first() runs a child on one unit of the traverser's bulk.
                auto direct = level.first(*ctx, num(v, bulked ? 5 : 1));
                // The executor gets bulk 1 here, to match the single unit that first() takes.
                auto whole = exec(steps, {num(v)});
                ASSERT_TRUE(direct && whole);
                ASSERT_TRUE(direct->has_value());
                ASSERT_EQ(whole->size(), 1u);
                EXPECT_EQ(int_of(**direct), int_of(whole->front())) << level.text() << " bulked=" << bulked;
                // A fold counts the whole bulk, as the executor does over a batch.
                const auto shape = direct_run::shape_of(steps, level.path_requirements, level.entry_requirement, false, true);
                ASSERT_TRUE(shape);
                auto counted = direct_run::count_of(*ctx, steps, *shape, num(v, bulked ? 5 : 1));
                // Unlike the run above, this one gets the same bulk as count_of().
                auto batch = exec(steps, {num(v, bulked ? 5 : 1)});
                ASSERT_TRUE(counted && batch);
                EXPECT_EQ(std::int64_t(*counted), int_of(batch->front())) << level.text() << " bulked=" << bulked;
            }
        }
    }
}

TEST_F(DirectRunTest, FailuresAreTheExecutors) {
    std::vector<GraphStep> steps;
    // The last argument is the input value on which the step fails, so num(7) below triggers it
    // before the expansion is reached.
    steps.push_back(make<StepConst>("constant", 1, 7));
    steps.push_back(make<StepRepeatOut>("times", 2));
    steps.push_back(count());
    auto level = child(std::move(steps));
    auto out = level.first(*ctx, num(7));
    ASSERT_FALSE(out);
    // The error has to carry the name of the step that failed, with its argument, although no
    // batch executor ran the step.
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_name, "constant(1)");

    std::vector<GraphStep> failing;
    // Here the expansion itself fails, directly before the count.
    failing.push_back(make<StepRepeatOut>("times", 2, false, true));
    failing.push_back(count());
    auto out2 = child(std::move(failing)).first(*ctx, num(1));
    ASSERT_FALSE(out2);
    EXPECT_EQ(out2.error()->as<TraverserError::StepFailed>()->step_name, "times(2)");
}

TEST_F(DirectRunTest, CancelledRunStops) {
    CancelToken token;
    // The deadline has no time limit, so only the token can stop the run. It still sees a cancel()
    // made on the local token later.
    ctx->deadline = Deadline::start(std::nullopt, token);
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 2));
    steps.push_back(count());
    auto level = child(std::move(steps));
    // Shows that the level works before the cancel, so the later error can only come from it.
    ASSERT_TRUE(level.first(*ctx, num(1)));
    token.cancel();
    // The cancel is seen within the sampling interval of the deadline's tick.
    bool stopped = false;
    // One run adds few ticks, so many runs on the same deadline are needed to reach a sample. The
    // bound ends the test if the cancel is never noticed.
    for (int i = 0; i < 5000 && !stopped; ++i) {
        auto out = level.first(*ctx, num(1));
        if (!out) {
            EXPECT_TRUE(inner(out.error()).as<TraverserError::Cancelled>());
            stopped = true;
        }
    }
    EXPECT_TRUE(stopped);
}

TEST_F(DirectRunTest, TraverserLimitStillApplies) {
    // With a limit of 0 even an expansion into two must be refused, though a direct count builds
    // no batch of them.
    ctx->options.max_traversers = 0;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 2));
    steps.push_back(count());
    auto out = child(std::move(steps)).first(*ctx, num(1));
    ASSERT_FALSE(out);
    EXPECT_TRUE(inner(out.error()).as<TraverserError::ResourceLimitExceeded>());
}

// A run that declines part way (a limit its count of the expansions meets first, a failing step)
// gives the deadline back what it counted: the plain run that follows leaves the counter where
// a run without shortcuts leaves it, and answers the same.
TEST_F(DirectRunTest, DeclinedRunsCountTheirTicksOnce) {
    struct Case {
        const char* name;
        std::function<std::vector<GraphStep>()> steps;
        bool listed;  // apply_to() (the list run) or first() (the count run)
        std::optional<std::int64_t> answer;  // none: the run fails
    };
    // One traverser becomes 3 and then 9. If asked to fail, the last step does so on 7, the value
    // that enters and passes through both expansions.
    const auto walks = [](bool fails) {
        std::vector<GraphStep> v;
        v.push_back(make<StepRepeatOut>("times", 3));
        v.push_back(make<StepRepeatOut>("times", 3));
        if (fails) v.push_back(make<StepConst>("constant", 1, 7));
        return v;
    };
    const std::vector<Case> cases{
        {"two walks past the limit together, not apart", [&] { return walks(false); }, true, 9},
        {"a failing step after two walks", [&] { return walks(true); }, true, std::nullopt},
        {"a failing step before the counted walk", [] {
             std::vector<GraphStep> v;
             v.push_back(make<StepConst>("constant", 1, 7));
             v.push_back(make<StepRepeatOut>("times", 3));
             v.push_back(count());
             return v;
         }, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // Indexed by the shortcuts flag: slot 1 is the run with them, slot 0 the plain one. A
        // failed run leaves its answer empty, which is what a case without an answer expects.
        std::uint32_t ticks[2] = {0, 0};
        std::optional<std::int64_t> answers[2];
        for (bool shortcuts : {true, false}) {
            ctx->options.shortcuts = shortcuts;
            // The expansions are 3 and 9, each within 10, but 3 + 9 = 12 is not. A direct run that
            // adds them up has to decline, and the plain run then answers 9.
            ctx->options.max_traversers = 10;
            // A new deadline for each run, so the counters compared below start equal.
            ctx->deadline = Deadline::start(std::nullopt, CancelToken());
            auto level = child(c.steps());
            if (c.listed) {
                auto out = level.apply_to(*ctx, num(7));
                if (out) answers[shortcuts] = std::int64_t(out->size());
            } else {
                auto out = level.first(*ctx, num(7));
                if (out && *out) answers[shortcuts] = int_of(**out);
            }
            ticks[shortcuts] = ctx->deadline->ticks();
        }
        EXPECT_EQ(answers[1], c.answer) << c.name;
        EXPECT_EQ(answers[0], c.answer) << c.name;
        EXPECT_EQ(ticks[1], ticks[0]) << c.name;
        // Rules out that the two counters agree only because neither run counted anything.
        EXPECT_GT(ticks[0], 0u) << c.name;
    }
}

}  // namespace
}  // namespace executor_testing
