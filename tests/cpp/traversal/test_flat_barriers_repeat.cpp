// dedup(), order(), barrier(), sample() and repeat() over hand-built levels on
// the modern sample graph: keys and ties, seeded draws, bulks, and the loop
// driver's modulator sides, orders, nesting and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "access_slicing_support.hpp"
#include "traversal/dedup_key.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatbarrier_steps/step_sample.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace {

namespace mv = marrowvine;
namespace tr = marrowvine::traversal;
using access_slicing_testing::count;
using access_slicing_testing::ModernGraphTest;
using access_slicing_testing::start_v;
using access_slicing_testing::values;
using tr::AnonymousTraversal;
using tr::By;
using tr::GraphStep;
using tr::LoopCondition;
using tr::LoopModulator;
using tr::StepKind;
using tr::Traverser;
using tr::TraverserValue;
using mv::value::ElementProperty;

// One hop along out-edges with no edge labels given, the step from which the loop bodies below are
// built.
GraphStep fbr_out() { return GraphStep::make<tr::step::navigation::StepOut>("out"); }
GraphStep fbr_as(std::string label) { return GraphStep::make<tr::StepAs>("as", std::move(label)); }

// Attaches the modulators while the concrete step type is still known, then wraps the step as a
// GraphStep. They go on in vector order, and that order gives the by() numbers (#1, #2) the
// refusal messages quote. A modulator the step cannot use is not reported here; the tests see it
// as an error when the step is processed.
template <class Step>
GraphStep fbr_with_by(std::unique_ptr<Step> step, std::string_view name, std::vector<By> bys) {
    for (auto& by : bys) step->push_modulator_by(std::move(by), "by");
    return GraphStep(name, std::move(step));
}
GraphStep fbr_order(std::vector<By> bys = {}) {
    return fbr_with_by(std::make_unique<tr::step_order::StepOrder>(), "order", std::move(bys));
}
// Labels go to the step's constructor and by() modulators are pushed afterwards, so a case can use
// either without the other.
GraphStep fbr_dedup(std::vector<By> bys = {}, std::vector<std::string> labels = {}) {
    return fbr_with_by(std::make_unique<tr::step_dedup::StepDedup>(std::move(labels)), "dedup", std::move(bys));
}
GraphStep fbr_sample(std::uint64_t n, std::vector<By> bys = {}) {
    return fbr_with_by(std::make_unique<tr::step_sample::StepSample>(n), "sample", std::move(bys));
}
By fbr_key(std::string key) { return By(By::Property{std::move(key)}); }
// A direction is a By of its own rather than part of the key. Placed right after a key it joins
// that key's clause, so {fbr_key("age"), fbr_dir(Desc)} becomes by("age", Order.desc).
By fbr_dir(tr::Order o) { return By(By::OrderBy{o}); }

AnonymousTraversal fbr_level(std::vector<GraphStep> steps) { return AnonymousTraversal(std::move(steps)); }

// Carries no path and no sack, so two of these traversers differ only in value and bulk.
Traverser fbr_value(ElementProperty p, std::uint64_t bulk = 1) {
    return Traverser(TraverserValue::computed(std::move(p)), tr::PathRef::none(), bulk, tr::SackRef::none());
}

// Offers two ways to exercise a step: run_with() drives a full traversal from a source, while
// process() hands one batch straight to a single step. Direct calls see whatever the test has set
// on ctx, so flags, seeds and the sack operator are set there, whereas run_with() takes its
// settings as options.
class FlatBarrierTest : public ModernGraphTest {
 protected:
    // A whole traversal through the run driver with options; values expanded by bulk.
    std::vector<std::string> run_with(std::vector<GraphStep> steps, tr::OptionMap options = {}) {
        tr::GraphTraversalSource source(run);
        source.steps = std::move(steps);
        source.options = std::move(options);
        auto out = source.internal_to_list_expanded("to_list");
        // A failure becomes one entry led by "!", so a test compares an expected error just like
        // an expected result list. String results start with a quotation mark and cannot be
        // mistaken for one.
        if (!out) return {"!" + message(out.error())};
        return texts(*out);
    }
    // "text x bulk" per traverser.
    std::vector<std::string> shapes(const tr::TResult<std::vector<Traverser>>& r) {
        // Unlike run_with(), this leaves bulks folded, so a merge shows: three equal traversers
        // merged into one read as a single entry ending in x3.
        if (!r) return {"!" + message(r.error())};
        std::vector<std::string> out;
        for (const auto& t : *r) out.push_back(text(t.value) + "x" + std::to_string(t.bulk));
        return out;
    }
    Traverser vertex_t(std::string_view id, std::uint64_t bulk = 1) {
        return Traverser(TraverserValue::vertex(vertex(id)), tr::PathRef::none(), bulk, tr::SackRef::none());
    }
    // Feeds the whole batch in one call, with no source and no neighbouring steps, so the output
    // is the work of this step alone.
    tr::TResult<std::vector<Traverser>> process(GraphStep& step, std::vector<Traverser> batch) {
        return step.flat_barrier().process(ctx, std::move(batch));
    }
    // The seed for full runs. Tests that call process() directly set ctx.options.random_seed
    // instead.
    static tr::OptionMap seeded(std::int64_t seed) {
        tr::OptionMap o;
        o["random.seed"] = ElementProperty::integer(seed);
        return o;
    }
};

// ---- dedup key ----

TEST_F(FlatBarrierTest, DedupKeysFollowElementIdentity) {
    // The key is built with a graph reader because a lazy property stands for its stored value:
    // the lazy name of vertex 1 has to match the plain string "marko".
    const auto key = [&](const TraverserValue& v) { return *tr::DedupKey::of(run.reader(), v); };
    // The lazy flag decides what identifies the property. With false it is an element belonging to
    // its vertex; with true it is compared by its value alone.
    const auto vp = [&](std::string_view id, bool lazy) {
        return TraverserValue::vertex_property(mv::value::SmallString("name"), vertex(id), lazy);
    };
    const auto num = [](ElementProperty p) { return TraverserValue::computed(std::move(p)); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The stored weight is read back from edge 0 so that the path property below carries exactly
    // the same value. With "other" in its place the two keys must differ, which shows that the
    // value takes part in the comparison.
    const auto weight0 = TraverserValue::edge_property(mv::value::SmallString("weight"), edge("0"), false);
    const ElementProperty stored_weight = *weight0.into_node_property(run.reader());
    const struct {
        const char* what;
        TraverserValue a, b;
        // Whether the two keys must match. Two rows go against plain C++ comparison: integer 1 and
        // float 1.0 are different keys, and NaN equals NaN, since otherwise dedup() would keep
        // every NaN it met.
        bool equal;
    } cases[] = {
        {"same vertex", TraverserValue::vertex(vertex("1")), TraverserValue::vertex(vertex("1")), true},
        {"vertex and its id", TraverserValue::vertex(vertex("1")), num(ElementProperty::string("1")), false},
        {"two vertices' properties", vp("1", false), vp("2", false), false},
        {"one vertex's property twice", vp("1", false), vp("1", false), true},
        {"lazy values of the same name", vp("1", true), num(ElementProperty::string("marko")), true},
        {"lazy values of different names", vp("1", true), vp("2", true), false},
        {"int and float", num(ElementProperty::integer(1)), num(ElementProperty::floating(1.0)), false},
        {"NaN and NaN", num(ElementProperty::floating(nan)), num(ElementProperty::floating(nan)), true},
        {"path property and edge property",
         TraverserValue::path_property(mv::value::SmallString("weight"), stored_weight), weight0, true},
        {"edge property and another value", TraverserValue::path_property(mv::value::SmallString("weight"),
                                                                          ElementProperty::string("other")),
         weight0, false},
    };
    for (const auto& c : cases) {
        const auto a = key(c.a), b = key(c.b);
        EXPECT_EQ(a == b, c.equal) << c.what;
        // Hashes are compared only for equal keys. Unequal keys may share a hash, so a difference
        // there is not required.
        if (c.equal) {
            EXPECT_EQ(a.hash_value(), b.hash_value()) << c.what;
        }
    }
    const auto one = key(TraverserValue::vertex(vertex("1")));
    // A tuple of one key is not the key itself, so a composite key cannot collide with a single
    // one.
    EXPECT_FALSE(tr::DedupKey::tuple({one}) == one);
}

// ---- dedup ----

TEST_F(FlatBarrierTest, DedupKeepsTheFirstOfEachKeyWithBulkOne) {
    auto step = fbr_dedup();
    std::vector<Traverser> batch;
    // Input bulks 2, 3 and 5 all have to disappear: "a" arrives with 2 and again with 5 and leaves
    // once with bulk 1, not 7 or 2.
    batch.push_back(fbr_value(ElementProperty::string("a"), 2));
    batch.push_back(fbr_value(ElementProperty::string("b"), 3));
    batch.push_back(fbr_value(ElementProperty::string("a"), 5));
    EXPECT_EQ(shapes(process(step, std::move(batch))), (std::vector<std::string>{"\"a\"x1", "\"b\"x1"}));
    // An empty batch succeeds with an empty result.
    EXPECT_EQ(shapes(process(step, {})), std::vector<std::string>{});

    // Handles are keys by slot and generation, whether the slot is near or far
    // and whatever generation came first; nothing is read from the graph.
    const auto handle = [](std::uint32_t index, std::uint32_t generation) {
        // The handles are made up and belong to no vertex in the graph, which works only as long
        // as keying a vertex needs nothing but its handle.
        return Traverser(TraverserValue::vertex(mv::value::VertexHandle{index, generation}), tr::PathRef::none(), 1,
                         tr::SackRef::none());
    };
    std::vector<Traverser> handles;
    // Nine handles, five distinct. Slot 1 appears with generations 1 and 2, each repeated, and
    // returns at the end with generation 3, which must still count as new. Slot 4000000000 is
    // beyond the signed 32-bit range, and slot 2 starts at generation 0.
    for (auto [index, generation] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1, 1}, {1, 2}, {1, 1}, {1, 2}, {4000000000u, 1}, {4000000000u, 1}, {2, 0}, {2, 0}, {1, 3}}) {
        handles.push_back(handle(index, generation));
    }
    auto kept = process(step, std::move(handles));
    ASSERT_TRUE(kept);
    std::vector<std::string> seen;
    // The debug form is v[slot#generation], so the expected list checks both halves of each handle
    // as well as the order of first appearance.
    for (const auto& t : *kept) seen.push_back(t.value.as<mv::value::tv::Vertex>()->handle.debug());
    EXPECT_EQ(seen, (std::vector<std::string>{"v[1#1]", "v[1#2]", "v[4000000000#1]", "v[2#0]", "v[1#3]"}));
}

TEST_F(FlatBarrierTest, DedupByProjectionsAndLabels) {
    const struct {
        std::vector<GraphStep> tail;
        std::vector<std::string> want;
    } cases[] = {
        // A vertex without "age" is dropped; equal labels keep the first.
        {[&] {
             std::vector<GraphStep> s;
             // In start order marko is the first person and lop the first software vertex, so one
             // of each label remains.
             s.push_back(fbr_dedup({By(By::Label{})}));
             s.push_back(values({"name"}));
             return s;
         }(),
         {"\"marko\"", "\"lop\""}},
        {[&] {
             std::vector<GraphStep> s;
             s.push_back(fbr_out());
             // The people reached by out() have no "lang" and are dropped. lop and ripple share
             // one value, and lop is reached first, among marko's neighbours, so it alone is kept.
             s.push_back(fbr_dedup({fbr_key("lang")}));
             s.push_back(values({"name"}));
             return s;
         }(),
         {"\"lop\""}},
        // Keyed by the vertex labelled "a": one traverser per start vertex with out-edges.
        {[&] {
             std::vector<GraphStep> s;
             s.push_back(fbr_as("a"));
             s.push_back(fbr_out());
             // The key is the vertex saved under "a", not the current one. marko keeps josh, the
             // first of three results; josh keeps ripple; peter keeps lop. The same current vertex
             // could therefore appear more than once.
             s.push_back(fbr_dedup({}, {"a"}));
             s.push_back(values({"name"}));
             return s;
         }(),
         {"\"josh\"", "\"ripple\"", "\"lop\""}},
        {[&] {
             std::vector<GraphStep> s;
             s.push_back(fbr_out());
             // A label that no step has set drops every traverser and is not an error.
             s.push_back(fbr_dedup({}, {"missing"}));
             return s;
         }(),
         {}},
    };
    for (const auto& c : cases) {
        std::vector<GraphStep> steps;
        steps.push_back(start_v());
        // Copied rather than moved because the case table is const, while run_with() consumes the
        // steps it is given.
        for (const auto& s : c.tail) steps.push_back(s);
        EXPECT_EQ(run_with(std::move(steps)), c.want);
    }
}

TEST_F(FlatBarrierTest, DedupRefusedByModulatorsFailWhenTheStepRuns) {
    const struct {
        std::vector<By> bys;
        std::string want;
        // The rendered step. It still shows the modulators dedup() refuses, so the text matches
        // what was written even when the step cannot run.
        std::string text;
    } cases[] = {
        {{fbr_key("name"), fbr_key("age")}, "`dedup()` cannot use its by() #2: dedup() takes a single by()",
         "dedup().by(\"name\").by(\"age\")"},
        {{fbr_dir(tr::Order::Asc)}, "`dedup()` cannot use its by() #1: an order or Count is not a projection dedup() can key by",
         "dedup().by(Order.asc)"},
        {{By(By::VertexLabels{{"person"}}), fbr_dir(tr::Order::Asc)},
         "`dedup()` cannot use its by() #1: a vertex-label list is not a projection this step can use",
         "dedup().by([\"person\"]).by(Order.asc)"},
    };
    for (const auto& c : cases) {
        // In the last case both modulators are unusable, and the error names #1: the first refusal
        // is the one reported.
        auto step = fbr_dedup(c.bys);
        EXPECT_EQ(step.get_name(), c.text);
        // The batch is empty, yet the step fails, so the refusal does not wait for a traverser to
        // arrive.
        EXPECT_EQ(shapes(process(step, {})), std::vector<std::string>{"!" + c.want});
    }
    std::vector<std::string> labels;
    // One label more than is printed: l0 to l15 appear, sixteen in all, and then an ellipsis with
    // the full count of 17.
    for (int i = 0; i < 17; ++i) labels.push_back("l" + std::to_string(i));
    const std::string many = fbr_dedup({}, labels).get_name();
    EXPECT_TRUE(many.starts_with("dedup(\"l0\", ")) << many;
    EXPECT_TRUE(many.ends_with("\"l15\", … (17 items))")) << many;
}

// ---- order ----

TEST_F(FlatBarrierTest, OrderSortsStablyAcrossKindsAndClauses) {
    // With no by() the values themselves are compared. Kinds rank as null, boolean, number,
    // string, and integers and floats share one numeric scale, so 1.5 comes before 2.
    auto own = fbr_order();
    std::vector<Traverser> mixed;
    mixed.push_back(fbr_value(ElementProperty::string("b")));
    // Bulk 3 has to survive the sort: order() moves traversers and keeps their counts, where
    // dedup() resets them to 1.
    mixed.push_back(fbr_value(ElementProperty::integer(2), 3));
    mixed.push_back(fbr_value(ElementProperty::null()));
    mixed.push_back(fbr_value(ElementProperty::boolean(true)));
    mixed.push_back(fbr_value(ElementProperty::floating(1.5)));
    mixed.push_back(fbr_value(ElementProperty::string("a")));
    EXPECT_EQ(shapes(process(own, std::move(mixed))),
              (std::vector<std::string>{"()x1", "truex1", "1.5x1", "2x3", "\"a\"x1", "\"b\"x1"}));

    const struct {
        // A direction binds only to the key just before it. In the last case Desc reverses the
        // names but leaves the labels ascending, so people still come before software and only the
        // order inside each group turns round.
        std::vector<By> bys;
        std::vector<std::string> want;
    } cases[] = {
        // Only people have ages; the software is dropped.
        {{fbr_key("age")}, {"\"vadas\"", "\"marko\"", "\"josh\"", "\"peter\""}},
        {{fbr_key("age"), fbr_dir(tr::Order::Desc)}, {"\"peter\"", "\"josh\"", "\"marko\"", "\"vadas\""}},
        // Ties on the label keep input order; then the name descending.
        {{By(By::Label{})}, {"\"marko\"", "\"vadas\"", "\"josh\"", "\"peter\"", "\"lop\"", "\"ripple\""}},
        {{By(By::Label{}), fbr_key("name"), fbr_dir(tr::Order::Desc)},
         {"\"vadas\"", "\"peter\"", "\"marko\"", "\"josh\"", "\"ripple\"", "\"lop\""}},
    };
    // Sorting runs on the vertices and the names are read afterwards, so the expected lists show
    // vertex order even where the key was the age or the label.
    for (const auto& c : cases) {
        std::vector<GraphStep> steps;
        steps.push_back(start_v());
        steps.push_back(fbr_order(c.bys));
        steps.push_back(values({"name"}));
        EXPECT_EQ(run_with(std::move(steps)), c.want);
    }
    // Three modulators make two clauses: the direction folds into the "age" key, and the next key
    // opens a clause of its own.
    EXPECT_EQ(fbr_order({fbr_key("age"), fbr_dir(tr::Order::Desc), fbr_key("name")}).get_name(),
              "order().by(\"age\", Order.desc).by(\"name\")");
    // With no key between them, the second direction replaces the first instead of adding a
    // clause.
    EXPECT_EQ(fbr_order({fbr_dir(tr::Order::Asc), fbr_dir(tr::Order::Desc)}).get_name(), "order().by(Order.desc)");
    // Positions in the message count by() calls, not clauses. The lone direction in front is
    // accepted as #1, so the label list is refused as #2.
    auto refused = fbr_order({fbr_dir(tr::Order::Desc), By(By::VertexLabels{{"person"}})});
    EXPECT_EQ(shapes(process(refused, {})),
              std::vector<std::string>{
                  "!`order()` cannot use its by() #2: a vertex-label list is not a projection this step can use"});
}

TEST_F(FlatBarrierTest, SeededShuffleRepeatsAndStillDropsMissingKeys) {
    // Builds a new traversal for every call, so nothing but the seed can make two runs agree.
    const auto shuffled = [&](std::int64_t seed, std::vector<By> bys) {
        std::vector<GraphStep> steps;
        steps.push_back(start_v());
        steps.push_back(fbr_order(std::move(bys)));
        steps.push_back(values({"name"}));
        return run_with(std::move(steps), seeded(seed));
    };
    const auto first = shuffled(7, {fbr_dir(tr::Order::Shuffle)});
    EXPECT_EQ(first.size(), 6u);
    EXPECT_EQ(shuffled(7, {fbr_dir(tr::Order::Shuffle)}), first);
    bool differs = false;
    // Another seed may by chance give the same arrangement, one of 720 for six vertices, so up to
    // 19 seeds are tried and the search stops at the first that differs. Seed 7 is among them and
    // never differs.
    for (std::int64_t seed = 1; seed < 20 && !differs; ++seed) differs = shuffled(seed, {fbr_dir(tr::Order::Shuffle)}) != first;
    EXPECT_TRUE(differs);
    // by("age") turned into a shuffle: no sort, but the software is still dropped.
    EXPECT_EQ(shuffled(3, {fbr_key("age"), fbr_dir(tr::Order::Shuffle)}).size(), 4u);
    // A sort after the shuffle decides wherever keys differ.
    EXPECT_EQ(shuffled(3, {fbr_dir(tr::Order::Shuffle), fbr_key("name")}),
              (std::vector<std::string>{"\"josh\"", "\"lop\"", "\"marko\"", "\"peter\"", "\"ripple\"", "\"vadas\""}));
}

// ---- barrier ----

TEST_F(FlatBarrierTest, BarrierMergesEqualTraversersAndKeepsCounts) {
    // The step runs without a driver here, so merging is switched on by hand.
    ctx.merge_enabled = true;
    auto step = tr::step_barrier::barrier_step(std::nullopt, false);
    std::vector<Traverser> batch;
    // Vertex 3 arrives at positions one, three and five. It leaves once with bulk 3 in the place
    // of its first arrival, ahead of 2 and 4.
    for (const char* id : {"3", "2", "3", "4", "3"}) batch.push_back(vertex_t(id));
    EXPECT_EQ(shapes(process(step, std::move(batch))),
              (std::vector<std::string>{text(TraverserValue::vertex(vertex("3"))) + "x3",
                                        text(TraverserValue::vertex(vertex("2"))) + "x1",
                                        text(TraverserValue::vertex(vertex("4"))) + "x1"}));
    // Merging also marks the context as holding bulked traversers.
    EXPECT_TRUE(ctx.bulked);

    // Through the driver: the merged bulk still counts every traverser.
    std::vector<GraphStep> steps;
    steps.push_back(start_v());
    steps.push_back(fbr_out());
    // out() from all vertices gives six results, one above this maximum of 5, and three of them
    // are lop. The count of 6 holds only if bulks are added up rather than traversers counted.
    steps.push_back(tr::step_barrier::barrier_step(5, false));
    steps.push_back(count());
    EXPECT_EQ(run_with(std::move(steps)), std::vector<std::string>{"6"});
    EXPECT_EQ(tr::step_barrier::barrier_step(5, false).get_name(), "barrier(5)");
    EXPECT_EQ(tr::step_barrier::barrier_step(std::nullopt, true).get_name(), "barrier(Barrier.normSack)");
    // A size of 0 can be built; it is refused when the step runs, even on an empty batch.
    auto zero = tr::step_barrier::barrier_step(0, false);
    EXPECT_EQ(shapes(process(zero, {})),
              std::vector<std::string>{"!Argument mismatch for step 'barrier': expected a maximum size of at least 1, got 0"});
}

TEST_F(FlatBarrierTest, LazyBarrierMergesOnlyWhenTheSampleSaysItPays) {
    ctx.merge_enabled = true;
    // Lazy merging has its own switch. The end of this test turns it off while merge_enabled stays
    // on, and the step then passes its input through.
    ctx.lazy_merge = true;
    // The barrier is given the step that would follow it, because whether merging pays depends on
    // how much work that step would repeat for equal traversers.
    auto step = tr::step_barrier::lazy_barrier_step(std::make_unique<tr::step::navigation::StepOut>());
    EXPECT_EQ(step.get_name(), "lazy_barrier()");
    // The rendered text tells the lazy form apart, while the plain step name is the same as that
    // of an ordinary barrier.
    EXPECT_EQ(step.name(), "barrier");
    // Every copy has the same key, so a merge leaves exactly one traverser and no merge leaves n.
    const auto copies = [&](std::size_t n) { return std::vector<Traverser>(n, vertex_t("1")); };
    const auto lengths = [&](std::vector<Traverser> batch) {
        auto r = process(step, std::move(batch));
        // The largest size_t stands for a failed step. No batch here comes near that length, so an
        // error cannot pass as a result.
        return r ? r->size() : std::size_t(-1);
    };
    // Short batches merge outright; marko has three out-edges, so 5,000 copies
    // save far more than 2,047 results of out() and merge too.
    EXPECT_EQ(lengths(copies(4095)), 1u);
    EXPECT_EQ(lengths(copies(5000)), 1u);
    // No key repeats within the sample: nothing is merged, even past it.
    std::vector<Traverser> distinct;
    // Values 0 to 499 come round again for i from 4500 to 4999, so the batch does hold 500
    // repeats. Merging everything would give 4,500 traversers; getting 5,000 back shows that the
    // sample alone decides.
    for (std::int64_t i = 0; i < 5000; ++i) distinct.push_back(fbr_value(ElementProperty::integer(i % 4500)));
    EXPECT_EQ(lengths(std::move(distinct)), 5000u);
    ctx.lazy_merge = false;
    // Ten equal traversers would be a plain merge with the switch on; with it off all ten come
    // back.
    EXPECT_EQ(lengths(copies(10)), 10u);
}

TEST_F(FlatBarrierTest, NormSackScalesNumericSacksToOne) {
    // Sacks live in the context's store and a traverser holds only a reference, so they are
    // interned here and read back through ctx.sacks when checking.
    const auto sack = [&](ElementProperty p) { return *ctx.sacks.intern(std::move(p)); };
    const auto batch = [&](std::vector<std::pair<ElementProperty, std::uint64_t>> sacks) {
        std::vector<Traverser> out;
        std::int64_t i = 0;
        for (auto& [s, bulk] : sacks) {
            // Each traverser gets its own number as value, so no two are equal and the output has
            // one sack per input.
            out.emplace_back(TraverserValue::computed(ElementProperty::integer(i++)), tr::PathRef::none(), bulk,
                             sack(std::move(s)));
        }
        return out;
    };
    auto step = tr::step_barrier::barrier_step(std::nullopt, true);
    const auto sacks_of = [&](const tr::TResult<std::vector<Traverser>>& r) {
        std::vector<std::string> out;
        if (!r) return std::vector<std::string>{"!" + message(r.error())};
        for (const auto& t : *r) out.push_back(text(TraverserValue::computed(ctx.sacks.get(t.sack))));
        return out;
    };
    // Bulk counts towards the sum: 1.0 + 1 + 2 × 1.0 = 4, so each numeric sack becomes 1 / 4 =
    // 0.25, the integer one included. The null sack stays null and adds nothing despite its bulk
    // of 4.
    auto plain = process(step, batch({{ElementProperty::floating(1.0), 1},
                                      {ElementProperty::integer(1), 1},
                                      {ElementProperty::floating(1.0), 2},
                                      {ElementProperty::null(), 4}}));
    EXPECT_EQ(sacks_of(plain), (std::vector<std::string>{"0.25", "0.25", "0.25", "()"}));
    // With a sack operator set, a bulk of 2 is folded into the traverser's own sack. The sum is
    // again 4, but the last sack becomes 2 × 1.0 / 4 = 0.5 instead of 0.25, so the sacks listed
    // add up to 1.
    ctx.sack_operator = mv::value::Operator{};
    EXPECT_EQ(sacks_of(process(step, batch({{ElementProperty::floating(1.0), 1},
                                            {ElementProperty::floating(1.0), 1},
                                            {ElementProperty::floating(1.0), 2}}))),
              (std::vector<std::string>{"0.25", "0.25", "0.5"}));
    // The operator would otherwise stay on the context and apply to the next batch.
    ctx.sack_operator.reset();
    // A sack that is neither a number nor null fails the whole step. By then 1.0 has been added,
    // which is why the message describes the sum as float64.
    EXPECT_EQ(sacks_of(process(step, batch({{ElementProperty::floating(1.0), 1}, {ElementProperty::string("x"), 1}}))),
              std::vector<std::string>{
                  "!Operator 'normSack' cannot combine \"x\" (string) with the sum of the sacks (float64): expected number"});
}

// ---- sample ----

TEST_F(FlatBarrierTest, SampleDrawsBulkUnitsAndRepeatsWithASeed) {
    // Direct calls have no option map, so the seed is set on the context.
    ctx.options.random_seed = 11;
    const struct {
        // The amount counts bulk units, not traversers: 3 from a single traverser of bulk 5 gives
        // 3 units, 9 from the same one gives all 5, and 0 gives none.
        std::uint64_t amount;
        std::vector<std::uint64_t> bulks;
        std::uint64_t want_total;
    } cases[] = {{3, {5}, 3}, {5, {5}, 5}, {9, {5}, 5}, {0, {1, 2}, 0}, {4, {2, 3, 4}, 4}};
    for (const auto& c : cases) {
        auto step = fbr_sample(c.amount);
        std::vector<Traverser> batch;
        std::int64_t i = 0;
        for (auto b : c.bulks) batch.push_back(fbr_value(ElementProperty::integer(i++), b));
        auto r = process(step, std::move(batch));
        ASSERT_TRUE(r);
        std::uint64_t total = 0;
        // Only the total is fixed. For 4 out of bulks 2, 3 and 4, how the units are split among
        // the three traversers depends on the draw.
        for (const auto& t : *r) total += t.bulk;
        EXPECT_EQ(total, c.want_total) << c.amount;
    }
    const auto draw = [&](std::int64_t seed) {
        std::vector<GraphStep> steps;
        steps.push_back(start_v());
        steps.push_back(fbr_sample(3));
        steps.push_back(values({"name"}));
        return run_with(std::move(steps), seeded(seed));
    };
    // Three of the six vertices are drawn. Which three is left open; the next check only asks that
    // the same seed picks them again in the same order.
    EXPECT_EQ(draw(5).size(), 3u);
    EXPECT_EQ(draw(5), draw(5));
}

TEST_F(FlatBarrierTest, WeightedSampleChecksWeightsBeforeDrawing) {
    const auto weighted = [&](std::vector<ElementProperty> weights, std::uint64_t amount) {
        // by(identity) makes each traverser's own value its weight, so the text of a result also
        // shows the weight it had.
        auto step = fbr_sample(amount, {By(By::Identity{})});
        std::vector<Traverser> batch;
        for (auto& w : weights) batch.push_back(fbr_value(std::move(w)));
        return shapes(process(step, std::move(batch)));
    };
    // Weight 0 is returned when everything fits, never drawn otherwise.
    EXPECT_EQ(weighted({ElementProperty::integer(0), ElementProperty::integer(3)}, 2),
              (std::vector<std::string>{"0x1", "3x1"}));
    // Weight 3 is the only one above zero, so the outcome is certain and no seed is needed.
    EXPECT_EQ(weighted({ElementProperty::integer(0), ElementProperty::integer(3)}, 1),
              std::vector<std::string>{"3x1"});
    // One is asked for, but with all weights zero nothing can be drawn, so the result is empty
    // rather than an error. -0.0 counts as zero and not as a negative weight.
    EXPECT_EQ(weighted({ElementProperty::integer(0), ElementProperty::floating(-0.0)}, 1), std::vector<std::string>{});
    const std::string prefix =
        "!The sample() step weighs each traverser by its by() value, which must be a number of at least 0, but got ";
    // A number out of range is quoted by value, while a value of another kind is named by its
    // kind. The string "2" is refused, not converted.
    EXPECT_EQ(weighted({ElementProperty::integer(1), ElementProperty::integer(-1)}, 1),
              std::vector<std::string>{prefix + "-1"});
    EXPECT_EQ(weighted({ElementProperty::string("2")}, 1), std::vector<std::string>{prefix + "string"});
    // A sample of 0 draws nothing, so the single entry here is the error text: an infinite weight
    // is refused even when no draw would follow.
    EXPECT_EQ(weighted({ElementProperty::floating(std::numeric_limits<double>::infinity())}, 0).size(), 1u);

    // The surplus by() is left out of the rendered text, yet the step remembers it and fails when
    // run.
    auto twice = fbr_sample(1, {By(By::Identity{}), fbr_key("w")});
    EXPECT_EQ(twice.get_name(), "sample(1).by(__.identity())");
    EXPECT_EQ(shapes(process(twice, {})),
              std::vector<std::string>{"!`sample()` cannot use its by() #2: sample() takes at most one by() modulator, the weight"});
}

// ---- repeat ----

// v(start), then the given steps, then values("name").
std::vector<GraphStep> fbr_loop(std::optional<std::string> start, const std::function<void(std::vector<GraphStep>&)>& build) {
    std::vector<GraphStep> steps;
    steps.push_back(access_slicing_testing::start_v(start ? std::optional<tr::LabelList>(tr::LabelList{*start}) : std::nullopt));
    build(steps);
    steps.push_back(access_slicing_testing::values({"name"}));
    return steps;
}

AnonymousTraversal fbr_out_body() {
    std::vector<GraphStep> s;
    s.push_back(fbr_out());
    return fbr_level(std::move(s));
}

// Used as a loop condition, which holds for a traverser when the filter lets it through.
AnonymousTraversal fbr_has_label(std::string label) {
    std::vector<GraphStep> s;
    s.push_back(access_slicing_testing::has_label(std::move(label)));
    return fbr_level(std::move(s));
}

TEST_F(FlatBarrierTest, RepeatModulatorSidesDecideWhatLeaves) {
    using tr::step_repeat::attach_loop_modulator;
    using tr::step_repeat::attach_repeat;
    // The null pointer means the loop has no name.
    const auto body = [](std::vector<GraphStep>& s) { attach_repeat(s, nullptr, fbr_out_body()); };
    const auto mod = [](LoopModulator m) {
        // Attaches a fresh copy of the modulator on each call, so a stored builder is not used up
        // by running.
        return [m](std::vector<GraphStep>& s) mutable { attach_loop_modulator(s, LoopModulator(m)); };
    };
    using Build = std::function<void(std::vector<GraphStep>&)>;
    // From marko the first pass gives josh, lop and vadas. Only josh has out-edges, so the second
    // gives ripple and lop, and a third gives nothing. A modulator placed after the body is
    // checked after a pass; one placed before is checked on entry too, which is how marko himself
    // is emitted or leaves at times(0). A traverser that meets both until and emit leaves once.
    const struct {
        const char* what;
        std::vector<Build> build;
        std::vector<std::string> want;
    } cases[] = {
        {"times(2) after", {body, mod(LoopModulator::until(LoopCondition::times(2)))}, {"\"ripple\"", "\"lop\""}},
        {"times(2) before", {mod(LoopModulator::until(LoopCondition::times(2))), body}, {"\"ripple\"", "\"lop\""}},
        {"times(0) after runs the body once", {body, mod(LoopModulator::until(LoopCondition::times(0)))},
         {"\"josh\"", "\"lop\"", "\"vadas\""}},
        {"times(0) before runs it not at all", {mod(LoopModulator::until(LoopCondition::times(0))), body}, {"\"marko\""}},
        {"emit after", {body, mod(LoopModulator::emit(LoopCondition::always()))},
         {"\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\"", "\"lop\""}},
        {"emit before", {mod(LoopModulator::emit(LoopCondition::always())), body},
         {"\"marko\"", "\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\"", "\"lop\""}},
        {"until after", {body, mod(LoopModulator::until(LoopCondition::traversal(fbr_has_label("software"))))},
         {"\"lop\"", "\"ripple\"", "\"lop\""}},
        {"until before", {mod(LoopModulator::until(LoopCondition::traversal(fbr_has_label("software")))), body},
         {"\"lop\"", "\"ripple\"", "\"lop\""}},
        {"until and emit after: out once", {body, mod(LoopModulator::until(LoopCondition::times(2))),
                                            mod(LoopModulator::emit(LoopCondition::always()))},
         {"\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\"", "\"lop\""}},
        {"no until: nothing leaves", {body}, {}},
    };
    for (const auto& c : cases) {
        auto steps = fbr_loop("1", [&](std::vector<GraphStep>& s) {
            for (const auto& b : c.build) b(s);
        });
        // Start step, loop, values(): whichever side a modulator is attached on, it must fold into
        // the one repeat step and not add a step.
        EXPECT_EQ(steps.size(), 3u) << c.what;
        EXPECT_EQ(run_with(std::move(steps)), c.want) << c.what;
    }
}

TEST_F(FlatBarrierTest, RepeatRendersAndOrdersItsChildren) {
    using tr::step_repeat::attach_loop_modulator;
    using tr::step_repeat::attach_repeat;
    std::vector<GraphStep> s;
    // On an empty list the modulator creates a loop step that has no body yet.
    attach_loop_modulator(s, LoopModulator::until(LoopCondition::traversal(fbr_has_label("x"))));
    EXPECT_EQ(s.back().get_name(), "until(__.has_label(\"x\"))");
    attach_loop_modulator(s, LoopModulator::emit(LoopCondition::always()));
    // The emit joins the waiting step although it came second, and it is rendered in front of the
    // until.
    EXPECT_EQ(s.back().get_name(), "emit().until(__.has_label(\"x\"))");
    // The body completes the waiting step instead of adding another, so the list still holds one
    // entry. The quotation mark in the loop's name is escaped in the text.
    attach_repeat(s, std::make_shared<const std::string>("a\"b"), fbr_out_body());
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.back().get_name(), "emit().until(__.has_label(\"x\")).repeat(\"a\\\"b\", __.out())");

    std::vector<GraphStep> after;
    attach_repeat(after, nullptr, fbr_out_body());
    attach_loop_modulator(after, LoopModulator::until(LoopCondition::times(2)));
    attach_loop_modulator(after, LoopModulator::emit(LoopCondition::traversal(fbr_has_label("e"))));
    EXPECT_EQ(after.back().get_name(), "repeat(__.out()).times(2).emit(__.has_label(\"e\"))");
    // A second until replaces the first, so times(2) disappears from the text and the loop has one
    // exit condition.
    attach_loop_modulator(after, LoopModulator::until(LoopCondition::traversal(fbr_has_label("t"))));
    EXPECT_EQ(after.back().get_name(), "repeat(__.out()).until(__.has_label(\"t\")).emit(__.has_label(\"e\"))");
    // emit came before the until: the children are body, emit, until.
    std::vector<std::string> children;
    // Child order follows the order of attachment, not the rendered text, which puts until first.
    // Code that pairs children with their modulators cannot rely on the text.
    for (auto* c : after.back().child_traversals_mut()) children.push_back(c->text());
    EXPECT_EQ(children, (std::vector<std::string>{"__.out()", "__.has_label(\"e\")", "__.has_label(\"t\")"}));
    // A second repeat does not complete the first.
    attach_repeat(after, nullptr, fbr_out_body());
    EXPECT_EQ(after.size(), 2u);
    // as() is no modulator: the until after it waits for a body of its own.
    after.push_back(fbr_as("x"));
    attach_loop_modulator(after, LoopModulator::until(LoopCondition::times(1)));
    // Two complete loops, the as() step, and a new loop step holding only its until.
    EXPECT_EQ(after.size(), 4u);
    EXPECT_FALSE(after.back().flat_barrier().as_repeat_mut()->has_body());
}

TEST_F(FlatBarrierTest, RepeatFailuresNameTheLoop) {
    using tr::step_repeat::attach_loop_modulator;
    using tr::step_repeat::attach_repeat;
    tr::OptionMap limit;
    // Two iterations are allowed; the cycle fails when it needs a third.
    limit["repeat.max_loops"] = ElementProperty::integer(2);
    // A cycle: out() then in() goes on forever.
    const auto cycle = [] {
        std::vector<GraphStep> s;
        s.push_back(fbr_out());
        s.push_back(GraphStep::make<tr::step::navigation::StepIn>("in"));
        return fbr_level(std::move(s));
    };
    EXPECT_EQ(run_with(fbr_loop("1", [&](auto& s) { attach_repeat(s, nullptr, cycle()); }), limit),
              std::vector<std::string>{"!repeat() exceeded the loop limit of 2 iterations"});
    // A named loop puts its name in the message, which tells nested or repeated loops apart.
    EXPECT_EQ(run_with(fbr_loop("1", [&](auto& s) {
                  attach_repeat(s, std::make_shared<const std::string>("walk"), cycle());
              }),
                       limit),
              std::vector<std::string>{"!repeat() loop 'walk' exceeded the loop limit of 2 iterations"});
    // times(n) is never limited; until() is, even when it would hold.
    const auto counted = run_with(fbr_loop("4", [&](auto& s) {
        attach_repeat(s, nullptr, cycle());
        attach_loop_modulator(s, LoopModulator::until(LoopCondition::times(3)));
    }), limit);
    // Stops the test before front() is called on an empty list.
    ASSERT_FALSE(counted.empty());
    EXPECT_FALSE(counted.front().starts_with("!")) << counted.front();
    EXPECT_EQ(run_with(fbr_loop("4", [&](auto& s) {
                  attach_loop_modulator(s, LoopModulator::until(LoopCondition::traversal(fbr_has_label("nothing"))));
                  attach_repeat(s, nullptr, cycle());
              }),
                       limit)
                  .front()
                  .substr(0, 9),
              "!repeat()");
    // The modulator is accepted while the traversal is being built. The error comes when it runs,
    // and quotes the modulator as it was written.
    EXPECT_EQ(run_with(fbr_loop("1", [&](auto& s) {
                  attach_loop_modulator(s, LoopModulator::until(LoopCondition::times(2)));
              })),
              std::vector<std::string>{"!times(2) modulates a repeat() step, but the traversal has no repeat() for it"});
    std::vector<GraphStep> inject_body;
    inject_body.push_back(GraphStep::make<tr::StepInject>("inject",
                                                          std::vector<ElementProperty>{ElementProperty::integer(1)}));
    // The body is moved out of the captured variable, so this builder can run only once.
    EXPECT_EQ(run_with(fbr_loop("1", [&](auto& s) { attach_repeat(s, nullptr, fbr_level(std::move(inject_body))); })),
              std::vector<std::string>{"!inject() is not allowed as a step of a repeat() body"});
}

TEST_F(FlatBarrierTest, RepeatOrdersAndNesting) {
    using tr::step_repeat::attach_loop_modulator;
    using tr::step_repeat::attach_repeat;
    // With emit but no until, results leave after each pass, and the loop ends by itself when the
    // body gives nothing more, which happens after at most two hops on this graph.
    const auto emitting = [](std::vector<GraphStep>& s) {
        attach_repeat(s, nullptr, fbr_out_body());
        attach_loop_modulator(s, LoopModulator::emit(LoopCondition::always()));
    };
    tr::OptionMap dfs;
    // Loop order is a run option, so the same steps can be run both ways.
    dfs["repeat.order"] = ElementProperty::string("DFS");
    // Breadth first puts out iteration by iteration; depth first follows each traverser down.
    EXPECT_EQ(run_with(fbr_loop("1", emitting)),
              (std::vector<std::string>{"\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\"", "\"lop\""}));
    // Depth first still emits all the body's results for one traverser before following the first
    // of them. From marko alone that means josh, lop and vadas, then josh's ripple and lop, the
    // same list as breadth first.
    EXPECT_EQ(run_with(fbr_loop("1", emitting), dfs),
              (std::vector<std::string>{"\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\"", "\"lop\""}));
    // From every vertex: breadth first merges the first iteration's equal results (lop three times).
    EXPECT_EQ(run_with(fbr_loop(std::nullopt, emitting)),
              (std::vector<std::string>{"\"josh\"", "\"lop\"", "\"lop\"", "\"lop\"", "\"vadas\"", "\"ripple\"",
                                        "\"ripple\"", "\"lop\""}));
    // Here each start vertex is finished before the next: marko gives five results, then josh
    // gives ripple and lop, then peter gives lop. The eight results are the same as breadth first,
    // in another order.
    EXPECT_EQ(run_with(fbr_loop(std::nullopt, emitting), dfs),
              (std::vector<std::string>{"\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\"", "\"lop\"", "\"ripple\"",
                                        "\"lop\"", "\"lop\""}));

    // An inner loop of one hop run twice by the outer loop: two hops from marko.
    const auto nested = [](std::vector<GraphStep>& s) {
        std::vector<GraphStep> inner;
        attach_repeat(inner, nullptr, fbr_out_body());
        attach_loop_modulator(inner, LoopModulator::until(LoopCondition::times(1)));
        // The traverser meets emit and until together after its one pass and leaves once, so the
        // inner loop adds no duplicates.
        attach_loop_modulator(inner, LoopModulator::emit(LoopCondition::always()));
        attach_repeat(s, nullptr, fbr_level(std::move(inner)));
        attach_loop_modulator(s, LoopModulator::until(LoopCondition::times(2)));
    };
    EXPECT_EQ(run_with(fbr_loop("1", nested)), (std::vector<std::string>{"\"ripple\"", "\"lop\""}));

    // dedup() in the body passes each vertex once per loop run, across iterations.
    const auto deduped = [](std::vector<GraphStep>& s) {
        std::vector<GraphStep> b;
        b.push_back(fbr_out());
        // josh reaches lop in the second pass, but lop was already seen in the first, so only
        // ripple is added. That needs the set of seen keys to outlive a single pass.
        b.push_back(fbr_dedup());
        attach_repeat(s, nullptr, fbr_level(std::move(b)));
        attach_loop_modulator(s, LoopModulator::emit(LoopCondition::always()));
    };
    EXPECT_EQ(run_with(fbr_loop("1", deduped)), (std::vector<std::string>{"\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\""}));
    // Index 1 is the repeat step, after the start step. It reports loop state because of the
    // dedup() inside its body.
    EXPECT_TRUE(fbr_loop("1", deduped)[1].flat_barrier().holds_loop_state());
    EXPECT_EQ(run_with(fbr_loop("1", deduped), dfs), (std::vector<std::string>{"\"josh\"", "\"lop\"", "\"vadas\"", "\"ripple\""}));
    // The stack of loop frames must be empty once no loop is running.
    EXPECT_TRUE(ctx.loop_frames.empty());
}

TEST_F(FlatBarrierTest, ProfiledRepeatReportsItsLoops) {
    tr::GraphTraversalSource source(run);
    // The flag has to be set before run(), which then returns the profile next to the result.
    source.flags |= tr::TraverserContext::kProfileFlag;
    source.steps = fbr_loop("1", [](std::vector<GraphStep>& s) {
        tr::step_repeat::attach_repeat(s, nullptr, fbr_out_body());
        tr::step_repeat::attach_loop_modulator(s, LoopModulator::until(LoopCondition::times(2)));
        tr::step_repeat::attach_loop_modulator(s, LoopModulator::emit(LoopCondition::always()));
    });
    auto out = source.run();
    ASSERT_TRUE(out.result);
    const mv::traversal::ProfileNode* repeat = nullptr;
    for (const auto& n : out.profile.roots) {
        // Finds the loop by its loop statistics rather than by name or position. The pointer
        // refers into out.profile, so out must stay alive while it is used.
        if (n.loops) repeat = &n;
    }
    ASSERT_NE(repeat, nullptr);
    // Two body runs; three traversers emitted at count 1, two leaving at count 2.
    EXPECT_EQ(repeat->loops->total_loops, 2u);
    EXPECT_EQ(repeat->loops->max_depth, 2u);
    // Three traversers at count 1 and two at count 2 make 3 × 1 + 2 × 2 = 7 loops over 5
    // departures, or 1.4. josh counts as emitted although he also goes on.
    EXPECT_DOUBLE_EQ(repeat->loops->avg_loops_per_traverser, 7.0 / 5.0);
}

TEST_F(FlatBarrierTest, RepeatKeepsLoopFramesForTheBody) {
    // A body step that records the loop count and the frame depth it sees.
    struct Probe final : tr::GraphStepMap {
        // Shared so that clones of the step write to the same log; a list held by value would
        // leave the test looking at an empty one if a clone ran.
        std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
        void fmt(std::string& out) const override { out += "probe()"; }
        tr::TResult<TraverserValue> process(tr::TraverserContext& c, const Traverser& t) const override {
            // The last frame belongs to the innermost loop. The probe must sit in a loop body,
            // since back() needs at least one frame.
            const auto& f = c.loop_frames.back();
            // Records depth, loop name ("-" if unnamed) and loop count, as in "2:in:0". A "!" is
            // added if the context does not say it is inside a repeat.
            seen->push_back(std::to_string(c.loop_frames.size()) + ":" + f.name.value_or("-") + ":" +
                            std::to_string(f.loops) + (c.in_repeat ? "" : "!"));
            // Passes the value on unchanged, so the probe does not affect the loop's results.
            return t.value;
        }
        std::unique_ptr<tr::StepBase> clone_box() const override { return std::make_unique<Probe>(*this); }
    };
    auto probe = std::make_unique<Probe>();
    // Keeps a handle on the log before the probe is moved into the body.
    auto seen = probe->seen;
    std::vector<GraphStep> inner_body;
    inner_body.push_back(GraphStep("probe", std::move(probe)));
    inner_body.push_back(fbr_out());
    std::vector<GraphStep> outer_body;
    tr::step_repeat::attach_repeat(outer_body, std::make_shared<const std::string>("in"), fbr_level(std::move(inner_body)));
    // One pass per run, so the probe always sees inner count 0. The outer loop runs it twice, and
    // the count has to start again from 0 the second time.
    tr::step_repeat::attach_loop_modulator(outer_body, LoopModulator::until(LoopCondition::times(1)));
    auto steps = fbr_loop("1", [&](std::vector<GraphStep>& s) {
        tr::step_repeat::attach_repeat(s, nullptr, fbr_level(std::move(outer_body)));
        tr::step_repeat::attach_loop_modulator(s, LoopModulator::until(LoopCondition::times(2)));
    });
    EXPECT_EQ(run_with(std::move(steps)), (std::vector<std::string>{"\"ripple\"", "\"lop\""}));
    // Outer iteration 0 runs the inner loop once on marko, iteration 1 on the three results.
    EXPECT_EQ(*seen, (std::vector<std::string>{"2:in:0", "2:in:0", "2:in:0", "2:in:0"}));
}

}  // namespace
