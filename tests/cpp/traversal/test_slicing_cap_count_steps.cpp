/*
 * Runs slicing, cap and count steps on hand-made batches and on the modern graph, and compares the
 * outcome as short strings. A batch numbers its traversers by position, so the printed value tells
 * which ones survived and the printed bulk how much of each. Failures become strings starting with
 * "!", which lets one table hold both results and errors. The fixture's `ctx` is shared by the
 * calls within a test: its `bulked` flag selects counting by traverser or by bulk unit, and its
 * side effects feed cap.
 */
#include <gtest/gtest.h>

#include "access_slicing_support.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/navigation/navigation.hpp"

using namespace access_slicing_testing;
using namespace marrowvine::traversal::step_slicing;
using step_cap::StepCap;
namespace tv = marrowvine::value::tv;

namespace {

// The value is the position in the list, so {1, 5, 1} prints through shape() as "0x1 1x5 2x1".
std::vector<Traverser> numbers(std::initializer_list<std::uint64_t> bulks) {
    std::vector<Traverser> out;
    std::int64_t i = 0;
    for (auto b : bulks) out.push_back(number(i++, b));
    return out;
}

// "value x bulk" per traverser, or the error message.
std::string shape(const TResult<std::vector<Traverser>>& r) {
    // The "!" keeps a failure apart from an empty batch, which gives "". For a successful result,
    // the traversers must hold computed numbers, because the pointer from as() is dereferenced
    // without a check.
    if (!r) return "!" + r.error()->message();
    std::string s;
    for (const auto& t : *r) {
        if (!s.empty()) s += " ";
        s += std::to_string(t.value.as<tv::Computed>()->value.number().as_int()) + "x" + std::to_string(t.bulk);
    }
    return s;
}

class SlicingTest : public ModernGraphTest {
 protected:
    std::string slice(const GraphStepFlatBarrier& step, std::initializer_list<std::uint64_t> bulks, bool merged) {
        // The flag stays set in `ctx` after the call, so each call sets it anew rather than
        // relying on the one before.
        ctx.bulked = merged;
        return shape(step.process(ctx, numbers(bulks)));
    }
};

// With `bulked` off a traverser is one position whatever its bulk: limit(2) on {1, 5, 1} keeps the
// first two whole, the bulk of 5 included. Range bounds are half-open, so range(1, 3) keeps
// positions 1 and 2, and a high of -1 means no upper bound.
TEST_F(SlicingTest, CountsTraversersBeforeAnyMerge) {
    const struct {
        // The table owns the steps through base pointers because their types differ. Each is
        // deleted at the end of its loop turn, after the failure message has used its text().
        const GraphStepFlatBarrier* step;
        std::string want;
    } cases[] = {
        {new StepLimit(0), ""},
        {new StepLimit(2), "0x1 1x5"},
        {new StepLimit(9), "0x1 1x5 2x1"},
        {new StepRange(1, 3), "1x5 2x1"},
        {new StepRange(0, -1), "0x1 1x5 2x1"},
        {new StepRange(2, 2), ""},
        {new StepRange(5, -1), ""},
        {new StepSkip(1), "1x5 2x1"},
        {new StepSkip(3), ""},
        {new StepTail(0), ""},
        {new StepTail(1), "2x1"},
        {new StepTail(2), "1x5 2x1"},
        {new StepTail(5), "0x1 1x5 2x1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slice(*c.step, {1, 5, 1}, false), c.want) << c.step->text();
        delete c.step;
    }
}

// With `bulked` on a traverser covers as many positions as its bulk and may be cut. For range(1,
// 6) on {2, 3, 4}, the traversers cover units 0-1, 2-4 and 5-8; the window 1-5 takes 1, 3 and 1 of
// them.
TEST_F(SlicingTest, CountsBulkUnitsOnceMerged) {
    const struct {
        const GraphStepFlatBarrier* step;
        // The lists only point at their arrays, which live as long as `cases` because the table is
        // initialized in place. A list copied out of it must not outlive it.
        std::initializer_list<std::uint64_t> bulks;
        std::string want;
    } cases[] = {
        {new StepLimit(2), {5}, "0x2"},
        {new StepSkip(2), {5}, "0x3"},
        {new StepRange(1, 3), {5}, "0x2"},
        {new StepTail(2), {5}, "0x2"},
        {new StepRange(1, 6), {2, 3, 4}, "0x1 1x3 2x1"},
        {new StepRange(0, -1), {2, 3}, "0x2 1x3"},
        {new StepSkip(9), {2, 3}, ""},
        {new StepTail(4), {2, 3}, "0x1 1x3"},
        {new StepTail(0), {2, 3}, ""},
        // Positions saturate at the largest count: nothing lies beyond it.
        {new StepLimit(UINT64_MAX), {UINT64_MAX, 3}, "0x18446744073709551615"},
        {new StepTail(1), {UINT64_MAX, 3}, "0x1"},
    };
    // Tails are cut from the front: tail(4) on {2, 3} drops one of 5 units and leaves 1 and 3.
    // With {UINT64_MAX, 3} the total stops at UINT64_MAX, so the last countable unit belongs to
    // traverser 0 and tail(1) gives "0x1".
    for (const auto& c : cases) {
        EXPECT_EQ(slice(*c.step, c.bulks, true), c.want) << c.step->text();
        delete c.step;
    }
}

// Constructing a step with bad bounds succeeds; process() reports them. Low is judged first, then
// high, then their order: (-1, -5) breaks several rules but names low, and (0, -2) names high
// rather than "at least low".
TEST_F(SlicingTest, RangeBoundsAreCheckedInOrderWhenTheStepRuns) {
    const struct {
        std::int64_t low, high;
        std::string want;
    } cases[] = {
        {-1, 3, "!Invalid range [-1, 3): low must be zero or a positive integer"},
        {-1, -5, "!Invalid range [-1, -5): low must be zero or a positive integer"},
        {0, -2, "!Invalid range [0, -2): high must be -1 (unbounded) or zero or a positive integer"},
        {3, 1, "!Invalid range [3, 1): high must be at least low"},
    };
    for (const auto& c : cases) {
        // The batch is empty, so the bounds must be refused before any input is looked at, and in
        // both counting modes.
        for (bool merged : {false, true}) EXPECT_EQ(slice(StepRange(c.low, c.high), {}, merged), c.want);
    }
    auto r = StepRange(3, 1).process(ctx, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error()->help().has_value());
    EXPECT_NE(r.error()->help()->find("g.v().range(0, 10)"), std::string::npos);
}

TEST_F(SlicingTest, Rendering) {
    EXPECT_EQ(StepLimit(3).text(), "limit(3)");
    EXPECT_EQ(StepLimit(3, true).text(), "limit(3) [display]");
    EXPECT_EQ(StepLimit(3, true).get_name(), "limit(3) [display]");
    EXPECT_EQ(StepRange(2, -1).text(), "range(2, -1)");
    EXPECT_EQ(StepSkip(UINT64_MAX).text(), "skip(18446744073709551615)");
    EXPECT_EQ(StepTail(1).text(), "tail(1)");
}

TEST_F(SlicingTest, BuilderMethodsAppendTheStepsAndRefuseModulators) {
    AnonymousTraversal level;
    level.push_step(start_v());
    // The builder methods consume the level they are called on, hence the move and the assignment
    // back.
    level = std::move(level).limit(4).range(1, -1).skip(1).tail(1);
    ASSERT_EQ(level.steps.size(), 5u);
    EXPECT_EQ(level.text(), "__.v().limit(4).range(1, -1).skip(1).tail(1)");
    const char* names[] = {"v", "limit", "range", "skip", "tail"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(level.steps[i].name(), names[i]);
    EXPECT_TRUE(level.steps[1].is(StepKind::FlatBarrier));
    // The window of the whole chain: vertices 2, 3, 4 after the range, 3, 4 after
    // the skip, the last one after the tail.
    auto out = query(level.steps);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "v[4]");

    // The by() is accepted while building, and the refusal only shows up once the chain is run.
    auto modulated = std::move(level).by("name");
    const auto refused = query(std::move(modulated.steps));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 1), "!");
}

TEST_F(SlicingTest, LimitEndsTheTypicalQuery) {
    std::vector<GraphStep> steps;
    steps.push_back(start_v());
    steps.push_back(has_label("person"));
    steps.push_back(values({"name"}));
    steps.push_back(GraphStep::make<StepLimit>("limit", 1));
    EXPECT_EQ(query(std::move(steps)), std::vector<std::string>{"\"marko\""});
}

class CapTest : public ModernGraphTest {
 protected:
    // Three kinds of side effect are stored: a list, a single value and a group map with the count
    // 2 under "k". Tests that check the store's size rely on there being exactly three.
    void SetUp() override {
        ctx.side_effects.emplace("x", SideEffectValue(SideEffectValue::List{
                                          {TraverserValue::computed(ElementProperty::integer(1)),
                                           TraverserValue::computed(ElementProperty::integer(2))}}));
        ctx.side_effects.emplace("y", SideEffectValue(SideEffectValue::SingleValue{TraverserValue::computed_string("y")}));
        GroupBucket bucket;
        bucket.slots.emplace(TraverserValue::computed_string("k"), GroupSlot{GroupSlot::Count{2}});
        ctx.side_effects.emplace("g", SideEffectValue(SideEffectValue::GroupMap{std::move(bucket)}));
    }
    // Returns the value's debug text, "!" plus the message on failure, or "?" plus the size when
    // the step does not emit exactly one traverser. The checks inside are EXPECT because ASSERT
    // returns without a value and cannot be used in a function returning a string.
    std::string cap(std::optional<std::vector<std::string>> keys, std::vector<Traverser> batch = {}) {
        auto r = StepCap(std::move(keys)).process(ctx, std::move(batch));
        if (!r) return "!" + r.error()->message();
        if (r->size() != 1) return "?" + std::to_string(r->size());
        const Traverser& t = r->front();
        EXPECT_EQ(t.bulk, 1u);
        EXPECT_TRUE(t.path.is_none());
        return t.value.debug();
    }
    // Comparing debug texts makes entry order count, which a comparison by key would miss. Entries
    // are taken by value so that their values can be moved into the map.
    static std::string debug_of(std::vector<std::pair<std::string, TraverserValue>> entries) {
        value::StreamMap m;
        for (auto& [k, v] : entries) m.insert(TraverserValue::computed_string(k), std::move(v));
        return TraverserValue::object(std::move(m)).debug();
    }
    // Only for keys stored in SetUp: at() throws for an unknown key, and the read result is
    // dereferenced unchecked.
    TraverserValue read(const std::string& key) { return *ctx.side_effects.at(key).read(run); }
};

TEST_F(CapTest, OneKeyGivesTheSideEffectItself) {
    EXPECT_EQ(cap(std::vector<std::string>{"x"}),
              TraverserValue::array({TraverserValue::computed(ElementProperty::integer(1)),
                                     TraverserValue::computed(ElementProperty::integer(2))})
                  .debug());
    EXPECT_EQ(cap(std::vector<std::string>{"g"}), read("g").debug());
    // The comparison above would hold for whatever form the read gives, so this pins the group to
    // a map object.
    EXPECT_TRUE(read("g").as<tv::Object>() != nullptr);
}

// The number of keys written decides the form, not the number of distinct ones: {"x", "x"} still
// gives a map, with a single entry. An empty list gives an empty map.
TEST_F(CapTest, OtherKeyCountsGiveAMapInWrittenOrder) {
    EXPECT_EQ(cap(std::vector<std::string>{"x", "y"}), debug_of({{"x", read("x")}, {"y", read("y")}}));
    EXPECT_EQ(cap(std::vector<std::string>{"y", "x"}), debug_of({{"y", read("y")}, {"x", read("x")}}));
    EXPECT_EQ(cap(std::vector<std::string>{"x", "x"}), debug_of({{"x", read("x")}}));
    EXPECT_EQ(cap(std::vector<std::string>{}), debug_of({}));
}

// The first missing key in written order is the one named, even when an earlier key exists. A
// missing list is an error, unlike the empty list, which is a valid request for no keys.
TEST_F(CapTest, MissingKeysAndMissingListFail) {
    EXPECT_EQ(cap(std::vector<std::string>{"missing"}),
              "!Property 'missing' not found on element type 'side_effect'");
    EXPECT_EQ(cap(std::vector<std::string>{"x", "missing", "gone"}),
              "!Property 'missing' not found on element type 'side_effect'");
    EXPECT_EQ(cap(std::nullopt), "!Query execution error: args can't be empty for cap() step");
}

TEST_F(CapTest, InputIsIgnoredAndTheStoreKept) {
    EXPECT_EQ(cap(std::vector<std::string>{"y"}, numbers({1, 2})), cap(std::vector<std::string>{"y"}));
    EXPECT_EQ(ctx.side_effects.size(), 3u);
    StepCap step(std::vector<std::string>{"y"});
    EXPECT_TRUE(step.always_emits());
    EXPECT_FALSE(step.declares_side_effect_key().has_value());
}

TEST_F(CapTest, Rendering) {
    EXPECT_EQ(StepCap(std::vector<std::string>{"a", "b"}).text(), "cap(\"a\", \"b\")");
    EXPECT_EQ(StepCap(std::nullopt).text(), "cap()");
    EXPECT_EQ(StepCap(std::vector<std::string>{}).text(), "cap()");
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back(std::to_string(i));
    const auto text = StepCap(many).text();
    // Sixteen items, 0 to 15, are printed before the rest is summed up. The tail is 21 bytes long
    // because the ellipsis takes three bytes in UTF-8.
    EXPECT_EQ(text.substr(text.size() - 21), "\"15\", \u2026 (20 items))");
}

// Three traversers go in but cap emits one, so the count is 1; a cap that emitted once per input
// would give 3.
TEST_F(CapTest, CapBeforeCountCountsOne) {
    std::vector<GraphStep> steps;
    steps.push_back(GraphStep::make<StepCap>("cap", std::vector<std::string>{"x"}));
    steps.push_back(count());
    auto r = exec(steps, numbers({1, 1, 1}));
    EXPECT_EQ(shape(r), "1x1");
}

class CountTest : public ModernGraphTest {};

TEST_F(CountTest, CountsTheModernGraph) {
    // Takes the steps by value and appends the count itself, so callers hand over the chain
    // without it.
    const auto one = [&](std::vector<GraphStep> steps) {
        steps.push_back(count());
        return query(std::move(steps));
    };
    std::vector<GraphStep> v;
    v.push_back(start_v());
    EXPECT_EQ(one(std::move(v)), std::vector<std::string>{"6"});
    std::vector<GraphStep> e;
    e.push_back(start_e());
    EXPECT_EQ(one(std::move(e)), std::vector<std::string>{"6"});
    std::vector<GraphStep> knows;
    knows.push_back(start_v(LabelList{"1"}));
    knows.push_back(GraphStep::make<step::navigation::StepOut>("out", LabelList{"knows"}));
    EXPECT_EQ(one(std::move(knows)), std::vector<std::string>{"2"});
}

// For bulks {2, 3} the count is 2 before merging and 2 + 3 = 5 after. An empty batch still yields
// one traverser, holding 0.
TEST_F(CountTest, CountsBulksOnceMergedAndTraversersBefore) {
    std::vector<GraphStep> steps;
    steps.push_back(count());
    EXPECT_EQ(shape(exec(steps, numbers({2, 3}))), "2x1");
    ctx.bulked = true;
    EXPECT_EQ(shape(exec(steps, numbers({2, 3}))), "5x1");
    EXPECT_EQ(shape(exec(steps, {})), "0x1");
    // The second count sees the single traverser of bulk 1 made by the first, so it gives 1 and
    // not 5.
    steps.push_back(count());
    EXPECT_EQ(shape(exec(steps, numbers({2, 3}))), "1x1");
}

// Two bulks of 2^62 add up to 2^63, one more than allowed. UINT64_MAX plus 1 would wrap to 0 in
// plain 64-bit addition and pass for a small count, so the sum itself must be guarded. A total of
// exactly 2^63 - 1 is still accepted.
TEST_F(CountTest, CountBeyondTheSignedRangeFails) {
    std::vector<GraphStep> steps;
    steps.push_back(count());
    ctx.bulked = true;
    const std::string too_large =
        "!The number of traversers at step 'count' is too large to count (more than 2^63 - 1)";
    EXPECT_EQ(shape(exec(steps, numbers({std::uint64_t(1) << 62, std::uint64_t(1) << 62}))), too_large);
    EXPECT_EQ(shape(exec(steps, numbers({UINT64_MAX, 1}))), too_large);
    EXPECT_EQ(shape(exec(steps, numbers({(std::uint64_t(1) << 63) - 1}))), "9223372036854775807x1");
}

TEST_F(CountTest, StepObjectOnlyNamesItself) {
    auto step = count();
    EXPECT_TRUE(step.is(StepKind::Count));
    EXPECT_EQ(step.name(), "count");
    EXPECT_EQ(step.get_name(), "count()");
    EXPECT_TRUE(step.child_traversals_mut().empty());
    EXPECT_TRUE(step.path_requirement().is_none());
    GraphStep copy = step;
    EXPECT_EQ(copy.get_name(), "count()");
}

}  // namespace
