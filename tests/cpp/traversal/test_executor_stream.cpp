// Runs of start scans, adjacency steps and plain filters pass their traversers
// on in chunks; what they report must be what the step-by-step run reports:
// results in order, the earliest failing step, the limits on each step's whole
// output and the profile figures. Also: a barrier that always answers is not
// run before count(). Multi-hop walks merge at the lazy barriers with or
// without a memory budget. An expansion far past the limits is refused without
// being held whole.
#include "executor_fixture.hpp"

#include <map>

#include <fmt/format.h>

#include "base/alloc_tracking.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"

using namespace executor_testing;
using marrowvine::graph::VertexHandle;
namespace nav = marrowvine::traversal::step::navigation;
namespace filter = marrowvine::traversal::step::filter;

namespace {

// More vertices than one chunk and more than the shortest batch that streams.
constexpr int kVertices = 3000;

class StreamTest : public ExecutorTest {
 protected:
    void SetUp() override {
        for (int i = 0; i < kVertices; ++i) vertex("v" + std::to_string(i), {i % 3 == 0 ? "a" : "b"});
        for (int i = 0; i < kVertices; ++i) {
            const std::string from = "v" + std::to_string(i);
            edge("x" + std::to_string(i), "link", from, "v" + std::to_string((i * 7 + 1) % kVertices));
            edge("y" + std::to_string(i), "link", from, "v" + std::to_string((i * 13 + 5) % kVertices));
        }
    }

    static GraphStep v() { return make<StepV>("v"); }
    static GraphStep out() { return make<nav::StepOut>("out"); }
    static GraphStep in_v() { return make<nav::StepInV>("in_v"); }
    static GraphStep has_label(std::string l) {
        return make<filter::StepHasLabel>("has_label", LabelList{std::move(l)});
    }
    static GraphStep count() { return make<StepCount>("count"); }

    // With the traverser limit one below the vertex count, the scan (step 0)
    // fails it, however little of its batch the steps after it take.
    void expect_scan_exceeds_the_limit(std::vector<GraphStep>& steps) {
        ctx->options.max_traversers = kVertices - 1;
        auto over = exec(steps);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error()->as<TraverserError::StepFailed>()->step_index, 0u);
        EXPECT_EQ(inner(over.error()).message(),
                  "Resource limit 'traversal.max_traversers' exceeded (limit 2999, reached 3000)");
    }

    // Out-neighbours of a vertex slot, newest edge first.
    std::vector<std::uint32_t> outs(std::uint32_t slot) const {
        std::vector<std::uint32_t> r;
        for (const auto& e : graph.out_edges_at(slot)) r.push_back(e.other);
        return r;
    }
    bool labelled_a(std::uint32_t slot) const { return graph.vertex_labels_at(slot)[0] == "a"; }
    std::vector<Traverser> every_vertex() const {
        std::vector<Traverser> r;
        graph.for_each_vertex([&](VertexHandle h) {
            r.push_back(Traverser::fresh(TraverserValue::vertex(h), SackRef::none()));
        });
        return r;
    }
};

std::uint32_t slot_of(const Traverser& t) { return t.value.as<tv::Vertex>()->handle.index; }

using Flow = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The profile's (traversers in, traversers out) of each step, in step order;
// the last step's output is not compared.
Flow flow(const TraverserContext& ctx) {
    Flow r;
    for (const auto& n : ctx.profile.roots) r.emplace_back(n.count_in, n.traverser_count);
    if (!r.empty()) r.back().second = 0;
    return r;
}

}  // namespace

TEST_F(StreamTest, TwoHopsKeepTheStepByStepOrder) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t s = 0; s < graph.vertex_slot_count(); ++s) {
        for (auto m : outs(s)) {
            for (auto n : outs(m)) expected.push_back(n);
        }
    }
    std::vector<GraphStep> steps;
    steps.push_back(v());
    steps.push_back(out());
    steps.push_back(out());
    auto r = exec(steps);
    ASSERT_TRUE(r);
    std::vector<std::uint32_t> got;
    for (const auto& t : *r) {
        EXPECT_EQ(t.bulk, 1u);
        EXPECT_TRUE(t.path.is_none());
        got.push_back(slot_of(t));
    }
    EXPECT_EQ(got, expected);
}

// The optimizer's lazy barrier between two hops ends the run: the whole batch
// of the first hop is merged, as the step-by-step run merges it, so the second
// hop walks each vertex once with the summed bulk. Before a counted last hop it
// is passed on (the hop's outputs are only counted), but a profile, whose rows
// show the merges the plain run makes, runs the barrier and the hop plainly.
TEST_F(StreamTest, ALazyBarrierMergesUnlessOnlyTheCountedHopFollows) {
    ctx->merge_enabled = true;
    ctx->lazy_merge = true;
    const auto lazy = [] {
        auto next = std::make_unique<nav::StepOut>(std::nullopt);
        return marrowvine::traversal::step_barrier::lazy_barrier_step(std::move(next));
    };
    // The first hop's vertices in the order they are first reached, each with its times reached.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> firsts;
    std::map<std::uint32_t, std::size_t> at;
    std::uint64_t two_hops = 0;
    for (std::uint32_t s = 0; s < graph.vertex_slot_count(); ++s) {
        for (auto m : outs(s)) {
            auto [it, fresh] = at.try_emplace(m, firsts.size());
            if (fresh) firsts.emplace_back(m, 0);
            ++firsts[it->second].second;
            two_hops += outs(m).size();
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> expected;
    for (const auto& [m, times] : firsts) {
        for (auto n : outs(m)) expected.emplace_back(n, times);
    }
    std::vector<GraphStep> steps;
    steps.push_back(v());
    steps.push_back(out());
    steps.push_back(lazy());
    steps.push_back(out());
    auto r = exec(steps);
    ASSERT_TRUE(r);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> got;
    for (const auto& t : *r) got.emplace_back(slot_of(t), t.bulk);
    EXPECT_EQ(got, expected);

    steps.push_back(count());
    auto counted = exec(steps);
    ASSERT_TRUE(counted);
    EXPECT_EQ(std::uint64_t(int_of((*counted)[0])), two_hops);
    ctx->flags |= TraverserContext::kProfileFlag;
    auto profiled = exec(steps);
    ASSERT_TRUE(profiled);
    EXPECT_EQ(std::uint64_t(int_of((*profiled)[0])), two_hops);
    const std::uint64_t edges = 2 * kVertices;
    const std::uint64_t merged = firsts.size();
    EXPECT_EQ(flow(*ctx), (Flow{{0, kVertices}, {kVertices, edges}, {edges, merged}, {merged, two_hops}, {two_hops, 0}}));
}

TEST_F(StreamTest, FusedCountAndProfileFiguresOfEveryStep) {
    std::uint64_t passing = 0;
    for (std::uint32_t s = 0; s < graph.vertex_slot_count(); ++s) {
        for (auto m : outs(s)) passing += labelled_a(m);
    }
    ctx->flags |= TraverserContext::kProfileFlag;
    std::vector<GraphStep> steps;
    steps.push_back(v());
    steps.push_back(out());
    steps.push_back(has_label("a"));
    steps.push_back(count());
    auto r = exec(steps);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(std::uint64_t(int_of((*r)[0])), passing);

    const std::uint64_t edges = 2 * kVertices;
    EXPECT_EQ(flow(*ctx), (Flow{{0, kVertices}, {kVertices, edges}, {edges, passing}, {passing, 0}}));
    for (const auto& n : ctx->profile.roots) EXPECT_EQ(n.calls, 1u);
    EXPECT_TRUE(ctx->profile.stack.empty());
}

TEST_F(StreamTest, TwoHopCountMatchesTheWalkAndItsFigures) {
    std::uint64_t two_hops = 0;
    for (std::uint32_t s = 0; s < graph.vertex_slot_count(); ++s) {
        for (auto m : outs(s)) two_hops += outs(m).size();
    }
    struct Case {
        std::optional<LabelList> labels;
        std::uint64_t expected;
    };
    for (const auto& c : {Case{std::nullopt, two_hops}, Case{LabelList{"link"}, two_hops}, Case{LabelList{"zzz"}, 0},
                          Case{LabelList{}, 0}}) {
        ctx = std::make_unique<TraverserContext>(*run_graph);
        ctx->flags |= TraverserContext::kProfileFlag;
        std::vector<GraphStep> steps;
        steps.push_back(v());
        steps.push_back(out());
        steps.push_back(make<nav::StepOut>("out", c.labels));
        steps.push_back(count());
        auto r = exec(steps);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::uint64_t(int_of((*r)[0])), c.expected);
        const std::uint64_t edges = 2 * kVertices;
        EXPECT_EQ(flow(*ctx), (Flow{{0, kVertices}, {kVertices, edges}, {edges, c.expected}, {c.expected, 0}}));
    }
}

TEST_F(StreamTest, LabelledStartsCountedOneHopOnKeepTheirFigures) {
    std::uint64_t a = 0, hops = 0;
    for (std::uint32_t s = 0; s < graph.vertex_slot_count(); ++s) {
        if (!labelled_a(s)) continue;
        ++a;
        hops += outs(s).size();
    }
    ctx->flags |= TraverserContext::kProfileFlag;
    std::vector<GraphStep> steps;
    steps.push_back(v());
    steps.push_back(has_label("a"));
    steps.push_back(out());
    steps.push_back(count());
    auto r = exec(steps);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::uint64_t(int_of((*r)[0])), hops);
    EXPECT_EQ(flow(*ctx), (Flow{{0, kVertices}, {kVertices, a}, {a, hops}, {hops, 0}}));

    // The scan's whole batch still meets the traverser limit; a counted step never does.
    expect_scan_exceeds_the_limit(steps);
    ctx->options.max_traversers = kVertices;
    EXPECT_TRUE(exec(steps));
}

TEST_F(StreamTest, LabelFilterOnAStreamAgreesWithTheStep) {
    // has_label() without a list keeps every labelled element; an unknown label keeps none.
    for (auto labels : {std::optional<LabelList>{}, std::optional<LabelList>{LabelList{"zzz"}},
                        std::optional<LabelList>{LabelList{"zzz", "b"}}}) {
        std::uint64_t expected = 0;
        for (std::uint32_t s = 0; s < graph.vertex_slot_count(); ++s) {
            for (auto m : outs(s)) expected += !labels || (labels->size() == 2 && !labelled_a(m));
        }
        std::vector<GraphStep> steps;
        steps.push_back(v());
        steps.push_back(out());
        steps.push_back(make<filter::StepHasLabel>("has_label", labels));
        steps.push_back(count());
        auto r = exec(steps);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::uint64_t(int_of((*r)[0])), expected);
    }
}

TEST_F(StreamTest, TheEarliestFailingStepIsReported) {
    // in_v() refuses vertices at once, out() refuses a number far into the batch:
    // step by step, out() fails first.
    auto batch = every_vertex();
    batch[2100] = num(7);
    std::vector<GraphStep> steps;
    steps.push_back(out());
    steps.push_back(in_v());
    auto r = exec(steps, batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->as<TraverserError::StepFailed>()->step_name, "out()");
    EXPECT_EQ(r.error()->as<TraverserError::StepFailed>()->step_index, 0u);

    auto clean = exec(steps, every_vertex());
    ASSERT_FALSE(clean);
    EXPECT_EQ(clean.error()->as<TraverserError::StepFailed>()->step_name, "in_v()");
    EXPECT_EQ(clean.error()->as<TraverserError::StepFailed>()->step_index, 1u);
}

TEST_F(StreamTest, TraverserLimitSeesTheWholeOutputOfAStep) {
    ctx->options.max_traversers = 2 * kVertices - 1;
    std::vector<GraphStep> steps;
    steps.push_back(v());
    steps.push_back(out());
    steps.push_back(in_v());  // would fail on its first traverser
    auto r = exec(steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->as<TraverserError::StepFailed>()->step_name, "out()");
    EXPECT_EQ(inner(r.error()).message(),
              "Resource limit 'traversal.max_traversers' exceeded (limit 5999, reached 6000)");

    ctx->options.max_traversers = 2 * kVertices;
    std::vector<GraphStep> fine;
    fine.push_back(v());
    fine.push_back(out());
    fine.push_back(has_label("a"));
    fine.push_back(count());
    EXPECT_TRUE(exec(fine));
}

TEST_F(StreamTest, FusedScanCountsEveryEdge) {
    ctx->flags |= TraverserContext::kProfileFlag;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepE>("e"));
    steps.push_back(count());
    auto r = exec(steps);
    ASSERT_TRUE(r);
    EXPECT_EQ(int_of((*r)[0]), 2 * kVertices);
    EXPECT_EQ(ctx->profile.roots[0].traverser_count, std::uint64_t(2 * kVertices));
}

TEST_F(StreamTest, LimitAfterAScanStopsTheScan) {
    // The deadline's work counter shows how much was scanned.
    ctx->deadline = Deadline::start(std::chrono::hours(1), std::nullopt);
    std::vector<GraphStep> steps;
    steps.push_back(v());
    steps.push_back(make<marrowvine::traversal::step_slicing::StepLimit>("limit",
                                                                          std::uint64_t(2)));
    auto r = exec(steps);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(slot_of((*r)[0]), 0u);
    EXPECT_EQ(slot_of((*r)[1]), 1u);
    EXPECT_LT(ctx->deadline->ticks(), 100u);

    // The limit on traversers still sees every vertex the scan stands for.
    expect_scan_exceeds_the_limit(steps);

    // Profiled, the scan stops as well, and its rows count what the whole scan hands on.
    ctx->options.max_traversers = 10'000'000;
    ctx->flags |= TraverserContext::kProfileFlag;
    ctx->deadline = Deadline::start(std::chrono::hours(1), std::nullopt);
    auto profiled = exec(steps);
    ASSERT_TRUE(profiled);
    EXPECT_EQ(profiled->size(), 2u);
    EXPECT_LT(ctx->deadline->ticks(), 100u);
    ASSERT_EQ(ctx->profile.roots.size(), 2u);
    EXPECT_EQ(ctx->profile.roots[0].traverser_count, std::uint64_t(kVertices));
    EXPECT_EQ(ctx->profile.roots[1].count_in, std::uint64_t(kVertices));
    EXPECT_EQ(ctx->profile.roots[1].traverser_count, 2u);

    // With the shortcuts off the scan runs whole, to the same rows.
    ctx = std::make_unique<TraverserContext>(*run_graph);
    ctx->options.shortcuts = false;
    ctx->flags |= TraverserContext::kProfileFlag;
    ctx->deadline = Deadline::start(std::chrono::hours(1), std::nullopt);
    auto whole = exec(steps);
    ASSERT_TRUE(whole);
    EXPECT_GE(ctx->deadline->ticks(), std::uint64_t(kVertices));
    ASSERT_EQ(ctx->profile.roots.size(), 2u);
    EXPECT_EQ(ctx->profile.roots[1].count_in, std::uint64_t(kVertices));
}

TEST_F(ExecutorTest, CapOfAMissingKeyBeforeCountCountsOne) {
    std::vector<GraphStep> steps;
    steps.push_back(make<marrowvine::traversal::step_cap::StepCap>("cap", std::vector<std::string>{"missing"}));
    steps.push_back(make<StepCount>("count"));
    auto r = exec(steps, {num(1), num(2)});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(int_of((*r)[0]), 1);

    std::vector<GraphStep> alone;
    alone.push_back(make<marrowvine::traversal::step_cap::StepCap>("cap", std::vector<std::string>{"missing"}));
    EXPECT_FALSE(exec(alone, {num(1)}));
}

namespace {

// Three hops from every vertex, then the values: the walk the optimizer guards
// with lazy barriers. Run with and without a memory budget and with the
// optimizer on and off, whole runs through the source.
class MultiHopTest : public ExecutorTest {
 protected:
    static constexpr std::uint32_t kN = 3000;
    static constexpr std::uint32_t kDegree = 6;  // both(): three edges out, three in

    void SetUp() override {
        for (std::uint32_t i = 0; i < kN; ++i) {
            vertex("v" + std::to_string(i), {"a"},
                   marrowvine::value::PropertyMap{{"x", ElementProperty::integer(i % 5)}});
        }
        for (std::uint32_t i = 0; i < kN; ++i) {
            const std::string from = "v" + std::to_string(i);
            for (std::uint32_t k : {7u, 13u, 31u}) {
                edge("e" + std::to_string(i) + "_" + std::to_string(k), "link", from,
                     "v" + std::to_string((i * k + k / 2) % kN));
            }
        }
    }

    static std::vector<GraphStep> walk(bool counted, int hops) {
        std::vector<GraphStep> s;
        s.push_back(make<StepV>("v"));
        for (int i = 0; i < hops; ++i) s.push_back(make<nav::StepBoth>("both"));
        s.push_back(make<marrowvine::traversal::step_values::StepValues>(
            "values", std::vector<std::string>{"x"}));
        if (counted) s.push_back(make<StepCount>("count"));
        return s;
    }

    struct Outcome {
        std::vector<std::pair<std::string, std::uint64_t>> results;  // value and bulk, in order
        std::uint64_t total = 0;  // the count, or the bulks summed
        Flow flow;
        std::uint64_t largest = 0;  // the most traversers any step left as its batch
    };

    // The flow is the executor's batches as the profile shows them: with `shortcuts` an operator
    // that takes the steps over shows as one row in their place.
    Outcome run(bool counted, bool budget, bool optimizer, int hops = 3, bool shortcuts = false) {
        GraphTraversalSource src(*run_graph);
        src.steps = walk(counted, hops);
        src.shortcuts = shortcuts;
        src.flags |= TraverserContext::kProfileFlag;
        if (budget) src.options.insert_or_assign("memory.limit", ElementProperty::integer(std::int64_t{1} << 34));
        if (!optimizer) {
            src.options.insert_or_assign("optimizer.disabled",
                                         ElementProperty::array({ElementProperty::string("all")}));
        }
        RunOutput out = src.run();
        Outcome o;
        EXPECT_TRUE(out.result) << (out.result ? "" : out.result.error()->message());
        if (!out.result) return o;
        for (const auto& t : *out.result) {
            o.results.emplace_back(t.value.debug(), t.bulk);
            o.total += counted ? std::uint64_t(int_of(t)) : t.bulk;
        }
        // The last step's figure is the answer, and the step a count() reads reports the count.
        const std::size_t batches = out.profile.roots.size() - (counted ? 2 : 1);
        for (std::size_t i = 0; i < out.profile.roots.size(); ++i) {
            const auto& n = out.profile.roots[i];
            o.flow.emplace_back(n.count_in, n.traverser_count);
            if (i < batches) o.largest = std::max(o.largest, n.traverser_count);
        }
        return o;
    }

    // Walks of three hops from every vertex, counted per vertex reached.
    std::uint64_t three_hop_walks() const {
        std::vector<std::uint64_t> reach(graph.vertex_slot_count(), 1);
        for (int hop = 0; hop < 3; ++hop) {
            std::vector<std::uint64_t> next(reach.size(), 0);
            for (std::uint32_t s = 0; s < reach.size(); ++s) {
                for (const auto& e : graph.out_edges_at(s)) next[e.other] += reach[s];
                for (const auto& e : graph.in_edges_at(s)) next[e.other] += reach[s];
            }
            reach = std::move(next);
        }
        std::uint64_t total = 0;
        for (auto n : reach) total += n;
        return total;
    }
};

}  // namespace

// The batches stay within one hop of the merged vertices whether or not a
// budget is set: without merging the third hop alone leaves kN * 6^3.
TEST_F(MultiHopTest, LazyBarriersMergeWithAndWithoutABudget) {
    const std::uint64_t walks = three_hop_walks();
    ASSERT_EQ(walks, std::uint64_t{kN} * kDegree * kDegree * kDegree);
    for (bool counted : {true, false}) {
        const Outcome budgeted = run(counted, true, true);
        const Outcome unbudgeted = run(counted, false, true);
        EXPECT_EQ(unbudgeted.results, budgeted.results) << counted;
        EXPECT_EQ(unbudgeted.flow, budgeted.flow) << counted;
        EXPECT_LE(unbudgeted.largest, std::uint64_t{kN} * kDegree) << counted;
        EXPECT_LE(budgeted.largest, std::uint64_t{kN} * kDegree) << counted;
        EXPECT_EQ(unbudgeted.total, walks) << counted;
        const Outcome taken = run(counted, false, true, 3, true);
        EXPECT_EQ(taken.results, unbudgeted.results) << counted;
        EXPECT_EQ(taken.flow.back(), unbudgeted.flow.back()) << counted;
    }
}

// With the optimizer off no barrier is placed: both runs build the unmerged
// batches (two hops keep them small), and agree with the optimized run on the answer.
TEST_F(MultiHopTest, WithoutTheOptimizerBothRunsAgree) {
    const Outcome optimized = run(true, false, true, 2);
    const Outcome budgeted = run(true, true, false, 2);
    const Outcome unbudgeted = run(true, false, false, 2);
    EXPECT_EQ(unbudgeted.results, budgeted.results);
    EXPECT_EQ(unbudgeted.flow, budgeted.flow);
    EXPECT_EQ(unbudgeted.results, optimized.results);
    EXPECT_EQ(unbudgeted.largest, std::uint64_t{kN} * kDegree * kDegree);
}

namespace {

// Every vertex linked to every vertex: one hop from all of them gives kFan^2
// traversers, two hops kFan^3, kFan times the limit the tests set.
constexpr int kFan = 64;

class FanOutTest : public ExecutorTest {
 protected:
    void SetUp() override {
        for (int i = 0; i < kFan; ++i) vertex("v" + std::to_string(i), {"n"});
        for (int i = 0; i < kFan; ++i) {
            for (int j = 0; j < kFan; ++j) {
                edge("e" + std::to_string(i) + "_" + std::to_string(j), "link", "v" + std::to_string(i),
                     "v" + std::to_string(j));
            }
        }
    }

    std::vector<Traverser> every_vertex() const {
        std::vector<Traverser> r;
        graph.for_each_vertex([&](VertexHandle h) {
            r.push_back(Traverser::fresh(TraverserValue::vertex(h), SackRef::none()));
        });
        return r;
    }
};

}  // namespace

// A step whose output would be far larger than the traverser limit or the
// memory budget is refused without its output ever being held: the heap's peak
// during the run stays within a few limits' worth of traversers. Streamed
// (from a scan) and step by step (from a short batch), under the limit or an
// estimated budget.
TEST_F(FanOutTest, AnOversizedExpansionIsRefusedWhileItGrows) {
    namespace at = marrowvine::base::alloc_tracking;
    constexpr std::uint64_t kLimit = std::uint64_t{kFan} * kFan;  // the first hop passes, exactly at it
    constexpr std::uint64_t kTwoHops = kLimit * kFan;
    struct Case {
        const char* name;
        bool from_scan;
        bool budget;
    };
    const Case cases[] = {
        {"streamed, traverser limit", true, false},
        {"step by step, traverser limit", false, false},
        {"streamed, memory budget", true, true},
        {"step by step, memory budget", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->options.max_traversers = c.budget ? 10'000'000 : kLimit;
        ctx->options.memory.reset();
        if (c.budget) {
            // Room for the first hop's traversers, estimated at 80 bytes each.
            BudgetBaseline b;
            b.baseline_footprint = 1000;
            b.limit = b.baseline_footprint + 80 * kLimit;
            b.baseline_elements = run_graph->element_count();
            ctx->options.memory = b;
        }
        std::vector<GraphStep> steps;
        if (c.from_scan) steps.push_back(make<StepV>("v"));
        steps.push_back(make<nav::StepOut>("out"));
        steps.push_back(make<nav::StepOut>("out"));
        const std::uint64_t live = at::global_live_bytes();
        at::reset_global_peak();
        auto r = exec(steps, c.from_scan ? std::vector<Traverser>{} : every_vertex());
        const std::uint64_t peak = at::global_peak_bytes() - std::min(live, at::global_peak_bytes());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error()->as<TraverserError::StepFailed>()->step_index, c.from_scan ? 2u : 1u);
        if (c.budget) {
            EXPECT_TRUE(inner(r.error()).message().starts_with("Resource limit 'memory.limit' exceeded (limit "))
                << inner(r.error()).message();
        } else {
            EXPECT_EQ(inner(r.error()).message(), fmt::format("Resource limit 'traversal.max_traversers' exceeded "
                                                              "(limit {}, reached {})",
                                                              kLimit, kTwoHops));
        }
        if (MV_COUNTS_OPERATOR_NEW) {
            EXPECT_LT(peak, 10 * kLimit * sizeof(Traverser));
        }
    }
}
