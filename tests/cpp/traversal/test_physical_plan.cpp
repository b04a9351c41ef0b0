// The physical plan marks where a shortcut operator of the executor loop may
// take over, once per level; the loop offers a step to an operator only where
// it is marked, and a level left unmarked runs on the general executor alone,
// with the same results.
#include "executor_fixture.hpp"

#include <algorithm>

#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "value/property_map.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/filter/ending.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/navigation/navigation.hpp"

using namespace executor_testing;
namespace nav = marrowvine::traversal::step::navigation;
namespace filter = marrowvine::traversal::step::filter;
namespace physical = marrowvine::traversal::physical;
using marrowvine::value::PropertyMap;

namespace {

class PhysicalPlanTest : public ExecutorTest {
 protected:
    void SetUp() override {
        for (int i = 0; i < kVertices; ++i) vertex("v" + std::to_string(i), {i % 3 == 0 ? "a" : "b"});
        for (int i = 0; i < kVertices; ++i) {
            edge("x" + std::to_string(i), "link", "v" + std::to_string(i), "v" + std::to_string((i * 7 + 1) % kVertices));
        }
    }
    static constexpr int kVertices = 3000;
    static GraphStep v() { return make<StepV>("v"); }
    static GraphStep out() { return make<nav::StepOut>("out"); }
    static GraphStep has_label(std::string l) { return make<filter::StepHasLabel>("has_label", LabelList{std::move(l)}); }
    static GraphStep dedup() { return marrowvine::traversal::step_dedup::dedup_step(); }
    static GraphStep count() { return make<StepCount>("count"); }
    // repeat(body).times(n), with emit() after the body when `emits`; the body's path
    // analysed as needing nothing unless `body_needs` says otherwise.
    static GraphStep repeat(std::vector<GraphStep> body, std::optional<PathRequirement> body_needs = {},
                            std::uint32_t times = 2, bool emits = false) {
        namespace tr = marrowvine::traversal;
        AnonymousTraversal b(std::move(body));
        b.path_requirements.assign(b.steps.size(), body_needs.value_or(PathRequirement::none()));
        b.entry_requirement = PathRequirement::none();
        auto step = std::make_unique<tr::StepRepeat>(std::move(b), nullptr);
        step->modulate(tr::LoopModulator::until(tr::LoopCondition::times(times)));
        if (emits) step->modulate(tr::LoopModulator::emit(tr::LoopCondition::always()));
        return GraphStep("repeat", std::move(step));
    }
    template <class... S>
    static std::vector<GraphStep> level(S... s) {
        std::vector<GraphStep> out;
        (out.push_back(std::move(s)), ...);
        return out;
    }
    static std::vector<std::uint8_t> marks(std::vector<GraphStep>& steps, std::vector<PathRequirement> reqs = {}) {
        if (reqs.empty()) reqs.assign(steps.size(), PathRequirement::none());
        physical::plan_level(steps, reqs);
        std::vector<std::uint8_t> out;
        for (const auto& s : steps) out.push_back(s.loop_starts());
        return out;
    }
};

constexpr std::uint8_t kFold = physical::kWalkFoldAt;
constexpr std::uint8_t kStream = physical::kStreamAt;

TEST_F(PhysicalPlanTest, MarksWhereEachOperatorMayStart) {
    struct Case {
        const char* name;
        std::vector<GraphStep> steps;
        std::vector<std::uint8_t> want;
    };
    Case cases[] = {
        {"walks into dedup().count()", level(v(), out(), out(), dedup(), count()),
         {kFold | kStream, kFold | kStream, kFold, 0, 0}},
        // From a whole scan the degree folds count it, inside the stream; from a batch the walk fold does.
        {"a filtered count", level(v(), out(), has_label("a"), count()), {kStream, kFold | kStream, 0, 0}},
        {"a plain count: the stream's", level(v(), out(), count()), {kStream, 0, 0}},
        {"nothing to take", level(count()), {0}},
        // A loop of walks is counted over slots from the scan or from the loop itself.
        {"a loop into count()", level(v(), repeat(level(out())), count()), {kFold, kFold, 0}},
        {"a loop of walks and filters into dedup().count()",
         level(v(), has_label("a"), repeat(level(out(), has_label("b"))), dedup(), count()),
         {kFold | kStream, 0, kFold, 0, 0}},
        {"a loop whose body keeps paths", level(v(), repeat(level(out()), PathRequirement::full()), count()),
         {0, 0, 0}},
    };
    for (auto& c : cases) EXPECT_EQ(marks(c.steps), c.want) << c.name;

    // A step whose successors need the path is left to the executor.
    auto steps = level(v(), out(), out(), dedup(), count());
    auto full = std::vector<PathRequirement>(steps.size(), PathRequirement::full());
    EXPECT_EQ(marks(steps, full), (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));

    // Every walk of a long chain may start a fold, however far from the chain's head.
    std::vector<GraphStep> chain = level(v());
    for (int i = 0; i < 40; ++i) chain.push_back(out());
    chain.push_back(dedup());
    chain.push_back(count());
    const auto chain_marks = marks(chain);
    for (std::size_t i = 0; i + 2 < chain.size(); ++i) EXPECT_TRUE(chain_marks[i] & kFold) << "at " << i;
}

// A property drop starts at a properties() of named keys with the drop() right after it, and
// nowhere a count() after the drop() would take a fused count, a path is kept, or the keys are
// not named.
TEST_F(PhysicalPlanTest, MarksAPropertyDropWhereOnlyTheDropReadsTheReferences) {
    namespace sp = marrowvine::traversal::step_properties;
    const auto properties = [](std::optional<std::vector<std::string>> keys) {
        return make<sp::StepProperties>("properties", std::move(keys));
    };
    const auto drop = [] { return make<filter::StepDrop>("drop"); };
    const auto marked = [](std::vector<GraphStep> steps, PathRequirement req = PathRequirement::none()) {
        physical::plan_level(steps, std::vector<PathRequirement>(steps.size(), req));
        std::vector<bool> out;
        for (const auto& s : steps) out.push_back(s.loop_starts() & physical::kPropertyDropAt);
        return out;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(marked(level(v(), properties(Keys{"k"}), drop())), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(marked(level(v(), properties(Keys{"k", "j"}), drop(), dedup())),
              (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(marked(level(v(), properties(Keys{"k"}), drop(), count())), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(marked(level(v(), properties(std::nullopt), drop())), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(marked(level(v(), properties(Keys{"k"}), dedup(), drop())), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(marked(level(v(), properties(Keys{"k"}), drop()), PathRequirement::full()),
              (std::vector<bool>{false, false, false}));
}

// A walk fold's plan names the steps it folds by their place in the list, not by their
// objects: a copy of the planned records folds after the original is gone, and a tail of the
// level run from a later step (as a child's run goes on from where it got to) folds the steps
// of that tail, each with the general executor's answer.
TEST_F(PhysicalPlanTest, APlannedFoldReadsTheRecordsItRunsOn) {
    const auto make_level = [] {
        return level(dedup(), v(), has_label("a"), repeat(level(out(), has_label("b")), std::nullopt, 2, true), out(),
                     dedup(), count());
    };
    const auto answer = [&](std::span<GraphStep> steps, bool shortcuts, bool seeded,
                            bool profiled = false) -> std::string {
        ctx = std::make_unique<TraverserContext>(*run_graph);
        ctx->merge_enabled = ctx->lazy_merge = true;
        ctx->options.shortcuts = shortcuts;
        if (profiled) ctx->flags |= TraverserContext::kProfileFlag;
        std::vector<Traverser> start;
        if (seeded) {
            start.emplace_back(TraverserValue::vertex(*graph.find_vertex("v0")), PathRef::none(), 1, SackRef::none());
        }
        const std::vector<PathRequirement> reqs(steps.size(), PathRequirement::none());
        auto out = GraphTraversalSource::execute_optimized_steps(steps, std::move(start), *ctx, {}, nullptr, reqs);
        if (!out) return "error: " + out.error()->message();
        if (out->size() != 1) return "results: " + std::to_string(out->size());
        return std::to_string((*out)[0].bulk) + " x " + (*out)[0].value.debug();
    };
    std::vector<GraphStep> copy;
    {
        auto planned = make_level();
        marks(planned);
        copy = planned;
    }
    // The scan, the loop and the walk after it each start a fold on the copy.
    for (const std::size_t at : {1, 3, 4}) ASSERT_NE(copy[at].walk_fold_plan(), nullptr) << at;
    auto plain = make_level();
    const std::span<GraphStep> folded(copy), general(plain);
    EXPECT_EQ(answer(folded, true, true), answer(general, false, true));
    EXPECT_EQ(answer(folded.subspan(1), true, false), answer(general.subspan(1), false, false));
    EXPECT_EQ(answer(folded.subspan(4), true, true), answer(general.subspan(4), false, true));
    EXPECT_EQ(answer(folded.subspan(1), true, false).rfind("1 x ", 0), 0u);
    // The fold ran on the copy, not the general path beside it: its profile shows the operator
    // (or the counts per slot it went on with).
    const auto took_fold = [&](std::span<GraphStep> steps, bool seeded) {
        answer(steps, true, seeded, true);
        const auto& roots = ctx->profile.roots;
        return std::any_of(roots.begin(), roots.end(),
                           [](const auto& n) { return n.label == "walk_fold" || n.label == "bulk_walk"; });
    };
    EXPECT_TRUE(took_fold(folded, true));
    EXPECT_TRUE(took_fold(folded.subspan(1), false));
    EXPECT_TRUE(took_fold(folded.subspan(4), true));
}

// The plan also fixes where each marked run ends, counted from its first step, so that a run
// site reads the run instead of finding it again: a stream ends before the lazy barriers that
// close it, and before the first one that merges when the run merges (one before a counted
// last hop passes its traversers on); a tail run from a later scan reads the same lengths.
TEST_F(PhysicalPlanTest, MarksTheLengthOfEachPlannedStream) {
    const auto lazy = [] { return marrowvine::traversal::step_barrier::lazy_barrier_step(std::make_unique<nav::StepOut>()); };
    struct Case {
        const char* name;
        std::vector<GraphStep> steps;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;  // (length, merged length) per step
    };
    Case cases[] = {
        {"a barrier between two hops", level(v(), out(), lazy(), out(), has_label("a")),
         {{5, 2}, {4, 0}, {0, 0}, {2, 2}, {0, 0}}},
        {"a barrier before the counted hop", level(v(), out(), lazy(), out(), count()),
         {{4, 4}, {3, 3}, {0, 0}, {0, 0}, {0, 0}}},
        {"a barrier that ends the run", level(v(), out(), out(), lazy(), dedup()),
         {{3, 3}, {2, 2}, {0, 0}, {0, 0}, {0, 0}}},
        {"a scan later in the level", level(dedup(), v(), out(), has_label("a")),
         {{0, 0}, {3, 3}, {2, 2}, {0, 0}}},
    };
    for (auto& c : cases) {
        marks(c.steps);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const auto& s : c.steps) got.emplace_back(s.loop_mark().stream_length, s.loop_mark().merged_stream_length);
        EXPECT_EQ(got, c.want) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const bool marked = (c.steps[i].loop_starts() & kStream) != 0;
            EXPECT_EQ(marked, got[i].first != 0 || got[i].second != 0) << c.name << " at " << i;
        }
    }
}

// The plan also chooses what a run may do besides running its steps: a streamed run from the
// level's scan counted from the vertex degrees, or stopping at the leading results read after
// it; a whole scan stopping there; a sort keeping only the leading results; the level's stored
// values read straight into the caller's list. Each is marked where its shape holds only.
TEST_F(PhysicalPlanTest, MarksWhatARunMayDoBesidesItsSteps) {
    const auto limit = [](std::uint64_t n) { return make<marrowvine::traversal::step_slicing::StepLimit>("limit", n); };
    const auto values = [] {
        return make<marrowvine::traversal::step_values::StepValues>("values", std::vector<std::string>{"w"});
    };
    const auto v_labelled = [](std::string label) {
        GraphStep s = make<StepV>("v");
        static_cast<StepV&>(s.object()).set_labels(LabelList{std::move(label)});
        return s;
    };
    constexpr std::uint8_t kCounted = physical::kCountedTail;
    constexpr std::uint8_t kFolds = physical::kDegreeFoldRun | kCounted | physical::kFeedsCount;
    constexpr std::uint8_t kStops = physical::kStopsEarly;
    struct Case {
        const char* name;
        std::vector<GraphStep> steps;
        std::vector<std::uint8_t> starts;  // the new marks alone
        std::uint8_t first_stream_ops;     // with lazy barriers passing traversers on or merging
    };
    constexpr std::uint8_t kRead = physical::kValueReadAt;
    constexpr std::uint8_t kScan = physical::kScanStopAt;
    constexpr std::uint8_t kSort = physical::kLeadingSortAt;
    constexpr std::uint8_t kSlots = physical::kSlotScanAt;
    Case cases[] = {
        {"two counted walks", level(v(), out(), out(), count()), {0, 0, 0, 0},
         kFolds | physical::kCountedWalk | physical::kSlotScan},
        {"a walk and a filter counted", level(v(), out(), has_label("a"), count()), {0, 0, 0, 0}, kFolds},
        {"three counted walks", level(v(), out(), out(), out(), count()), {0, 0, 0, 0, 0},
         kCounted | physical::kFeedsCount},
        {"walks the caller reads", level(v(), out(), has_label("a")), {0, 0, 0}, kStops},
        {"walks into a limit", level(v(), out(), out(), limit(3)), {0, 0, 0, 0}, kStops},
        {"walks into dedup()", level(v(), out(), out(), dedup()), {0, 0, 0, 0}, 0},
        // Whole vertices the caller reads are read from the store as their element maps.
        {"a scan into a limit", level(v(), limit(2)), {kScan | kRead | kSlots, 0}, 0},
        {"a scan the caller reads", level(v()), {kScan | kRead | kSlots}, 0},
        {"a later scan into a limit, for a run of the tail", level(dedup(), v(), limit(2)), {0, kScan, 0}, 0},
        {"a counted scan", level(v(), count()), {0, 0}, 0},
        {"a barrier into a limit", level(v(), dedup(), limit(2)), {0, kSort, 0}, 0},
        // Of a scan of every vertex, read from the store's slot array (a filter after the scan
        // tests each vertex read); of some vertices, from the scan's visits.
        {"stored values", level(v(), has_label("a"), values(), limit(3)), {kRead | kSlots, 0, 0, 0}, kStops},
        {"stored values of every vertex", level(v(), values(), limit(3)), {kRead | kSlots, 0, 0}, kStops},
        {"stored values of some vertices", level(make<StepV>("v", LabelList{"v1", "v2"}), values()), {kRead, 0}, 0},
        {"stored values of one label", level(v_labelled("a"), values()), {kRead, 0}, 0},
        // A stop over edges' values is planned; the run declines it (an edge with no map fails).
        {"stored values of edges", level(make<StepE>("e"), values(), limit(3)), {0, 0, 0}, kStops},
        {"a walk into values()", level(v(), out(), values()), {kRead | kSlots, 0, 0}, 0},
        // A longer level's last walk reads the batch the steps before it made.
        {"two walks into values()", level(v(), out(), out(), values()), {0, 0, kRead, 0}, 0},
        {"walks and a filter into values()", level(v(), out(), has_label("a"), out(), values()), {0, 0, 0, kRead, 0},
         0},
        {"a walk, a filter, values()", level(v(), out(), has_label("a"), values()), {0, 0, 0, 0}, 0},
        {"stored vertices of one label", level(v(), has_label("a"), limit(3)), {kRead | kSlots, 0, 0}, kStops},
        // A scan of ids the caller reads makes the vertices read and counts the rest it finds.
        {"stored vertices of some vertices", level(make<StepV>("v", LabelList{"v1", "v2"})), {kRead | kScan}, 0},
        {"some vertices into a limit", level(make<StepV>("v", LabelList{"v1", "v2"}), limit(1)), {kRead | kScan, 0},
         0},
        {"a walk into stored vertices", level(v(), out()), {kRead | kSlots, 0}, kStops},
        {"two walks into stored vertices", level(v(), out(), out()), {0, 0, 0}, kStops},
        {"stored edges", level(make<StepE>("e"), limit(3)), {kScan, 0}, 0},
    };
    constexpr std::uint8_t kNew = kRead | kScan | kSort | kSlots;
    for (auto& c : cases) {
        std::vector<std::uint8_t> got = marks(c.steps);
        for (auto& m : got) m &= kNew;
        EXPECT_EQ(got, c.starts) << c.name;
        EXPECT_EQ(c.steps[0].loop_mark().stream_ops, c.first_stream_ops) << c.name;
        EXPECT_EQ(c.steps[0].loop_mark().merged_stream_ops, c.first_stream_ops) << c.name;
    }
    // A level that keeps paths leaves the values to the plain run.
    auto steps = level(v(), values());
    EXPECT_EQ(marks(steps, {PathRequirement::none(), PathRequirement::full()})[0] & kRead, 0);
}

// How a streamed run runs is chosen with its length, from the steps it covers: the count()
// after it fused into its last stage; the walk before that stage handing it vertices without
// traversers; a vertex scan counted through its walks vertex by vertex, or from the vertex
// degrees; a run the caller or a limit() reads the leading results of stopping there; a run
// passing on a barrier the plain run merges. The run does what the plan says, and every choice
// gives the general executor's answer.
TEST_F(PhysicalPlanTest, ChoosesHowEachStreamedRunRuns) {
    const auto lazy = [] { return marrowvine::traversal::step_barrier::lazy_barrier_step(std::make_unique<nav::StepOut>()); };
    const auto e = [] { return make<StepE>("e"); };
    const auto in = [] { return make<nav::StepIn>("in"); };
    const auto range = [](std::int64_t low, std::int64_t high) {
        return make<marrowvine::traversal::step_slicing::StepRange>("range", low, high);
    };
    constexpr std::uint8_t kTail = physical::kCountedTail;
    constexpr std::uint8_t kFeeds = physical::kFeedsCount;
    constexpr std::uint8_t kWalk = physical::kCountedWalk;
    constexpr std::uint8_t kDegrees = physical::kDegreeFoldRun;
    constexpr std::uint8_t kStops = physical::kStopsEarly;
    // A counted walk over every vertex reads the slot array; one from a scan of given ids, its visits.
    constexpr std::uint8_t kSlotWalk = kWalk | physical::kSlotScan;
    const auto v_of = [](LabelList ids) { return make<StepV>("v", std::move(ids)); };
    struct Case {
        const char* name;
        std::vector<GraphStep> steps;
        std::size_t at;
        std::uint8_t ops;  // lazy barriers passing traversers on
        std::uint8_t merged_ops;
    };
    Case cases[] = {
        // The edge label members answer it; declined, the slot array is read.
        {"a scan and a counted walk", level(v(), out(), count()), 0, kTail | kDegrees | kSlotWalk,
         kTail | kDegrees | kSlotWalk},
        {"a scan of ids and a counted walk", level(v_of({"v1", "v4", "v1"}), out(), count()), 0, kTail | kWalk,
         kTail | kWalk},
        {"a scan of ids through a walk", level(v_of({"v2", "v7"}), out(), in(), count()), 0,
         kTail | kFeeds | kWalk, kTail | kFeeds | kWalk},
        {"through a label test", level(v(), has_label("a"), in(), count()), 0, kTail | kSlotWalk,
         kTail | kSlotWalk},
        {"through a label test and a walk", level(v(), has_label("a"), out(), in(), count()), 0,
         kTail | kFeeds | kSlotWalk, kTail | kFeeds | kSlotWalk},
        {"two walks: the degrees too", level(v(), in(), out(), count()), 0, kTail | kFeeds | kSlotWalk | kDegrees,
         kTail | kFeeds | kSlotWalk | kDegrees},
        {"a filter between two walks", level(v(), out(), has_label("a"), out(), count()), 0, kTail, kTail},
        {"three walks", level(v(), out(), out(), out(), count()), 0, kTail | kFeeds, kTail | kFeeds},
        {"from a batch", level(v(), dedup(), out(), out(), count()), 2, kTail | kFeeds, kTail | kFeeds},
        {"a scan of edges", level(e(), has_label("link"), count()), 0, kTail, kTail},
        // Merging, it passes on what the plain run merges there.
        {"a barrier before the counted hop", level(v(), out(), lazy(), out(), count()), 0,
         kTail | kFeeds | kSlotWalk | kDegrees, kTail | kFeeds | kSlotWalk | kDegrees | physical::kPassesMerge},
        {"a barrier that ends the merged run", level(v(), out(), lazy(), out(), has_label("a")), 0, kStops, 0},
        {"walks into dedup()", level(v(), out(), out(), dedup()), 0, 0, 0},
        // A range() reads no further than its end; one reaching to the end of the stream reads it all.
        {"walks into a range", level(v(), out(), has_label("a"), range(2, 5)), 0, kStops, kStops},
        {"walks into an open range", level(v(), out(), range(2, -1)), 0, 0, 0},
    };
    const auto answer = [&](std::vector<GraphStep>& steps, bool shortcuts) -> std::string {
        ctx = std::make_unique<TraverserContext>(*run_graph);
        ctx->merge_enabled = ctx->lazy_merge = true;
        ctx->options.shortcuts = shortcuts;
        auto out = exec(steps);
        if (!out) return "error: " + out.error()->message();
        std::string got;
        for (const auto& t : *out) got += std::to_string(t.bulk) + " x " + t.value.debug() + "; ";
        return got;
    };
    for (auto& c : cases) {
        marks(c.steps);
        const LoopMark mark = c.steps[c.at].loop_mark();
        EXPECT_TRUE(mark.starts & kStream) << c.name;
        EXPECT_EQ(mark.stream_ops, c.ops) << c.name;
        EXPECT_EQ(mark.merged_stream_ops, c.merged_ops) << c.name;
        EXPECT_EQ(answer(c.steps, true), answer(c.steps, false)) << c.name;
    }
}

// A child level is chosen whole once: a direct count, the existence fold, the group fold.
// The one guard: each operator is refused exactly where the run rules out a need of its own
// or one its plan added, and the switch refuses every operator.
TEST_F(PhysicalPlanTest, TheSharedGuardRefusesWhereANeedIsRuledOut) {
    using physical::Operator;
    using Setup = void (*)(TraverserContext&);
    struct Case {
        const char* name;
        Setup setup;
        Operator op;
        unsigned planned;
        bool allowed;
    };
    const Setup plain = [](TraverserContext&) {};
    const Setup off = [](TraverserContext& c) { c.options.shortcuts = false; };
    const Setup bulked = [](TraverserContext& c) { c.bulked = true; };
    const Setup looping = [](TraverserContext& c) { c.in_repeat = true; };
    const Setup no_pushdown = [](TraverserContext& c) {
        c.options.optimizer_disabled =
            marrowvine::traversal::RuleNames({std::string(marrowvine::traversal::optimizer_rule("count_pushdown"))});
    };
    const Setup profiled = [](TraverserContext& c) { c.flags |= TraverserContext::kProfileFlag; };
    const Setup memory_profiled = [](TraverserContext& c) {
        c.flags |= TraverserContext::kProfileFlag;
        c.profile_type.bits = marrowvine::traversal::context::ProfileType::Memory;
    };
    const Setup no_room = [](TraverserContext& c) { c.options.max_traversers = 0; };
    const Case cases[] = {
        {"a plain run takes any operator", plain, Operator::WalkFold, 0, true},
        {"the switch refuses a fold", off, Operator::WalkFold, 0, false},
        {"the switch refuses the scan stop", off, Operator::ScanStop, 0, false},
        {"the switch refuses the insert lane", off, Operator::InsertRowLane, 0, false},
        {"a fold needs unit bulks", bulked, Operator::WalkFold, 0, false},
        {"a streamed run takes bulked batches", bulked, Operator::StreamedRun, 0, true},
        {"a stream stop takes bulked batches", bulked, Operator::StreamStop, 0, true},
        {"passing a merge on needs unit bulks", bulked, Operator::StreamedRun, physical::kPassMergeNeeds, false},
        {"a fold in a loop's body", looping, Operator::WalkFold, 0, true},
        {"a fold that dedups, in a loop's body", looping, Operator::WalkFold, physical::kOutsideRepeat, false},
        {"stored values stay out of loops", looping, Operator::StoredValueRead, 0, false},
        {"folds go with count_pushdown", no_pushdown, Operator::DegreeFold, 0, false},
        {"existence folds too", no_pushdown, Operator::ExistenceFold, 0, false},
        {"a streamed run does not", no_pushdown, Operator::StreamedRun, 0, true},
        {"a profile takes a fold", profiled, Operator::WalkFold, 0, true},
        {"a profile takes a stream stop", profiled, Operator::StreamStop, 0, true},
        {"and a leading sort", memory_profiled, Operator::LeadingSort, 0, true},
        {"an ordinary profile takes no merge passed on", profiled, Operator::StreamedRun, physical::kPassMergeNeeds,
         false},
        {"a memory profile shows it as one row", memory_profiled, Operator::StreamedRun, physical::kPassMergeNeeds,
         true},
        {"a child run needs room for one", no_room, Operator::DirectChildRun, 0, false},
        {"a group fold too", no_room, Operator::GroupFold, 0, false},
    };
    for (const Case& c : cases) {
        TraverserContext context(*run_graph);
        c.setup(context);
        EXPECT_EQ(physical::allowed(context, c.op, c.planned), c.allowed) << c.name;
    }
}

TEST_F(PhysicalPlanTest, ChildLevelsAreTakenWholeWhereTheirShapeAllows) {
    const auto runs = [](std::vector<GraphStep> steps, PathRequirement entry, bool effects = false) {
        AnonymousTraversal level(std::move(steps));
        level.path_requirements.assign(level.steps.size(), PathRequirement::none());
        level.entry_requirement = std::move(entry);
        level.has_side_effects = effects;
        physical::plan_child(level);
        return level.level_runs;
    };
    const PathRequirement none = PathRequirement::none();
    // Any level writing no side effects may be a group()'s key traversal beside a folded value traversal.
    constexpr std::uint8_t kKey = physical::kGroupKeyRun;
    // Its count is also the counted prefix an existence test of the level makes straight down.
    constexpr std::uint16_t kPrefix = physical::kCountedPrefixRun;
    EXPECT_EQ(runs(level(out(), count()), none), physical::kDirectCountRun | physical::kGroupFoldRun | kKey | kPrefix);
    // A count() with maps and filters after it keeps the counted prefix; more walks or another
    // expansion after it, a path read after it or side effects leave the level to the executor.
    EXPECT_TRUE(runs(level(out(), count(), has_label("a")), none) & kPrefix);
    EXPECT_TRUE(runs(level(has_label("a"), out(), count(), has_label("a"), has_label("b")), none) & kPrefix);
    EXPECT_FALSE(runs(level(out(), count(), out()), none) & kPrefix);
    EXPECT_FALSE(runs(level(out(), out(), count(), has_label("a")), none) & kPrefix);
    EXPECT_FALSE(runs(level(out(), has_label("a")), none) & kPrefix);
    EXPECT_FALSE(runs(level(out(), count(), has_label("a")), none, true) & kPrefix);
    EXPECT_FALSE(runs(level(out(), count(), has_label("a")), PathRequirement::full()) & kPrefix);
    {
        AnonymousTraversal pathed(level(out(), count(), has_label("a")));
        pathed.path_requirements = {PathRequirement::none(), PathRequirement::none(), PathRequirement::full()};
        pathed.entry_requirement = none;
        physical::plan_child(pathed);
        EXPECT_FALSE(pathed.level_runs & kPrefix);
    }
    // Whose results a step takes whole, it is run straight down its steps.
    constexpr std::uint8_t kList = physical::kDirectListRun;
    EXPECT_EQ(runs(level(out(), has_label("a")), none), physical::kExistenceFoldRun | kKey | kList);
    // So is one closed by a limit() after one walk and label tests, which cannot fail on what the limit
    // leaves unread; after two walks, or past a barrier, the executor runs it.
    const auto limit = [](std::uint64_t n) { return make<marrowvine::traversal::step_slicing::StepLimit>("limit", n); };
    EXPECT_TRUE(runs(level(out(), has_label("a"), limit(2)), none) & kList);
    EXPECT_TRUE(runs(level(out(), out()), none) & kList);
    EXPECT_FALSE(runs(level(out(), out(), limit(2)), none) & kList);
    EXPECT_FALSE(runs(level(out(), dedup(), out()), none) & kList);
    EXPECT_FALSE(runs(level(out(), has_label("a")), PathRequirement::full()) & kList);
    EXPECT_FALSE(runs(level(out(), has_label("a")), none, true) & kList);
    // The first step reads the path it is given, or the level writes side effects: the executor runs it.
    EXPECT_EQ(runs(level(out(), count()), PathRequirement::labels("p")), kKey);
    EXPECT_EQ(runs(level(out(), has_label("a")), PathRequirement::full()), kKey);
    EXPECT_EQ(runs(level(out(), count()), none, true), 0);
    // A walk fold from the first step to the last takes the level without the executor loop's batch; one that
    // stops short of the end leaves the rest to the loop.
    namespace tr = marrowvine::traversal;
    const auto w_sum = [] {
        return level(out(), make<tr::step_values::StepValues>("values", std::vector<std::string>{"w"}),
                     make<tr::step_reduce::StepReduce>("sum", tr::step_reduce::Reduction::Sum));
    };
    EXPECT_TRUE(runs(w_sum(), none) & physical::kWholeWalkFoldRun);
    auto longer = w_sum();
    longer.push_back(out());
    EXPECT_FALSE(runs(std::move(longer), none) & physical::kWholeWalkFoldRun);
    EXPECT_FALSE(runs(level(out(), has_label("a")), none) & physical::kWholeWalkFoldRun);

    // Walks and label filters into a reduction of one key's values are folded over a batch by one
    // kernel; a step of another kind, a median, no walk, or more after the reduction are not.
    const auto values = [](std::string key) {
        return make<tr::step_values::StepValues>("values", std::vector<std::string>{std::move(key)});
    };
    const auto reduce = [](tr::step_reduce::Reduction r) { return make<tr::step_reduce::StepReduce>("r", r); };
    using tr::step_reduce::Reduction;
    EXPECT_TRUE(runs(w_sum(), none) & physical::kBatchFoldRun);
    EXPECT_TRUE(runs(level(out(), has_label("a"), out(), values("w"), reduce(Reduction::Max)), none) &
                physical::kBatchFoldRun);
    EXPECT_FALSE(runs(level(out(), values("w"), reduce(Reduction::Median)), none) & physical::kBatchFoldRun);
    EXPECT_FALSE(runs(level(out(), dedup(), values("w"), reduce(Reduction::Sum)), none) & physical::kBatchFoldRun);
    EXPECT_FALSE(runs(level(values("w"), reduce(Reduction::Sum)), none) & physical::kBatchFoldRun);
    EXPECT_FALSE(runs(level(out(), values("w"), reduce(Reduction::Sum), out()), none) & physical::kBatchFoldRun);
    EXPECT_FALSE(runs(w_sum(), PathRequirement::full()) & physical::kBatchFoldRun);
    EXPECT_FALSE(runs(w_sum(), none, true) & physical::kBatchFoldRun);
    // The same kernel counts the ends of such walks and filters, or their values of one key, for a
    // count() the direct run cannot make straight down; a step of another kind leaves it out.
    EXPECT_TRUE(runs(level(out(), values("w"), count()), none) & physical::kBatchCountRun);
    EXPECT_TRUE(runs(level(out(), has_label("a"), count()), none) & physical::kBatchCountRun);
    EXPECT_FALSE(runs(level(out(), count()), none) & physical::kBatchCountRun);
    EXPECT_FALSE(runs(level(out(), dedup(), count()), none) & physical::kBatchCountRun);
    EXPECT_FALSE(runs(level(out(), values("w"), count()), PathRequirement::full()) & physical::kBatchCountRun);
    EXPECT_FALSE(runs(level(out(), values("w"), count()), none, true) & physical::kBatchCountRun);
}

// A level's serial names that object alone: a copy, a level moved into or one assigned to draws
// a number no level held before, so a kernel bound to a level that is gone is never taken for
// one that took its place.
TEST(LevelSerial, EveryCopyMoveAndAssignmentDrawsANewNumber) {
    namespace tr = marrowvine::traversal;
    tr::AnonymousTraversal a;
    const std::uint64_t first = a.serial.value();
    tr::AnonymousTraversal copy(a);
    EXPECT_NE(copy.serial.value(), first);
    EXPECT_EQ(a.serial.value(), first);
    tr::AnonymousTraversal moved(std::move(copy));
    EXPECT_NE(moved.serial.value(), first);
    const std::uint64_t before = moved.serial.value();
    moved = a;
    EXPECT_NE(moved.serial.value(), before);
    EXPECT_NE(moved.serial.value(), first);
    tr::AnonymousTraversal b;
    EXPECT_NE(b.serial.value(), first);
}

// A loop the walk fold runs over slots ends as the loop driver's run ends: the same
// count, and the run bulked where the driver's merges bulked it.
TEST_F(PhysicalPlanTest, ALoopOverSlotsEndsAsTheDriversLoop) {
    const auto make_levels = [] {
        std::vector<std::vector<GraphStep>> levels;
        levels.push_back(level(v(), repeat(level(out()), std::nullopt, 3), count()));
        levels.push_back(level(v(), repeat(level(out(), has_label("a")), std::nullopt, 2, true), count()));
        levels.push_back(level(v(), repeat(level(out(), dedup()), std::nullopt, 2, true), count()));
        levels.push_back(level(v(), has_label("a"), repeat(level(out(), out()), std::nullopt, 2, true), dedup(), count()));
        return levels;
    };
    const auto run = [&](bool shortcuts, std::size_t i) {
        ctx = std::make_unique<TraverserContext>(*run_graph);
        ctx->merge_enabled = ctx->lazy_merge = true;
        ctx->options.shortcuts = shortcuts;
        auto levels = make_levels();
        auto out = exec(levels[i]);
        if (!out) return "error: " + out.error()->message();
        if (out->size() != 1) return "results: " + std::to_string(out->size());
        return std::to_string((*out)[0].bulk) + " x " + (*out)[0].value.debug() + (ctx->bulked ? " bulked" : "");
    };
    for (std::size_t i = 0; i < make_levels().size(); ++i) EXPECT_EQ(run(true, i), run(false, i)) << i;
    EXPECT_EQ(run(false, 0), "1 x " + TraverserValue::computed(ElementProperty::integer(kVertices)).debug());
}

TEST_F(PhysicalPlanTest, AnUnmarkedLevelGivesTheSameResults) {
    const auto make_levels = [] {
        std::vector<std::vector<GraphStep>> levels;
        levels.push_back(level(v(), out(), out(), dedup(), count()));
        levels.push_back(level(v(), out(), has_label("a"), count()));
        levels.push_back(level(v(), has_label("a"), out()));
        return levels;
    };
    auto planned = make_levels();
    auto plain = make_levels();
    for (std::size_t i = 0; i < planned.size(); ++i) {
        auto a = exec(planned[i]);
        std::vector<PathRequirement> reqs(plain[i].size(), PathRequirement::none());
        auto b = GraphTraversalSource::execute_optimized_steps(plain[i], {}, *ctx, {}, nullptr, reqs);
        ASSERT_TRUE(a && b) << i;
        ASSERT_EQ(a->size(), b->size()) << i;
        for (std::size_t k = 0; k < a->size(); ++k) {
            EXPECT_TRUE((*a)[k].value.eq((*b)[k].value)) << i << " at " << k;
            EXPECT_EQ((*a)[k].bulk, (*b)[k].bulk) << i << " at " << k;
        }
    }
}

}  // namespace

namespace {

// A walk fold over a lazy barrier merges where the barrier merges: the values
// the fold meets come with the bulks the plain run's fold meets them with. The
// hub reaches every spoke twice: a batch short enough to merge whole, and one
// long enough that the barrier samples it first.
class FoldMergeTest : public ExecutorTest {
 protected:
    void spokes(int n, ElementProperty w) {
        vertex("h", {"h"});
        vertex("z", {"z"}, props_with(std::move(w)));
        for (int i = 0; i < n; ++i) {
            const std::string s = "s" + std::to_string(i);
            vertex(s, {"s"});
            edge(s + "a", "e", "h", s);
            edge(s + "b", "e", "h", s);
            edge(s + "c", "e", s, "z");
        }
    }
    static PropertyMap props_with(ElementProperty w) {
        PropertyMap p;
        p.insert("w", std::move(w));
        return p;
    }
    static std::vector<GraphStep> level() {
        namespace tr = marrowvine::traversal;
        std::vector<GraphStep> steps;
        steps.push_back(make<nav::StepOut>("out"));
        steps.push_back(tr::step_barrier::lazy_barrier_step(std::make_unique<nav::StepOut>()));
        steps.push_back(make<nav::StepOut>("out"));
        steps.push_back(make<tr::step_values::StepValues>("values", std::vector<std::string>{"w"}));
        steps.push_back(make<tr::step_reduce::StepReduce>("sum", tr::step_reduce::Reduction::Sum));
        return steps;
    }
    // The level from the hub, with the shortcuts on or off, on a fresh run.
    std::string run(bool shortcuts) {
        ctx = std::make_unique<TraverserContext>(*run_graph);
        ctx->merge_enabled = ctx->lazy_merge = true;
        ctx->options.shortcuts = shortcuts;
        auto steps = level();
        std::vector<Traverser> start;
        start.emplace_back(TraverserValue::vertex(*graph.find_vertex("h")), PathRef::none(), 1, SackRef::none());
        auto out = exec(steps, std::move(start));
        if (!out) return "error: " + out.error()->message();
        if (out->size() != 1) return "results: " + std::to_string(out->size());
        return std::to_string((*out)[0].bulk) + " x " +
               out->front().value.as<tv::Computed>()->value.number().to_string() + (ctx->bulked ? " bulked" : "");
    }
};

TEST_F(FoldMergeTest, ShortBatchMergesWhole) {
    spokes(100, ElementProperty::integer(3));
    EXPECT_EQ(run(true), run(false));
    EXPECT_EQ(run(false), "1 x 600 bulked");
}

TEST_F(FoldMergeTest, LongBatchIsSampledFirst) {
    spokes(3000, ElementProperty::integer(1));
    EXPECT_EQ(run(true), run(false));
}

// Unmerged, 0.0 would make the sum a float before 2^62 came twice; merged,
// 2^62 comes once with bulk 2, and its product overflows.
TEST_F(FoldMergeTest, AMergedBulkOverflowsWhereThePlainRunDoes) {
    vertex("h", {"h"});
    vertex("s", {"s"});
    vertex("x", {"x"}, props_with(ElementProperty::floating(0.0)));
    vertex("z", {"z"}, props_with(ElementProperty::integer(std::int64_t{1} << 62)));
    edge("a", "e", "h", "s");
    edge("b", "e", "h", "s");
    edge("c", "e", "s", "x");
    edge("d", "e", "s", "z");
    const std::string plain = run(false);
    EXPECT_EQ(plain.rfind("error: Step #4 'sum()'", 0), 0u) << plain;
    EXPECT_EQ(run(true), plain);
}

}  // namespace

namespace {

// label() then dedup(), or values(key), order() and dedup(), after two walks: the walk fold
// takes the level, keeps the first end of each label or value, and hands on the references
// the steps keep, in their order. The ends hold integers, equal floats beside them, a NaN,
// texts and nothing; one has two labels.
class FirstKeptTest : public ExecutorTest {
 protected:
    void SetUp() override {
        namespace tr = marrowvine::traversal;
        const ElementProperty ws[] = {ElementProperty::integer(3),    ElementProperty::floating(1.0),
                                      ElementProperty::integer(1),    ElementProperty::floating(std::nan("")),
                                      ElementProperty::string("t"),   ElementProperty::integer(3),
                                      ElementProperty::floating(-2.5), ElementProperty::string("s")};
        const std::vector<std::string> labels[] = {{"b"}, {"a"}, {"c", "a"}, {"b"}};
        vertex("h", {"h"});
        for (int m = 0; m < 4; ++m) {
            vertex("m" + std::to_string(m), {"m"});
            edge("hm" + std::to_string(m), "e", "h", "m" + std::to_string(m));
        }
        for (int k = 0; k < 10; ++k) {
            PropertyMap p;
            if (k < 8) p.insert("w", ws[k]);
            const std::string id = "e" + std::to_string(k);
            vertex(id, labels[k % 4], std::move(p));
            edge("m" + id, "e", "m" + std::to_string(k % 4), id);
            edge("n" + id, "e", "m" + std::to_string((k * 3 + 1) % 4), id);
        }
    }
    static std::vector<GraphStep> sorted(bool descending) {
        namespace tr = marrowvine::traversal;
        auto order = std::make_unique<tr::step_order::StepOrder>();
        if (descending) order->push_modulator_by(By{By::OrderBy{Order::Desc}}, "by");
        std::vector<GraphStep> steps;
        steps.push_back(make<nav::StepOut>("out"));
        steps.push_back(make<nav::StepOut>("out"));
        steps.push_back(make<tr::step_values::StepValues>("values", std::vector<std::string>{"w"}));
        steps.push_back(GraphStep("order", std::move(order)));
        steps.push_back(tr::step_dedup::dedup_step());
        return steps;
    }
    static std::vector<GraphStep> labelled() {
        namespace tr = marrowvine::traversal;
        std::vector<GraphStep> steps;
        steps.push_back(make<nav::StepOut>("out"));
        steps.push_back(make<nav::StepOut>("out"));
        steps.push_back(make<tr::map_steps::StepLabel>("label"));
        steps.push_back(tr::step_dedup::dedup_step());
        return steps;
    }
    // What the level gives from the hub, each result as its owner's id, key and bulk.
    std::string run(std::vector<GraphStep> steps, bool shortcuts) {
        ctx = std::make_unique<TraverserContext>(*run_graph);
        ctx->options.shortcuts = shortcuts;
        std::vector<Traverser> start;
        start.emplace_back(TraverserValue::vertex(*graph.find_vertex("h")), PathRef::none(), 1, SackRef::none());
        auto out = exec(steps, std::move(start));
        if (!out) return "error: " + out.error()->message();
        std::string shown;
        for (const Traverser& t : *out) {
            const auto* p = t.value.as<tv::VertexProperty>();
            if (!p || !p->lazy_value) return shown + "not a reference";
            shown += std::string(graph.vertex_id(p->owner).value_or("?")) + "." + std::string(p->key.view()) + "x" +
                     std::to_string(t.bulk) + " ";
        }
        return shown;
    }
};

TEST_F(FirstKeptTest, TheFoldKeepsTheReferencesTheStepsKeep) {
    const struct {
        const char* name;
        std::vector<GraphStep> (*steps)();
        const char* want;
    } cases[] = {
        // e6's first label is "c"; e7 and e9 are the first "b" and "a" the walks reach.
        {"label().dedup()", [] { return labelled(); }, "e7.labelx1 e6.labelx1 e9.labelx1 "},
        // e5 is the first 3 the walks reach (e0 holds 3 too); 1 (e2) and 1.0 (e1) tie, in the
        // order met either way; the NaN above the numbers, the texts above it; e8 and e9 hold none.
        {"values().order().dedup()", [] { return sorted(false); }, "e6.wx1 e2.wx1 e1.wx1 e5.wx1 e3.wx1 e7.wx1 e4.wx1 "},
        {"values().order().by(desc).dedup()", [] { return sorted(true); },
         "e4.wx1 e7.wx1 e3.wx1 e5.wx1 e2.wx1 e1.wx1 e6.wx1 "},
    };
    for (const auto& c : cases) {
        auto steps = c.steps();
        std::vector<PathRequirement> reqs(steps.size(), PathRequirement::none());
        physical::plan_level(steps, reqs);
        EXPECT_TRUE(steps[0].loop_starts() & kFold) << c.name;
        const std::string plain = run(c.steps(), false);
        EXPECT_EQ(run(c.steps(), true), plain) << c.name;
        EXPECT_EQ(plain, c.want) << c.name;
    }
}

}  // namespace
