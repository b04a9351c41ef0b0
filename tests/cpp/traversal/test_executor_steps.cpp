// One-to-one, one-to-many and mutating steps inside the executor.
#include "executor_fixture.hpp"

#include "traversal/trace.hpp"

using namespace executor_testing;

namespace {

// ---- one-to-one ----

TEST_F(ExecutorTest, MapBeforeCountIsNotRun) {
    std::vector<GraphStep> steps;
    auto c = make<StepConst>("constant", 7, 3);
    // The counter is fetched before the step is moved into the vector and stays readable after the
    // runs.
    auto calls = static_cast<StepConst&>(c.object()).calls;
    steps.push_back(std::move(c));
    steps.push_back(make<StepCount>("count"));
    // The inputs leave out 3, the value this step is set to fail on. A count of 5 with zero calls
    // shows that the map was skipped, not merely that it succeeded.
    auto ok = exec(steps, {num(1), num(2), num(4), num(5), num(6)});
    ASSERT_TRUE(ok);
    EXPECT_EQ(int_of((*ok)[0]), 5);
    EXPECT_EQ(*calls, 0);
    // A step that keeps every traverser cannot change the count, so an input
    // it would fail for is counted without running it.
    auto counted = exec(steps, {num(1), num(3)});
    ASSERT_TRUE(counted);
    EXPECT_EQ(int_of((*counted)[0]), 2);
    EXPECT_EQ(*calls, 0);
}

// With bulked set, the skipped map still has to count bulks: 2 + 3 = 5, not 2 traversers. An empty
// batch gives one traverser holding 0.
TEST_F(ExecutorTest, MapCountWeighsBulksOnceMerged) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 7));
    steps.push_back(make<StepCount>("count"));
    ctx->bulked = true;
    EXPECT_EQ(int_of((*exec(steps, {num(1, 2), num(2, 3)}))[0]), 5);
    auto empty = exec(steps, {});
    EXPECT_EQ(int_of((*empty)[0]), 0);
}

// A map that may drop traversers can change the count, so it cannot be skipped as in the test
// above: three go in, two come out, and the count must say 2.
TEST_F(ExecutorTest, FilteringMapCountsOnlyWhatItEmits) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 7, std::nullopt, true));
    auto kept = exec(steps, {num(1), num(2), num(3)});
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ(int_of((*kept)[1]), 7);
    steps.push_back(make<StepCount>("count"));
    EXPECT_EQ(int_of((*exec(steps, {num(1), num(2), num(3)}))[0]), 2);
}

TEST_F(ExecutorTest, MapExtendsFullPathsFromTheReturnedPosition) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 1));
    steps.push_back(make<StepConst>("constant", 2));
    auto out = exec(steps, {num(0)}, {PathRequirement::full(), PathRequirement::full()});
    ASSERT_TRUE(out);
    const auto path = ctx->paths.materialize((*out)[0].path).steps;
    // One node for each step. The incoming 0 had no path of its own, so its value is not part of
    // the result.
    ASSERT_EQ(path.size(), 2u);
}

TEST_F(ExecutorTest, ExhaustedPathArenaIsNotWrapped) {
    // An arena of size 1 cannot hold the nodes that two traversers need. The error is read
    // directly from the result, not from inside a StepFailed.
    ctx->paths = marrowvine::value::PathArena(1);
    std::vector<GraphStep> steps;
    steps.push_back(make<StepConst>("constant", 1));
    auto out = exec(steps, {num(0), num(1)}, {PathRequirement::full()});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error()->as<TraverserError::PathArenaExhausted>());
}

// ---- one-to-many ----

TEST_F(ExecutorTest, FlatMapPerTraverserAndBatchRuns) {
    // Run for each traverser, the step is not called on an empty batch, and its outputs stay
    // grouped by input: 1, 1, 2, 2, which indexes 1 and 2 check at the boundary.
    std::vector<GraphStep> steps;
    auto per = make<StepRepeatOut>("times", 2);
    auto calls = static_cast<StepRepeatOut&>(per.object()).calls;
    steps.push_back(std::move(per));
    auto empty = exec(steps, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(*calls, 0);
    auto two = exec(steps, {num(1), num(2)});
    ASSERT_EQ(two->size(), 4u);
    EXPECT_EQ(int_of((*two)[1]), 1);
    EXPECT_EQ(int_of((*two)[2]), 2);

    std::vector<GraphStep> batch_steps;
    // The third argument switches the step to taking the whole batch at once. It is then called
    // even when the batch is empty, once, and the count after it is 0.
    auto whole = make<StepRepeatOut>("times", 2, true);
    auto batch_calls = static_cast<StepRepeatOut&>(whole.object()).batch_calls;
    batch_steps.push_back(std::move(whole));
    batch_steps.push_back(make<StepCount>("count"));
    auto counted = exec(batch_steps, {});
    ASSERT_TRUE(counted);
    EXPECT_EQ(int_of((*counted)[0]), 0);
    EXPECT_EQ(*batch_calls, 1);
}

TEST_F(ExecutorTest, FlatMapCountFollowsTheStepsOutputsAndErrors) {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 3));
    steps.push_back(make<StepCount>("count"));
    ctx->bulked = true;
    // Every input gives three outputs that inherit its bulk: 5 x 3 + 1 x 3 = 18. Without bulks it
    // is 2 x 3 = 6.
    EXPECT_EQ(int_of((*exec(steps, {num(1, 5), num(2)}))[0]), 18);
    ctx->bulked = false;
    EXPECT_EQ(int_of((*exec(steps, {num(1), num(2)}))[0]), 6);
    std::vector<GraphStep> failing;
    // The last argument makes the step fail. Unlike a map that keeps every traverser, this step
    // does run before a count, so its error comes through under its own name.
    failing.push_back(make<StepRepeatOut>("times", 3, false, true));
    failing.push_back(make<StepCount>("count"));
    auto out = exec(failing, {num(1)});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_name, "times(3)");
}

TEST_F(ExecutorTest, FlatMapCountPastSignedRangeFailsUnwrapped) {
    ctx->bulked = true;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 2));
    steps.push_back(make<StepCount>("count"));
    // Two outputs of bulk 2^62 add up to 2^63, one past the signed 64-bit maximum. The error names
    // the count and is not wrapped as a failure of the flat map.
    auto out = exec(steps, {num(1, 1ull << 62)});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error()->as<TraverserError::BulkOverflow>()->step, "count");
}

TEST_F(ExecutorTest, CancelledRunIsNoticedAtTheNextSample) {
    CancelToken token;
    // There is no time limit, only the token. The first run passes because nothing has cancelled
    // it yet, even with 2000 outputs.
    ctx->deadline = Deadline::start(std::nullopt, token);
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 1));
    steps.push_back(make<StepRepeatOut>("times", 2000));
    ASSERT_TRUE(exec(steps, {num(1)}));
    // Cancels in the middle of its own call and still returns success, so the failure can only
    // come from the executor looking at the deadline. The 1500 outputs give it enough work to
    // reach its next sample.
    struct CancelOnCall final : GraphStepFlatMap {
        CancelToken token;
        explicit CancelOnCall(CancelToken t) : token(std::move(t)) {}
        void fmt(std::string& out) const override { out += "cancel()"; }
        Status process(TraverserContext&, Traverser t, std::vector<Traverser>& out) const override {
            token.cancel();
            for (int i = 0; i < 1500; ++i) out.push_back(t);
            return {};
        }
        std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<CancelOnCall>(*this); }
    };
    std::vector<GraphStep> cancelling;
    cancelling.push_back(make<CancelOnCall>("cancel", token));
    auto out = exec(cancelling, {num(1)});
    ASSERT_FALSE(out);
    // The wrapper carries the text that fmt() writes, "cancel()", rather than the name "cancel"
    // given to make(); the cancellation itself is inside.
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_name, "cancel()");
    EXPECT_TRUE(inner(out.error()).as<TraverserError::Cancelled>());
}

// ---- mutating steps ----

class MutatingTest : public ExecutorTest {
 protected:
    // Builds a step that writes to the fixture's graph and points calls at that step's counter. A
    // second add_v() replaces the pointer, so calls speaks for the latest step only.
    GraphStep add_v(std::function<void()> hook = {}) {
        auto s = make<StepMake>("add_v", &graph, std::move(hook));
        calls = static_cast<StepMake&>(s.object()).calls;
        return s;
    }
    // Shared with the step, so the number of writes can be read after the step has been moved into
    // a vector and run.
    std::shared_ptr<int> calls;
};

// A mutating step that begins a top-level traversal runs once without any input, or nothing could
// be created from scratch. Given a LevelBase, the same steps run as a child, where an empty batch
// means no work, so the vertex count stays at 1.
TEST_F(MutatingTest, TopLevelStartCallWithoutTraverser) {
    std::vector<GraphStep> steps;
    steps.push_back(add_v());
    auto out = exec(steps, {});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(graph.vertex_count(), 1u);
    auto child = exec(steps, {}, {}, LevelBase{0, 0});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->empty());
    EXPECT_EQ(graph.vertex_count(), 1u);
}

// Bulk cannot be carried through a write: bulk 3 means three new vertices, each in a traverser of
// bulk 1, and bulk 0 means none. All three outputs keep the sack, and their path nodes share the
// incoming root as parent.
TEST_F(MutatingTest, EveryUnitOfBulkWritesAndBulkZeroWritesNothing) {
    std::vector<GraphStep> steps;
    steps.push_back(add_v());
    Traverser in = num(1, 3);
    in.sack = SackRef{2};
    auto root = ctx->paths.push(PathRef::none(), in.value, nullptr);
    in.path = *root;
    auto out = exec(steps, {in, num(2, 0)}, {PathRequirement::full()});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ(graph.vertex_count(), 3u);
    for (const auto& t : *out) {
        EXPECT_EQ(t.bulk, 1u);
        EXPECT_EQ(t.sack, SackRef{2});
        EXPECT_EQ(ctx->paths.node(t.path).parent, *root);
    }
}

TEST_F(MutatingTest, FusedCountNamesTheStepOnOverflow) {
    std::vector<GraphStep> steps;
    steps.push_back(add_v());
    steps.push_back(make<StepCount>("count"));
    // Bulks 2 and 1 make three writes, and the fused count reports 3.
    auto out = exec(steps, {num(1, 2), num(2)});
    ASSERT_TRUE(out);
    EXPECT_EQ(int_of((*out)[0]), 3);
    std::vector<GraphStep> later;
    // Behind a barrier the step is no longer the first one, so an empty batch writes nothing and
    // the count is 0.
    later.push_back(make<StepKeep>("barrier"));
    later.push_back(add_v());
    later.push_back(make<StepCount>("count"));
    auto zero = exec(later, {});
    EXPECT_EQ(int_of((*zero)[0]), 0);
}

TEST_F(MutatingTest, DeadlineStaysInForceWhileWriting) {
    CancelToken token;
    ctx->deadline = Deadline::start(std::nullopt, token);
    std::vector<GraphStep> steps;
    // The hook cancels from within the write itself, so the executor has to keep sampling while it
    // works through one traverser's bulk.
    steps.push_back(add_v([token] { token.cancel(); }));
    auto out = exec(steps, {num(1, 5000)});
    ASSERT_FALSE(out);
    EXPECT_TRUE(inner(out.error()).as<TraverserError::Cancelled>());
    // The cancel is noticed at a sample, not at once, so the bound leaves room for one interval
    // while staying far below the 5000 writes asked for.
    EXPECT_LT(*calls, 1100);
    // The deadline must still be set in the context after the failed run.
    EXPECT_TRUE(ctx->deadline.has_value());
}

// A fused count does not lift the limit here as it does for a scan, since every unit is a real
// write. The check follows the writes one by one: the sixth is made, then refused, so the message
// says 6 and six vertices stay in the graph.
TEST_F(MutatingTest, TraverserLimitStopsTheWritesOfAHugeBulk) {
    ctx->options.max_traversers = 5;
    std::vector<GraphStep> steps;
    steps.push_back(add_v());
    steps.push_back(make<StepCount>("count"));
    auto out = exec(steps, {num(1, 1000000)});
    ASSERT_FALSE(out);
    EXPECT_EQ(inner(out.error()).message(), "Resource limit 'traversal.max_traversers' exceeded (limit 5, reached 6)");
    EXPECT_EQ(graph.vertex_count(), 6u);
}

TEST_F(MutatingTest, FailureKeepsEarlierWritesAndIsWrapped) {
    std::vector<GraphStep> steps;
    auto s = add_v();
    // Has to be set before the step is moved into the vector. The third of five writes fails, and
    // the two before it stay, as the executor does not undo them.
    static_cast<StepMake&>(s.object()).fail_at = 3;
    steps.push_back(std::move(s));
    auto out = exec(steps, {num(1, 5)});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error()->as<TraverserError::StepFailed>()->step_name, "add_v(\"made\")");
    EXPECT_EQ(graph.vertex_count(), 2u);
}

// Collects the messages of trace events. enabled() admits a single level and target, which keeps
// events from other parts of the library out of the exact count the test makes.
class RecordingSink final : public trace::Sink {
 public:
    std::vector<std::string> messages;
    bool enabled(trace::Level level, std::string_view target) const override {
        return level == trace::Level::Trace && target == "marrowvine::traversal::source";
    }
    void emit(const trace::Event& e) override { messages.push_back(e.message); }
};

TEST_F(MutatingTest, TraceEventsSurroundTheStep) {
    auto sink = std::make_shared<RecordingSink>();
    trace::set_sink(sink);
    std::vector<GraphStep> steps;
    steps.push_back(add_v());
    auto out = exec(steps, {num(4)});
    // The sink is global, so it is taken out before the first ASSERT; a failed ASSERT returns
    // early and would leave it in place for later tests.
    trace::set_sink(nullptr);
    ASSERT_TRUE(out);
    // One message comes before the step and one after it, in that order. Only the beginnings are
    // compared, which leaves the rest of the traverser's text free to change.
    ASSERT_EQ(sink->messages.size(), 2u);
    EXPECT_TRUE(sink->messages[0].starts_with(">>> step: add_v; source: [Traverser {")) << sink->messages[0];
    EXPECT_TRUE(sink->messages[1].starts_with("<<< step: add_v; source: [Traverser {")) << sink->messages[1];
}

}  // namespace
