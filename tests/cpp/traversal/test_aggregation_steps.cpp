// The aggregating barriers on hand-made batches: bulk, key order, empty input,
// mixed kinds, overflow and the materialising limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tsl/ordered_map.h>

#include "access_slicing_support.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/barrier_steps/step_tree.hpp"

namespace {

using namespace access_slicing_testing;
using marrowvine::traversal::step_fold::FoldSeed;
using marrowvine::traversal::step_fold::StepFold;
using marrowvine::traversal::step_group::StepGroup;
using marrowvine::traversal::step_reduce::Reduction;
using marrowvine::traversal::step_tree::StepTree;

// Feeds hand-made batches to barrier steps and compares the whole printed answer, or the error,
// with the wanted text. Most tests are tables run through run_barrier(), which also checks that
// outputs have bulk 1 and no path. The limit tests change the shared ctx between calls, so their
// statements depend on their order. StoredKeysTest works on the key map directly, and
// GroupFoldTest runs one grouping in two ways that must agree. This constant is 2^63 - 1, the
// largest count allowed: as a bulk, it makes one further traverser overflow.
constexpr std::uint64_t kAggI64Max = 9223372036854775807ull;

Traverser agg_value(ElementProperty p, std::uint64_t bulk = 1) {
    return with_bulk(TraverserValue::computed(std::move(p)), bulk);
}
Traverser agg_int(std::int64_t n, std::uint64_t bulk = 1) { return agg_value(ElementProperty::integer(n), bulk); }
Traverser agg_float(double x, std::uint64_t bulk = 1) { return agg_value(ElementProperty::floating(x), bulk); }
Traverser agg_text(std::string_view s, std::uint64_t bulk = 1) { return agg_value(ElementProperty::string(s), bulk); }

class AggregationTest : public ModernGraphTest {
 protected:
    // The answer as script literals joined by " | ", nothing as "", an error as "!" + its message.
    std::string run_barrier(const GraphStepBarrier& step, std::vector<Traverser> batch) {
        // The step consumes the batch, so the tables below pass a copy of theirs.
        auto out = step.process(ctx, std::move(batch));
        if (!out) return "!" + out.error()->message();
        std::string s;
        for (const auto& t : *out) {
            if (!s.empty()) s += " | ";
            s += text(t.value);
            // A barrier turns the bulks of its input into part of the answer: a bulk of 3 on the
            // value 2 shows up as the sum 6, not as an output of bulk 3.
            EXPECT_EQ(t.bulk, 1u);
            EXPECT_TRUE(t.path.is_none());
        }
        return s;
    }
};

TEST_F(AggregationTest, Reducers) {
    using R = Reduction;
    const VertexHandle marko = vertex("1");
    // What id() and label() yield: references named "id" and "label", standing for the texts.
    const auto named = [](std::string_view key, VertexHandle h) {
        return with_bulk(TraverserValue::vertex_property(value::SmallString(key), h, true), 1);
    };
    const auto edge_named = [](std::string_view key, EdgeHandle h) {
        return with_bulk(TraverserValue::edge_property(value::SmallString(key), h, true), 1);
    };
    // lop is labelled "software" and marko "person", which decides the label rows of Min and Max
    // below.
    const VertexHandle lop = vertex("3");
    // Sum gives no output, not 0, when nothing was added: for an empty batch, a lone null or a
    // property the vertex lacks. Bulk multiplies, so an age of 29 with bulk 2 gives 58. That
    // product is checked as well: 4611686018427387904 is 2^62, and twice that is 2^63, one more
    // than the range holds, so a single traverser can overflow.
    const struct {
        // Min and Max order values of one kind only, and the first value sets that kind. This is
        // why swapping 1 and "x" changes which type the message complains about.
        Reduction r;
        // A bulk stands for that many equal values. For Mean, 4 with bulk 3 and a single 1 give 13
        // / 4 = 3.25. For Median, 1 with bulk 3 and a single 10 are the row 1, 1, 1, 10, whose
        // middle pair gives 1.0.
        std::vector<Traverser> batch;
        // Integers and floats mixed give a float, so Max of 3 and 2.5 prints "3.0". Negative zero
        // prints as "0.0", and NaN loses against a number. Median answers in floats even for
        // integers: 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes out as
        // 9007199254740992.0.
        std::string want;
    } cases[] = {
        {R::Sum, {}, ""},
        {R::Sum, {agg_value(ElementProperty::null())}, ""},
        {R::Sum, {agg_int(1), agg_int(2), agg_int(3)}, "6"},
        {R::Sum, {agg_int(1), agg_float(2.5)}, "3.5"},
        {R::Sum, {agg_int(2, 3)}, "6"},
        {R::Sum, {agg_float(-0.0)}, "0.0"},
        {R::Sum, {agg_int(9223372036854775807), agg_int(1)},
         "!Invalid numeric value or conversion: 'sum' overflowed the signed 64-bit integer range at value 1"},
        {R::Sum, {agg_int(4611686018427387904, 2)},
         "!Invalid numeric value or conversion: 'sum' overflowed the signed 64-bit integer range at value "
         "4611686018427387904"},
        {R::Sum, {with_bulk(TraverserValue::vertex(marko), 1)},
         "!Cast exception: expected type [computed or vertexProperty or edgeProperty], got type 'vertex'"},
        {R::Sum, {with_bulk(TraverserValue::vertex_property(value::SmallString("age"), marko, true), 2)}, "58"},
        {R::Sum, {with_bulk(TraverserValue::vertex_property(value::SmallString("nope"), marko, true), 2)}, ""},
        {R::Mean, {}, ""},
        {R::Mean, {agg_int(1), agg_int(2)}, "1.5"},
        {R::Mean, {agg_int(4, 3), agg_int(1)}, "3.25"},
        {R::Mean, {agg_float(-0.0)}, "0.0"},
        {R::Mean, {agg_int(1, kAggI64Max), agg_int(1)},
         "!The number of traversers at step 'mean' is too large to count (more than 2^63 - 1)"},
        {R::Mean, {agg_text("a")}, "!Cast exception: expected type [number], got type 'string'"},
        {R::Min, {agg_int(3), agg_int(1), agg_int(2)}, "1"},
        {R::Min, {agg_float(-0.0)}, "0.0"},
        {R::Min, {agg_float(NAN), agg_int(1)}, "1.0"},
        {R::Min, {agg_value(ElementProperty::boolean(true)), agg_value(ElementProperty::boolean(false))}, "false"},
        {R::Max, {agg_int(3), agg_float(2.5)}, "3.0"},
        {R::Max, {agg_int(5, 3)}, "5"},
        {R::Max, {agg_text("b"), agg_text("a"), agg_text("c")}, "\"c\""},
        {R::Max, {agg_int(1), agg_text("x")}, "!Step 'max' cannot order a string value among number values"},
        {R::Max, {agg_text("x"), agg_int(1)}, "!Step 'max' cannot order a int64 value among string values"},
        {R::Min, {with_bulk(TraverserValue::vertex(marko), 1)},
         "!Step 'min' cannot order a vertex value among number or string or boolean or uuid values"},
        {R::Min, {named("label", lop), named("label", marko)}, "\"person\""},
        {R::Max, {named("label", marko), named("label", lop)}, "\"software\""},
        {R::Max, {named("id", marko), named("id", lop)}, "\"3\""},
        {R::Min, {edge_named("id", edge("4")), edge_named("id", edge("1"))}, "\"1\""},
        {R::Max, {edge_named("label", edge("1")), edge_named("label", edge("0"))}, "\"knows\""},
        {R::Max, {named("label", marko), agg_int(1)}, "!Step 'max' cannot order a int64 value among string values"},
        {R::Sum, {named("label", marko)}, "!Cast exception: expected type [number], got type 'string'"},
        {R::Mean, {edge_named("id", edge("2"))}, "!Cast exception: expected type [number], got type 'string'"},
        {R::Median, {named("id", marko)}, "!Cast exception: expected type [number], got type 'string'"},
        {R::Median, {}, ""},
        {R::Median, {agg_int(1), agg_int(2), agg_int(3)}, "2.0"},
        {R::Median, {agg_int(1), agg_int(2), agg_int(3), agg_int(4)}, "2.5"},
        {R::Median, {agg_int(1, 3), agg_int(10)}, "1.0"},
        {R::Median, {agg_int(1), agg_int(10)}, "5.5"},
        {R::Median, {agg_int(1, 2), agg_int(10)}, "1.0"},
        {R::Median, {agg_float(-0.0), agg_float(0.0)}, "0.0"},
        {R::Median, {agg_int(9007199254740993)}, "9007199254740992.0"},
        {R::Median, {agg_int(1, kAggI64Max), agg_int(2)},
         "!The number of traversers at step 'median' is too large to count (more than 2^63 - 1)"},
    };
    for (const auto& c : cases) {
        // A new step for each row, so nothing accumulated can reach the next one.
        step_reduce::StepReduce step(c.r);
        EXPECT_EQ(run_barrier(step, c.batch), c.want) << step.text() << " case wanting " << c.want;
    }
}

TEST_F(AggregationTest, ReducerErrorsCarryPreviewAndOrigin) {
    // Works on the accumulator directly, because the state after a failed push is not visible
    // through the step.
    numeric::ExtremumAccumulator acc;
    acc.is_max = true;
    // The first value makes this a comparison of numbers, which the string pushed next then
    // breaks.
    ASSERT_TRUE(numeric::push_extremum_value(acc, run.reader(), TraverserValue::computed(ElementProperty::integer(1))));
    auto failed = numeric::push_extremum_value(
        acc, run.reader(), TraverserValue::vertex_property(value::SmallString("name"), vertex("1"), true));
    ASSERT_FALSE(failed);
    // The longer diagnostic text is read here, not message(): it must show the offending value and
    // the vertex property it came from.
    const std::string details = failed.error()->diagnostic_body();
    EXPECT_NE(details.find("\"marko\""), std::string::npos) << details;
    EXPECT_NE(details.find("vertex id=\"1\" label=\"person\" property=\"name\""), std::string::npos) << details;
    // The failed push left the running maximum as it was.
    EXPECT_EQ(acc.numeric.i, 1);

    value::PropertyArray items;
    // Printed in full this takes 16 x 12 characters for the quoted strings, 15 x 2 for the
    // separators and 2 for the brackets, 224 in all, so it has to be cut.
    for (int i = 0; i < 16; ++i) items.push_back(ElementProperty::string("abcdefghij"));
    const std::string cut = numeric::preview(ElementProperty::array(std::move(items)));
    // The cut keeps 96 bytes of text and adds the ellipsis, which takes 3 bytes in UTF-8.
    EXPECT_EQ(cut.size(), 96u + 3u);
    EXPECT_TRUE(cut.starts_with("[\"abcdefghij\", ")) << cut;
    EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
    // A short text is shown whole, with no ellipsis.
    EXPECT_EQ(numeric::preview(ElementProperty::integer(5)), "5");
}

TEST_F(AggregationTest, Fold) {
    // Without a seed the values are listed, and a bulk repeats its value. With a seed the operator
    // is applied once per unit of bulk: 0 + 2 + 2 + 2 = 6 for the value 2 with bulk 3. An empty
    // batch gives the seed back, and assign leaves the last value, 9.
    const struct {
        std::optional<FoldSeed> seed;
        std::vector<Traverser> batch;
        std::string want;
    } cases[] = {
        {std::nullopt, {}, "[]"},
        {FoldSeed{ElementProperty::integer(7), value::Operator::sum}, {}, "7"},
        {std::nullopt, {agg_text("a", 2), agg_text("b")}, "[\"a\", \"a\", \"b\"]"},
        {FoldSeed{ElementProperty::integer(0), value::Operator::sum}, {agg_int(2, 3)}, "6"},
        {FoldSeed{ElementProperty::integer(0), value::Operator::assign}, {agg_int(1), agg_int(9, 2)}, "9"},
        {FoldSeed{ElementProperty::integer(0), value::Operator::sum}, {agg_text("x")},
         "!Operator 'sum' cannot combine"},
    };
    for (const auto& c : cases) {
        StepFold step(c.seed);
        const std::string got = run_barrier(step, c.batch);
        // Only the start of the answer is compared, which lets the error row stop after "cannot
        // combine".
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << step.text();
    }
    EXPECT_EQ(StepFold(FoldSeed{ElementProperty::integer(0), value::Operator::addAll}).text(),
              "fold(0, Operator.addAll)");
}

TEST_F(AggregationTest, FoldExpansionLimits) {
    StepFold fold;
    // The limit is inclusive: bulks of 3 and 2 make 5 values and pass, while 3 and 3 make 6 and
    // are refused.
    ctx.options.max_expansion = 5;
    EXPECT_EQ(run_barrier(fold, {agg_int(1, 3), agg_int(2, 2)}), "[1, 1, 1, 2, 2]");
    EXPECT_EQ(run_barrier(fold, {agg_int(1, 3), agg_int(2, 3)}),
              "!Step 'fold' would have to materialize 6 values, more than the limit of 5 (bulk.max_expansion)");
    // Bulks of 1 are never refused, however many.
    std::vector<Traverser> many;
    for (int i = 0; i < 8; ++i) many.push_back(agg_int(i));
    EXPECT_EQ(run_barrier(fold, std::move(many)).substr(0, 4), "[0, ");
    // The expansion limit is lifted out of the way so that the traverser count itself, 2^63 - 1
    // plus 1, is what fails.
    ctx.options.max_expansion = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(run_barrier(fold, {agg_int(1, kAggI64Max), agg_int(1)}),
              "!The number of traversers at step 'fold' is too large to count (more than 2^63 - 1)");
    // Four values fit under 100, so the refusal below comes from the memory budget set on the next
    // line.
    ctx.options.max_expansion = 100;
    ctx.options.memory = BudgetBaseline{16, 0, 0, 128, 0, false};
    // Only the first letter of the budget error is checked, not its wording.
    EXPECT_EQ(run_barrier(fold, {agg_int(1, 4)}).substr(0, 2), "!R");
}

TEST_F(AggregationTest, GroupForms) {
    const VertexHandle marko = vertex("1"), vadas = vertex("2");
    // Builds a step from its by() list. Order counts: the first by() makes the key and, for
    // group(), the second makes the value.
    const auto group = [](bool count, std::vector<By> bys) {
        StepGroup g(count);
        for (auto& b : bys) g.push_modulator_by(std::move(b), "by");
        return g;
    };
    // Keys appear in order of first arrival, so b comes before a, with 1 + 2 = 3. A vertex without
    // the property is treated differently by role: lop has no age, so as a key it is left out, but
    // as a value its group stays with an empty list. Unusable by() arguments are refused even when
    // the batch is empty, as the last row shows.
    const struct {
        StepGroup step;
        std::vector<Traverser> batch;
        // The text "{7}" is a marker and not a literal answer; the loop below handles it apart.
        std::string want;
    } cases[] = {
        {group(false, {}), {}, "#{}"},
        {group(true, {}), {}, "#{}"},
        {group(true, {}),
         {with_bulk(TraverserValue::vertex(marko), 1), with_bulk(TraverserValue::vertex(marko), 2),
          with_bulk(TraverserValue::vertex(marko), 4)},
         "{7}"},
        {group(true, {}), {agg_text("b"), agg_text("a"), agg_text("b", 2)}, "#{b: 3, a: 1}"},
        {group(false, {}), {agg_text("b"), agg_text("a", 3)}, "#{b: [\"b\"], a: [\"a\", \"a\", \"a\"]}"},
        {group(true, {By{By::Property{"age"}}}),
         {with_bulk(TraverserValue::vertex(marko), 1), with_bulk(TraverserValue::vertex(vadas), 1),
          with_bulk(TraverserValue::vertex(vertex("3")), 1)},
         "#{29: 1, 27: 1}"},
        {group(false, {By{By::Label{}}, By{By::Property{"age"}}}),
         {with_bulk(TraverserValue::vertex(vertex("3")), 1), with_bulk(TraverserValue::vertex(marko), 2)},
         "#{software: [], person: [29, 29]}"},
        {group(false, {By{By::Count{}}}), {agg_int(1)}, "#{}"},
        {group(false, {By{By::Identity{}}, By{By::Count{}}}), {agg_int(1, 2), agg_text("x")}, "#{1: 2, \"x\": 1}"},
        {group(true, {}), {agg_int(1, kAggI64Max), agg_int(1)},
         "!The number of traversers at step 'group_count' is too large to count (more than 2^63 - 1)"},
        {group(true, {By{By::Label{}}, By{By::Label{}}}), {agg_int(1)},
         "!`group_count()` cannot use its by() #2: group_count() takes a single by()"},
        {group(false, {By{By::OrderBy{Order::Desc}}}), {},
         "!`group()` cannot use its by() #1: an order is not a projection this step can use"},
    };
    for (const auto& c : cases) {
        const std::string got = run_barrier(c.step, c.batch);
        // For the vertex key only the count is checked, not how the key prints: bulks 1, 2 and 4
        // fall into one group and add up to 7.
        if (c.want == "{7}") {
            EXPECT_NE(got.find(": 7}"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.want) << c.step.text();
        }
    }
}

TEST_F(AggregationTest, GroupListingLimits) {
    StepGroup g(false);
    // Both bulks of 3 are under this limit of 4, but their total of 6 is over it.
    ctx.options.max_expansion = 4;
    // Before any merge the batch total is not checked, only each bulk.
    EXPECT_EQ(run_barrier(g, {agg_int(1, 3), agg_int(2, 3)}), "#{1: [1, 1, 1], 2: [2, 2, 2]}");
    // With this flag set the same batch is checked by its total, so 3 + 3 = 6 is now refused.
    ctx.bulked = true;
    EXPECT_EQ(run_barrier(g, {agg_int(1, 3), agg_int(2, 3)}),
              "!Step 'group' would have to materialize 6 values, more than the limit of 4 (bulk.max_expansion)");
    // Cleared again, so that the next refusal comes from one bulk of 5 alone.
    ctx.bulked = false;
    EXPECT_EQ(run_barrier(g, {agg_int(1, 5)}),
              "!Step 'group' would have to materialize 5 values, more than the limit of 4 (bulk.max_expansion)");
    // A bulk of 2 is within the limit of 4, so what fails next is the memory budget. The last
    // check shows that a single value still passes under that same budget.
    ctx.options.memory = BudgetBaseline{16, 0, 0, 128, 0, false};
    EXPECT_EQ(run_barrier(g, {agg_int(1, 2)}).substr(0, 2), "!R");
    EXPECT_EQ(run_barrier(g, {agg_int(1, 1)}), "#{1: [1]}");
}

TEST_F(AggregationTest, GroupByLabelCountIsRecognised) {
    // A counting step needs only the label key to be recognised, since it already counts per key.
    StepGroup counted(true);
    counted.push_modulator_by(By{By::Label{}}, "by");
    EXPECT_TRUE(counted.is_group_by_label_count());
    StepGroup listed(false);
    listed.push_modulator_by(By{By::Label{}}, "by");
    // With only a key, group() lists its members, so it is not a count until by(Count) is added as
    // the value. The answer follows the modulators pushed so far.
    EXPECT_FALSE(listed.is_group_by_label_count());
    listed.push_modulator_by(By{By::Count{}}, "by");
    EXPECT_TRUE(listed.is_group_by_label_count());
    EXPECT_EQ(listed.text(), "group().by(T.label).by(By.Count)");
}

TEST_F(AggregationTest, TreeFoldsPathsInArrivalOrder) {
    // Chains the vertices through ctx.paths, where each push extends the reference returned before
    // it. The last id also becomes the traverser's value, so the list must not be empty.
    const auto path = [&](std::initializer_list<const char*> ids, std::uint64_t bulk) {
        PathRef ref = PathRef::none();
        for (const char* id : ids) ref = *ctx.paths.push(ref, TraverserValue::vertex(vertex(id)), {});
        Traverser t(TraverserValue::vertex(vertex(*(ids.end() - 1))), ref, bulk, SackRef::none());
        return t;
    };
    StepTree tree;
    // This single by() names the nodes at all three depths of the tree below.
    tree.push_modulator_by(By{By::Property{"name"}}, "by");
    EXPECT_EQ(run_barrier(tree, {}), "#{}");
    // The paths share the marko and josh nodes, so the shorter path 1, 4 adds nothing new.
    // Children keep arrival order, ripple before lop, and the bulk of 5 leaves no trace in the
    // tree.
    EXPECT_EQ(run_barrier(tree, {path({"1", "4", "5"}, 5), path({"1", "4", "3"}, 1), path({"1", "4"}, 1),
                                 path({"2"}, 1)}),
              "#{marko: #{josh: #{ripple: #{}, lop: #{}}}, vadas: #{}}");
    StepTree refused;
    refused.push_modulator_by(By{By::Property{"name"}}, "by");
    refused.push_modulator_by(By{By::ColumnBy{value::Column::keys}}, "by");
    refused.push_modulator_by(By{By::OrderBy{Order::Desc}}, "by");
    // The second and third by() are both unusable, and the first of them in order is the one
    // reported. The batch is empty, so the check does not wait for a traverser.
    EXPECT_EQ(run_barrier(refused, {}),
              "!`tree()` cannot use its by() #2: a Column (keys/values) is a sort key only order() takes");
}

}  // namespace

// Keys read in place find their place in the insertion-ordered key map: past the first blocks of
// the map's storage, which moves as keys are added, every key keeps its own place.
TEST(StoredKeysTest, PlacesStayRightAsTheKeyMapGrows) {
    using marrowvine::traversal::TraverserValueEq;
    using marrowvine::traversal::TraverserValueHash;
    using marrowvine::traversal::step_group::StoredKeys;
    // tsl::ordered_map keeps insertion order, so the place of a key is a plain index that stays
    // valid while nothing is erased.
    tsl::ordered_map<TraverserValue, std::uint64_t, TraverserValueHash, TraverserValueEq> counts;
    StoredKeys keys(By{By::Property{"k"}});
    constexpr std::int64_t kKeys = 600;
    // The first round adds the keys and the second has to find them again at the same places.
    for (int round = 0; round < 2; ++round) {
        for (std::int64_t i = 0; i < kKeys; ++i) {
            // Even numbers are integer keys and odd ones strings such as "k1", so two kinds share
            // the map and all 600 keys differ.
            const ElementProperty key = i % 2 == 0 ? ElementProperty::integer(i) : ElementProperty::string("k" + std::to_string(i));
            // The zero is the starting count of a new key; the increment below then makes it 1.
            const std::size_t at = keys.find_or_add(counts, key, std::uint64_t{0});
            // Keys are added in the order of i, so key i belongs at place i in both rounds.
            // Stopping here also keeps a wrong place from being used as an offset.
            ASSERT_EQ(at, std::size_t(i)) << "round " << round;
            // value() is how this map gives write access to the mapped value through an iterator.
            ++(counts.begin() + std::ptrdiff_t(at)).value();
        }
    }
    ASSERT_EQ(counts.size(), std::size_t(kKeys));
    // One hit per round makes 2; a key added twice or mixed up with another would change a count.
    for (const auto& [key, n] : counts) EXPECT_EQ(n, 2u);
}

namespace {

// group().by(T.label).by(<level>) over every vertex of the modern graph; with
// `per_key` the level is marked as having effects, which runs it once per key's
// bucket instead of folding each traverser in as it comes.
class GroupFoldTest : public AggregationTest {
 protected:
    std::string group_by_label(std::vector<GraphStep> value_steps, bool per_key) {
        AnonymousTraversal level(std::move(value_steps));
        // Sized from level.steps, so the steps have to be in place already: one requirement for
        // each.
        level.path_requirements.assign(level.steps.size(), PathRequirement::none());
        level.entry_requirement = PathRequirement::none();
        level.has_side_effects = per_key;
        // Planned after the requirements and the flag are filled in, and before the level is moved
        // into its by().
        marrowvine::traversal::physical::plan_child(level);
        StepGroup g(false);
        // Pushed first and therefore the key; the traversal pushed next makes the value of each
        // group.
        g.push_modulator_by(By{By::Label{}}, "by");
        g.push_modulator_by(By{By::Traversal{std::move(level)}}, "by");
        std::vector<Traverser> batch;
        for (const char* id : {"1", "2", "3", "4", "5", "6"}) batch.push_back(with_bulk(TraverserValue::vertex(vertex(id)), 1));
        // Vertex 2, aged 27, counts three times, so an answer that ignored the bulk would differ:
        // the ages add up to 29 + 3 x 27 + 32 + 35 = 177.
        batch[1].bulk = 3;
        return run_barrier(g, std::move(batch));
    }
    // Makes the two-step level values(key) followed by tail; both arguments are moved from or used
    // up, so each run needs its own tail.
    static std::vector<GraphStep> values_then(std::string key, GraphStep tail) {
        std::vector<GraphStep> steps;
        steps.push_back(step_values::values_step(value::PropKeys::one(value::PropKey::name(value::SmallString(key)))));
        steps.push_back(std::move(tail));
        return steps;
    }
};

TEST_F(GroupFoldTest, FoldingGivesThePerKeyAnswer) {
    using R = Reduction;
    // The software vertices have no age, so their group is missing from the Sum, Mean, Max and Min
    // answers instead of showing a zero. Mean divides by the bulks as well: 177 / 6 = 29.5.
    const struct {
        std::string key;
        std::optional<Reduction> r;  // none: count()
        std::string want;
    } cases[] = {
        {"age", R::Sum, "#{person: 177}"},
        {"age", R::Mean, "#{person: 29.5}"},
        {"age", R::Max, "#{person: 35}"},
        {"age", R::Min, "#{person: 27}"},
        {"age", std::nullopt, "#{person: 4, software: 0}"},
        {"lang", R::Max, "#{software: \"java\"}"},
        {"name", R::Sum, ""},
    };
    for (const auto& c : cases) {
        // Makes a new tail step per call, because group_by_label() consumes the steps it gets.
        const auto tail = [&] { return c.r ? step_reduce::reduce_step(*c.r) : step_count::count_step(); };
        const std::string folded = group_by_label(values_then(c.key, tail()), false);
        const std::string per_key = group_by_label(values_then(c.key, tail()), true);
        // The two ways must agree in every row, errors included; the wanted text is then checked
        // on one of them.
        EXPECT_EQ(folded, per_key) << c.key;
        if (!c.want.empty()) {
            EXPECT_EQ(folded, c.want) << c.key;
        } else {
            // Names are strings and cannot be summed. The wording is not fixed here beyond the
            // "!", only that both ways report the same.
            EXPECT_EQ(folded.substr(0, 1), "!") << folded;
        }
    }
}

TEST_F(GroupFoldTest, CancelledFoldStops) {
    CancelToken token;
    // The context is tied to the token, so the cancel() below reaches runs started later with this
    // same ctx.
    ctx.deadline = Deadline::start(std::nullopt, token);
    // Run once before cancelling, to show that the deadline by itself leaves the answer alone.
    EXPECT_EQ(group_by_label(values_then("age", step_reduce::reduce_step(Reduction::Sum)), false), "#{person: 177}");
    token.cancel();
    // The failure the per-key runs report: the first value step, stopped.
    const std::string got = group_by_label(values_then("age", step_reduce::reduce_step(Reduction::Sum)), false);
    EXPECT_EQ(got.substr(0, 1), "!") << got;
    // Stopping must look the same from both ways of running, down to the message text.
    EXPECT_EQ(got, group_by_label(values_then("age", step_reduce::reduce_step(Reduction::Sum)), true));
}

}  // namespace
