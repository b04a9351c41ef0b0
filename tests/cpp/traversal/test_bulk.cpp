/*
 * Checks how the traversal engine counts, limits, expands, slices and merges traversers whose bulk
 * says how many equal units one object stands for. The plain tests call the bulk functions with
 * hand-made lists and look at values, bulks and error texts. The merge tests share a fixture whose
 * context carries the merge switches, the sack store and the flag a merge sets, so a switch set
 * early in a test holds for its later calls. The last test turns collected side effects into the
 * values a traversal reads.
 */
#include <gtest/gtest.h>

#include "fake_graph.hpp"
#include "traversal/bulk.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/source.hpp"
#include "traversal/traverser_context.hpp"

using namespace marrowvine::traversal;
using marrowvine::value::ElementProperty;
using testing_support::FakeGraph;

namespace {

// Gives the traverser neither path nor sack, so two of them with the same n differ at most in bulk
// and can merge.
Traverser bulked(std::int64_t n, std::uint64_t bulk = 1) {
    return Traverser(TraverserValue::computed(ElementProperty::integer(n)), PathRef::none(), bulk, SackRef::none());
}
std::vector<std::uint64_t> bulks(const std::vector<Traverser>& list) {
    std::vector<std::uint64_t> out;
    for (const auto& t : list) out.push_back(t.bulk);
    return out;
}
std::string kind_message(const BoxedError& e) { return e->message(); }

}  // namespace

// 2^32 * 2^32 is 2^64, which in 64 bits would wrap to 0. A product of 2^63 still fits the unsigned
// bulk and passes, while count_property refuses the same number because a reported count has to
// fit a signed 64-bit integer.
TEST(BulkArithmetic, OverflowIsAnErrorNotAWrap) {
    EXPECT_FALSE(bulk::mul_bulk(1ull << 32, 1ull << 32, "out").has_value());
    EXPECT_EQ(kind_message(bulk::mul_bulk(1ull << 32, 1ull << 32, "out").error()),
              "The number of traversers at step 'out' is too large to count (more than 2^63 - 1)");
    EXPECT_EQ(*bulk::mul_bulk(1ull << 63, 1, "out"), 1ull << 63);
    EXPECT_EQ(bulk::count_property(9223372036854775807ull, "count")->number().as_int(), INT64_MAX);
    EXPECT_FALSE(bulk::count_property(1ull << 63, "count").has_value());
    // Nothing times the largest factor is 0, not an overflow.
    EXPECT_EQ(*marrowvine::traversal::source::scale_fused(0, UINT64_MAX), 0u);
}

TEST(ExpansionLimits, CountsBytesAndMemory) {
    ExpansionLimits limits{10000000, UINT64_MAX, std::nullopt};
    const TraverserValue v = TraverserValue::computed(ElementProperty::integer(1));
    // The limit itself is allowed: 10000000 copies pass and one more is refused.
    EXPECT_TRUE(limits.check_copies(v, 10000000, "fold").has_value());
    auto refused = limits.check_copies(v, 10000001, "fold");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(kind_message(refused.error()),
              "Step 'fold' would have to materialize 10000001 values, more than the limit of 10000000 "
              "(bulk.max_expansion)");
    // (0 + 64) * 1000 = 64000 bytes.
    ExpansionLimits bytes{UINT64_MAX, 63999, std::nullopt};
    EXPECT_FALSE(bytes.check_copies(v, 1000, "fold").has_value());
    // Raising the limit by a single byte to the exact need lets the same request through, so this
    // bound is inclusive too.
    bytes.max_materialized_bytes = 64000;
    EXPECT_TRUE(bytes.check_copies(v, 1000, "fold").has_value());
    // With the two fixed limits at their maximum, only the memory baseline can refuse: no copies
    // pass, a single one does not.
    ExpansionLimits memory{UINT64_MAX, UINT64_MAX, BudgetBaseline{100, 50, 0, 128, 0, false}};
    EXPECT_TRUE(memory.check_copies(v, 0, "fold").has_value());
    EXPECT_FALSE(memory.check_copies(v, 1, "fold").has_value());
}

TEST(Expand, RepeatsUnitsInPlaceAndTicks) {
    std::optional<Deadline> none;
    auto out = bulk::expand({bulked(1, 3), bulked(2)}, ExpansionLimits{}, none, "to_list");
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 4u);
    EXPECT_EQ(bulks(*out), (std::vector<std::uint64_t>{1, 1, 1, 1}));
    // Units stay where their traverser stood: indexes 0 to 2 come from the bulk of 3, index 3 from
    // the second traverser.
    EXPECT_EQ((*out)[2].value.as<marrowvine::value::tv::Computed>()->value.number().as_int(), 1);
    EXPECT_EQ((*out)[3].value.as<marrowvine::value::tv::Computed>()->value.number().as_int(), 2);
    // The refusal names 6000000 + 6000000 = 12000000, so the limit is held against the sum over
    // the list and not against one traverser.
    auto big = bulk::expand({bulked(1, 6000000), bulked(2, 6000000)}, ExpansionLimits{}, none, "to_list");
    ASSERT_FALSE(big.has_value());
    EXPECT_NE(kind_message(big.error()).find("materialize 12000000 values"), std::string::npos);
    // These bulks add up to 2^64, which would wrap to 0 and look like an empty expansion; the sum
    // has to fail as a count first.
    auto over = bulk::expand({bulked(1, 1ull << 63), bulked(2, 1ull << 63)}, ExpansionLimits{}, none, "to_list");
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(kind_message(over.error()).find("'to_list' is too large"), std::string::npos);
}

TEST(SliceUnits, CutsBulksAtTheEdges) {
    // The arguments after the list are units to skip and units to take. The list has 9 units:
    // positions 0-2 hold value 1, 3-4 value 2 and 5-8 value 3.
    const auto list = [] { return std::vector<Traverser>{bulked(1, 3), bulked(2, 2), bulked(3, 4)}; };
    EXPECT_EQ(bulks(bulk::slice_units(list(), 0, 4)), (std::vector<std::uint64_t>{3, 1}));
    // Skip plus take exceeds 64 bits here, so the end must not be computed with a wrapping
    // addition.
    EXPECT_EQ(bulks(bulk::slice_units(list(), 2, UINT64_MAX)), (std::vector<std::uint64_t>{1, 2, 4}));
    // Skipping 2 leaves one unit of the first bulk; taking 4 then uses that one, both of the
    // second and one of the third.
    EXPECT_EQ(bulks(bulk::slice_units(list(), 2, 4)), (std::vector<std::uint64_t>{1, 2, 1}));
    EXPECT_EQ(bulks(bulk::slice_units(list(), 4, 5)), (std::vector<std::uint64_t>{1, 4}));
    EXPECT_TRUE(bulk::slice_units(list(), 0, 0).empty());
    EXPECT_TRUE(bulk::slice_units(list(), 9, 5).empty());
}

class MergeTest : public ::testing::Test {
 protected:
    // Must be declared before ctx, which is built from it.
    FakeGraph graph;
    TraverserContext ctx{graph};
    void SetUp() override {
        ctx.merge_enabled = true;
        ctx.lazy_merge = true;
    }
};

TEST_F(MergeTest, MergesEqualValuesInFirstOccurrenceOrder) {
    auto out = bulk::merge_dispatch(ctx, {bulked(1), bulked(2), bulked(1), bulked(1)}, "barrier", false);
    ASSERT_TRUE(out.has_value());
    // The three 1s gather in the place of the first, ahead of the 2.
    EXPECT_EQ(bulks(out->traversers), (std::vector<std::uint64_t>{3, 1}));
    EXPECT_TRUE(ctx.bulked);
    // Equal values still collapse in this mode, but the result keeps bulk 1 instead of the sum 3.
    ctx.bulk_one = true;
    auto one = bulk::merge_dispatch(ctx, {bulked(1), bulked(2), bulked(1), bulked(1)}, "barrier", false);
    EXPECT_EQ(bulks(one->traversers), (std::vector<std::uint64_t>{1, 1}));
}

TEST_F(MergeTest, KeysIncludePathsAndOnlyScalarsMerge) {
    Traverser a = bulked(1), b = bulked(1);
    b.path = PathRef{3};
    // The same value under different paths is not the same traverser.
    EXPECT_EQ(bulk::merge_dispatch(ctx, {a, b}, "barrier", false)->traversers.size(), 2u);
    auto arr = [] { return Traverser::fresh(TraverserValue::array({}), SackRef::none()); };
    EXPECT_EQ(bulk::merge_dispatch(ctx, {arr(), arr()}, "barrier", false)->traversers.size(), 2u);
    ctx.path_mode = PathRequirement::full();
    EXPECT_EQ(bulk::merge_dispatch(ctx, {bulked(1), bulked(1)}, "barrier", false)->traversers.size(), 2u);
    // None of the three calls merged anything, so the flag was never set.
    EXPECT_FALSE(ctx.bulked);
}

TEST_F(MergeTest, SackOperatorCombinesSacks) {
    Traverser a = bulked(7), b = bulked(7);
    a.sack = *ctx.sacks.intern(ElementProperty::integer(1));
    b.sack = *ctx.sacks.intern(ElementProperty::integer(2));
    // With no operator to combine them, sacks 1 and 2 keep equal values apart; with sum they
    // become one sack, 1 + 2 = 3.
    EXPECT_EQ(bulk::merge_dispatch(ctx, {a, b}, "barrier", false)->traversers.size(), 2u);
    ctx.sack_operator = marrowvine::value::Operator::sum;
    auto out = bulk::merge_dispatch(ctx, {a, b}, "barrier", false);
    ASSERT_EQ(out->traversers.size(), 1u);
    EXPECT_EQ(out->traversers[0].bulk, 2u);
    EXPECT_EQ(ctx.sacks.get(out->traversers[0].sack).number().as_int(), 3);
}

TEST_F(MergeTest, OverflowAndLazyGiveUp) {
    auto over = bulk::merge_dispatch(ctx, {bulked(1, 1ull << 63), bulked(1, 1ull << 63)}, "barrier", false);
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(kind_message(over.error()).find("'barrier'"), std::string::npos);
    std::vector<Traverser> distinct;
    for (int i = 0; i < 5000; ++i) distinct.push_back(bulked(i));
    auto lazy = bulk::merge_dispatch(ctx, distinct, "repeat", true);
    // After 5000 traversers without a duplicate the lazy merge tells its caller to stop trying,
    // yet hands back the whole list.
    EXPECT_FALSE(lazy->keep_merging);
    EXPECT_EQ(lazy->traversers.size(), 5000u);
    std::vector<Traverser> exactly(4096, bulked(1));
    exactly.back() = bulked(2);
    auto small = bulk::merge_dispatch(ctx, exactly, "repeat", true);
    EXPECT_TRUE(small->keep_merging);
    ctx.merge_enabled = false;
    // Switched off is not the same as given up.
    EXPECT_TRUE(bulk::merge_dispatch(ctx, {bulked(1), bulked(1)}, "barrier", false)->keep_merging);
}

TEST(SideEffects, ReadForms) {
    SideEffectValue list = SideEffectValue::List{{TraverserValue::computed(ElementProperty::integer(1))}};
    EXPECT_EQ(list.kind_name(), "list");
    EXPECT_EQ(list.to_traverser_value().as<marrowvine::value::tv::Array>()->items.size(), 1u);
    GroupBucket bucket;
    bucket.slots.insert({TraverserValue::computed_string("x"), GroupSlot{GroupSlot::Count{2}}});
    bucket.slots.insert({TraverserValue::computed_string("y"), GroupSlot{GroupSlot::Reduced{}}});
    bucket.slots.insert({TraverserValue::computed_string("z"), GroupSlot{GroupSlot::Count{UINT64_MAX}}});
    const auto map = bucket.to_map();
    // The slot "y" has no reduced value yet and is left out, so "z" sits at index 1. Its count is
    // capped at the signed maximum rather than reported as an error.
    ASSERT_EQ(map.object_map().size(), 2u);
    EXPECT_EQ(map.object_map().at(1).value.as<marrowvine::value::tv::Computed>()->value.number().as_int(), INT64_MAX);
}
