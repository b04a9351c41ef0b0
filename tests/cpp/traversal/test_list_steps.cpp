// The collection steps one traverser at a time: local-scope count, dedup,
// slicing, reductions and order, index and the list functions over lists,
// maps, records, paths, nulls, stored properties and removed elements.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "traversal/graph_run.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/map_steps/list_function.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_index.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_order_local.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/literal.hpp"
#include "value/property_map.hpp"
#include "value/value_map.hpp"

namespace {

namespace mv = marrowvine;
namespace ls = marrowvine::traversal::map_steps;
using mv::traversal::GraphStepMap;
using mv::traversal::Traverser;
using mv::traversal::TraverserContext;
using mv::value::ElementProperty;
using mv::value::PathRef;
using mv::value::SackRef;
using mv::value::TraverserValue;

ElementProperty ls_int(std::int64_t n) { return ElementProperty::integer(n); }
ElementProperty ls_str(std::string_view s) { return ElementProperty::string(s); }
ElementProperty ls_list(std::vector<ElementProperty> items) { return ElementProperty::array(std::move(items)); }
// Wraps a value the traverser carries itself, in contrast to vp(), which points at a property
// stored on a vertex.
TraverserValue ls_val(ElementProperty p) { return TraverserValue::computed(std::move(p)); }
TraverserValue ls_ints(std::vector<std::int64_t> xs) {
    std::vector<ElementProperty> items;
    for (auto x : xs) items.push_back(ls_int(x));
    return ls_val(ls_list(std::move(items)));
}
// The keys mix strings and an integer, and their order matters: skipping two entries must leave
// only c.
ElementProperty ls_vmap() {
    mv::value::ValueMap m;
    m.insert(ls_str("a"), ls_int(1));
    m.insert(ls_int(7), ls_int(2));
    m.insert(ls_str("c"), ls_int(3));
    return ElementProperty::value_map(std::move(m));
}

// Limit, skip and tail rows use count, while range rows pass 0 there and use low and high. A high
// of -1 means no upper bound, and it also shows up in the error texts of negative skip and tail
// counts.
ls::RangeMode ls_mode(ls::RangeMode::Kind kind, std::int64_t count, std::int64_t low = 0, std::int64_t high = -1) {
    ls::RangeMode m;
    m.kind = kind;
    m.count = count;
    m.low = low;
    m.high = high;
    return m;
}

// Feeds single traversers to a step without running a whole traversal. The graph, run and context
// are declared in that order because each is constructed from the one before it, and members are
// initialised in declaration order.
class ListStepsTest : public ::testing::Test {
 protected:
    mv::graph::TraversalGraph g;
    mv::traversal::TraversalGraphRun run{g};
    TraverserContext ctx{run};
    mv::graph::VertexHandle person, other, gone;

    void SetUp() override {
        // The stored values are picked for the rows below: scores repeats 2 so that dedup and
        // intersect have something to collapse, bad mixes a number with a string so that a sum
        // must refuse it, and address is a map with two entries.
        auto added = g.add_vertex("1", {"person"},
                               mv::value::PropertyMap{{"name", ls_str("Ann")},
                                                      {"scores", ls_list({ls_int(2), ls_int(4), ls_int(2)})},
                                                      {"bad", ls_list({ls_int(1), ls_str("x")})},
                                                      {"address", ElementProperty::property_map(mv::value::PropertyMap{
                                                                      {"city", ls_str("Oslo")}, {"zip", ls_str("0150")}})}});
        if (!added) {
            std::string text = added.error().message();
            FAIL() << text;
        }
        person = *added;
        other = *g.add_vertex("2", {"person"}, mv::value::PropertyMap{{"name", ls_str("Bo")}});
        gone = *g.add_vertex("3", {"person"}, mv::value::PropertyMap{{"scores", ls_list({ls_int(9)})}});
        // The handle outlives its vertex on purpose. The vertex had a scores list, so rows using
        // this handle show what a step does when the element behind a property is gone.
        EXPECT_TRUE(g.drop_vertex(gone).has_value());
    }

    // Names a property by key and vertex without giving its value, so the step has to look it up
    // in the graph. With the dropped vertex that lookup finds nothing.
    TraverserValue vp(std::string_view key, mv::graph::VertexHandle h) {
        return TraverserValue::vertex_property(mv::value::SmallString(key), h, true);
    }

    std::string text_of(const TraverserValue& v) {
        // Values are resolved against the graph before they are printed, so a stored and a
        // computed list compare as the same text. A property of the dropped vertex cannot be
        // resolved and gives the word below.
        auto p = v.into_node_property(ctx.reader());
        if (!p) return "unreadable";
        std::string out;
        mv::value::literal::write_literal(out, *p);
        return out;
    }

    // The result as a script literal, "dropped", or the error's message.
    std::string outcome(const GraphStepMap& step, TraverserValue v) {
        // Path 5, bulk 3 and sack 9 are arbitrary but distinct marks: a step may replace the
        // value, but the checks below require the other three to come through unchanged. The call
        // has three endings, namely an error, an empty optional for a dropped traverser, or a
        // traverser.
        auto r = step.process_filter(ctx, Traverser(std::move(v), PathRef{5}, 3, SackRef{9}));
        if (!r) return r.error()->message();
        if (!*r) return "dropped";
        EXPECT_EQ((*r)->bulk, 3u);
        EXPECT_EQ((*r)->path, PathRef{5});
        EXPECT_EQ((*r)->sack, SackRef{9});
        return text_of((*r)->value);
    }
};

// One case: the name labels a failure, and out is compared with the text from outcome(), so it may
// be a literal, an error message or the word for a drop.
struct LsRow {
    std::string name;
    TraverserValue in;
    std::string out;
};

// Lists count their items and maps their entries; whatever else arrives counts as 1, including a
// string of three characters, a null and a property of a removed vertex. The nested row gives 1
// because the outer list holds one item, though that item holds two.
TEST_F(ListStepsTest, CountLocalCountsItemsWithoutLookingInside) {
    ls::StepCountLocal step;
    const std::vector<LsRow> rows = {
        {"empty list", ls_ints({}), "0"},
        {"list", ls_ints({1, 2, 3}), "3"},
        {"string", ls_val(ls_str("abc")), "1"},
        {"null", ls_val(ElementProperty::null()), "1"},
        {"vertex", TraverserValue::vertex(person), "1"},
        {"stored list", vp("scores", person), "3"},
        {"stored map", vp("address", person), "2"},
        {"removed vertex", vp("scores", gone), "1"},
        {"nested lists", ls_val(ls_list({ls_list({ls_int(1), ls_int(2)})})), "1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(step, row.in), row.out);
    }
}

// The first occurrence keeps its place: 1, 2, 1, 3, 2 becomes 1, 2, 3. Strings and maps are not
// lists of items here and pass unchanged, so "aab" keeps both of its a's.
TEST_F(ListStepsTest, DedupLocalKeepsFirstOccurrences) {
    ls::StepDedupLocal step;
    const std::vector<LsRow> rows = {
        {"numbers", ls_ints({1, 2, 1, 3, 2}), "[1, 2, 3]"},
        {"empty", ls_ints({}), "[]"},
        {"stored list", vp("scores", person), "[2, 4]"},
        {"string passes", ls_val(ls_str("aab")), "\"aab\""},
        {"stored map passes", vp("address", person), "#{city: \"Oslo\", zip: \"0150\"}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(step, row.in), row.out);
    }
    // The same vertex twice is one item.
    auto twice = TraverserValue::array({TraverserValue::vertex(person), TraverserValue::vertex(person),
                                        TraverserValue::vertex(other)});
    // Calls process() directly because the array of vertices itself is inspected, not its text.
    // Three items go in and two must come out.
    auto r = step.process(ctx, Traverser(std::move(twice), PathRef{5}, 1, SackRef{9}));
    ASSERT_TRUE(r.has_value());
    // The next line dereferences this pointer, so a result of another type has to end the test
    // here.
    ASSERT_NE(r->as<mv::value::tv::Array>(), nullptr);
    EXPECT_EQ(r->as<mv::value::tv::Array>()->items.size(), 2u);
}

// Windows count from zero and leave out their upper end: low 1 and high 2 over 1, 2, 3 gives only
// 2. A window past the end is empty and a tail longer than the list is the whole list; neither is
// an error.
TEST_F(ListStepsTest, LocalSlicesCutWindows) {
    using K = ls::RangeMode::Kind;
    struct Row {
        std::string name;
        ls::RangeMode mode;
        TraverserValue in;
        std::string out;
    };
    // A limit of 1 still yields a list, not the bare item, and maps are cut by entries, so the
    // last entry of address is zip. The bounds are checked even when the value would not be cut:
    // limit -1 fails on a string, while limit 1 lets it through. With low -1 and high -5 both
    // wrong, the message is about low. The removed vertex's property passes a limit of 0 uncut,
    // which is why it still prints as unreadable and not as an empty list.
    const std::vector<Row> rows = {
        {"limit", ls_mode(K::Limit, 2), ls_ints({1, 2, 3}), "[1, 2]"},
        {"limit 1 keeps a list", ls_mode(K::Limit, 1), ls_ints({1, 2, 3}), "[1]"},
        {"skip", ls_mode(K::Skip, 2), ls_ints({1, 2, 3}), "[3]"},
        {"skip beyond", ls_mode(K::Skip, 5), ls_ints({1, 2, 3}), "[]"},
        {"tail", ls_mode(K::Tail, 2), ls_ints({1, 2, 3}), "[2, 3]"},
        {"tail beyond", ls_mode(K::Tail, 10), ls_ints({1, 2, 3}), "[1, 2, 3]"},
        {"range", ls_mode(K::Range, 0, 1, 2), ls_ints({1, 2, 3}), "[2]"},
        {"range open", ls_mode(K::Range, 0, 1, -1), ls_ints({1, 2, 3}), "[2, 3]"},
        {"range past end", ls_mode(K::Range, 0, 5, 9), ls_ints({1, 2, 3}), "[]"},
        {"string is not cut", ls_mode(K::Limit, 1), ls_val(ls_str("abc")), "\"abc\""},
        {"stored list", ls_mode(K::Limit, 2), vp("scores", person), "[2, 4]"},
        {"stored map", ls_mode(K::Tail, 1), vp("address", person), "#{zip: \"0150\"}"},
        // A computed value map is cut like a stored one.
        {"computed value map", ls_mode(K::Skip, 2), ls_val(ls_vmap()), "#{c: 3}"},
        {"stored string passes", ls_mode(K::Limit, 1), vp("name", person), "\"Ann\""},
        {"removed vertex passes", ls_mode(K::Limit, 0), vp("scores", gone), "unreadable"},
        {"negative limit", ls_mode(K::Limit, -1), ls_val(ls_str("abc")),
         "Invalid range [0, -1): limit(local, -1) needs a count of zero or more"},
        {"negative skip", ls_mode(K::Skip, -2), ls_ints({1}), "Invalid range [-2, -1): skip(local, -2) needs a count of zero or more"},
        {"negative tail", ls_mode(K::Tail, -3), ls_ints({1}), "Invalid range [-3, -1): tail(local, -3) needs a count of zero or more"},
        {"negative low", ls_mode(K::Range, 0, -1, -5), ls_ints({1}), "Invalid range [-1, -5): low must be zero or a positive integer"},
        {"bad high", ls_mode(K::Range, 0, 0, -2), ls_ints({1}),
         "Invalid range [0, -2): high must be -1 (unbounded) or zero or a positive integer"},
        {"high below low", ls_mode(K::Range, 0, 3, 1), ls_ints({1}), "Invalid range [3, 1): high must be at least low"},
        {"path", ls_mode(K::Range, 0, 0, 2), TraverserValue::path({}), "Feature not implemented yet: range(local) on a path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The window is fixed when the step is built, so each row builds its own step.
        ls::StepRangeLocal step(row.mode);
        EXPECT_EQ(outcome(step, row.in), row.out);
    }
}

// Each reduction folds the items of one incoming collection into a single value. A lone number is
// treated as a collection of one, and a collection with nothing to fold drops the traverser
// instead of giving zero or null.
TEST_F(ListStepsTest, LocalReductionsFoldOneCollection) {
    using R = ls::LocalReduction;
    struct Row {
        std::string name;
        R r;
        TraverserValue in;
        std::string out;
    };
    // The first item is the largest signed 64-bit integer, so adding 1 cannot be represented. The
    // message names the item being added when the sum overflowed, not the running total.
    const std::string overflow =
        "Invalid numeric value or conversion: 'sum' overflowed the signed 64-bit integer range at value 1";
    // Shared by the stored map and the computed value map, which must be refused with the same
    // words.
    const std::string map_cast = "Cast exception: expected type [list or number], got type 'map'";
    // Nulls are left out of the divisor as well as the sum: 1, null, 3 has a mean of 4 / 2 = 2.0.
    // A mean is a float even for one integer, so 4 gives 4.0. The maximum of 3 and 2.5 is the
    // integer 3, yet it comes out as 3.0 because a float took part. The stored scores 2, 4, 2 sum
    // to 8, and 8 / 3 gives the long fraction.
    const std::vector<Row> rows = {
        {"sum", R::Sum, ls_ints({1, 2, 3}), "6"},
        {"sum to float", R::Sum, ls_val(ls_list({ElementProperty::floating(2.5), ls_int(1)})), "3.5"},
        {"negative zero", R::Sum, ls_val(ls_list({ElementProperty::floating(-0.0)})), "0.0"},
        {"empty drops", R::Sum, ls_ints({}), "dropped"},
        {"nulls drop", R::Max, ls_val(ls_list({ElementProperty::null()})), "dropped"},
        {"overflow", R::Sum, ls_ints({9223372036854775807, 1}), overflow},
        {"mean skips nulls", R::Mean, ls_val(ls_list({ls_int(1), ElementProperty::null(), ls_int(3)})), "2.0"},
        {"mean of one", R::Mean, ls_val(ls_int(4)), "4.0"},
        {"min", R::Min, ls_ints({3, 1, 2}), "1"},
        {"max widens", R::Max, ls_val(ls_list({ls_int(3), ElementProperty::floating(2.5)})), "3.0"},
        {"min of strings", R::Min, ls_val(ls_list({ls_str("b"), ls_str("a")})), "\"a\""},
        {"stored list", R::Sum, vp("scores", person), "8"},
        {"stored list mean", R::Mean, vp("scores", person), "2.6666666666666665"},
        {"removed vertex drops", R::Sum, vp("scores", gone), "dropped"},
        {"map", R::Min, vp("address", person), map_cast},
        {"value map", R::Sum, ls_val(ls_vmap()), map_cast},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ls::StepReduceLocal step(row.r);
        EXPECT_EQ(outcome(step, row.in), row.out);
    }
    // A stored item that is no number is refused.
    ls::StepReduceLocal sum(R::Sum);
    // Only the kind of error is pinned here, so the rest of the message may change without
    // breaking the test.
    const std::string bad = outcome(sum, vp("bad", person));
    EXPECT_NE(bad.find("Cast exception"), std::string::npos) << bad;
    // Where the step may not drop, an empty collection is an error.
    ls::StepReduceLocal mean(R::Mean);
    // process() has to return a value and so cannot express a drop. The same empty list that drops
    // under process_filter() becomes an error here, naming the step.
    auto r = mean.process(ctx, Traverser(ls_ints({}), PathRef{5}, 1, SackRef{9}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->message(), "Query execution error: mean(local) dropped a traverser in a context that cannot filter");
}

// By default each item becomes a pair of the item and its position from zero. A value that is not
// a list is numbered as if it were a list of one, and that includes null, printed as (), which
// gets position 0.
TEST_F(ListStepsTest, IndexNumbersItems) {
    ls::StepIndex list_indexer;
    EXPECT_EQ(outcome(list_indexer, ls_val(ls_list({ls_str("a"), ls_str("b")}))), "[[\"a\", 0], [\"b\", 1]]");
    EXPECT_EQ(outcome(list_indexer, ls_ints({})), "[]");
    EXPECT_EQ(outcome(list_indexer, ls_val(ls_str("abc"))), "[[\"abc\", 0]]");
    EXPECT_EQ(outcome(list_indexer, ls_val(ElementProperty::null())), "[[(), 0]]");
    EXPECT_EQ(outcome(list_indexer, vp("scores", person)), "[[2, 0], [4, 1], [2, 2]]");
    // A second step is needed because adding an option changes the step it is added to.
    ls::StepIndex map_indexer;
    using mv::value::WithOptions;
    // The option travels as a pair of raw bytes, key then value. An empty return means it was
    // accepted; otherwise the return is the text of the refusal.
    EXPECT_EQ(map_indexer.push_with_option({static_cast<std::uint8_t>(WithOptions::indexer),
                                            static_cast<std::uint8_t>(WithOptions::map)}),
              std::nullopt);
    std::string text;
    map_indexer.fmt(text);
    EXPECT_EQ(text, "index().with(WithOptions.indexer, WithOptions.map)");
    // In map form the position is the key and the item the value: 5, 6 becomes 0 to 5 and 1 to 6,
    // so the second entry is key 1 with value 6.
    auto r = map_indexer.process(ctx, Traverser(ls_ints({5, 6}), PathRef{5}, 1, SackRef{9}));
    ASSERT_TRUE(r.has_value());
    const auto* o = r->as<mv::value::tv::Object>();
    ASSERT_NE(o, nullptr);
    // The size is asserted first because the lines below read the second entry.
    ASSERT_EQ(o->map->size(), 2u);
    EXPECT_EQ(text_of(o->map->at(1).key), "1");
    EXPECT_EQ(text_of(o->map->at(1).value), "6");
    // The indexer key without a value is refused instead of falling back to the list form.
    EXPECT_EQ(map_indexer.push_with_option({static_cast<std::uint8_t>(WithOptions::indexer),
                                            mv::traversal::WithOption::kNone}),
              "WithOptions.indexer takes WithOptions.list or WithOptions.map");
    // The key is a real option name, but not one that index() takes, so the message says which one
    // it does take.
    EXPECT_EQ(map_indexer.push_with_option({static_cast<std::uint8_t>(WithOptions::tokens),
                                            static_cast<std::uint8_t>(WithOptions::map)}),
              "WithOptions.tokens is not an option of index(), which takes WithOptions.indexer");
}

// Rows cover the results first and then the refusals, since most of these functions treat
// duplicates differently and the exact error text depends on which side has the wrong type.
TEST_F(ListStepsTest, ListFunctionsCombineByIdentity) {
    using F = ls::ListFunctionKind;
    struct Row {
        std::string name;
        F f;
        ElementProperty arg;
        TraverserValue in;
        std::string out;
    };
    // Builds the step's constant argument, a plain property value, whereas ls_ints() builds the
    // incoming traverser value.
    const auto ints = [](std::vector<std::int64_t> xs) {
        std::vector<ElementProperty> items;
        for (auto x : xs) items.push_back(ls_int(x));
        return ls_list(std::move(items));
    };
    // Combine and product keep duplicates; difference, disjunct, intersect and merge give each
    // item once, even when the argument is empty. For disjunct, 1, 1, 2 against 2, 3, 3 shares the
    // 2, leaving 1 from the left and 3 from the right. Merging maps lets the argument win, so zip
    // becomes "9" and city stays. For merge the incoming value decides what the argument must be:
    // a map needs a map and a list needs a list. A property of the removed vertex is reported as
    // null.
    const std::vector<Row> rows = {
        {"combine", F::Combine, ints({2, 3}), ls_ints({1, 2}), "[1, 2, 2, 3]"},
        {"combine empty", F::Combine, ints({}), ls_ints({1, 2}), "[1, 2]"},
        {"difference", F::Difference, ints({2}), ls_ints({1, 2, 3}), "[1, 3]"},
        {"difference dedups", F::Difference, ints({}), ls_ints({1, 1, 2}), "[1, 2]"},
        {"disjunct", F::Disjunct, ints({2, 3, 3}), ls_ints({1, 1, 2}), "[1, 3]"},
        {"intersect", F::Intersect, ints({1, 1}), ls_ints({1, 1, 2}), "[1]"},
        {"merge", F::Merge, ints({1, 2, 2}), ls_ints({1, 1}), "[1, 2]"},
        {"product", F::Product, ls_list({ls_str("a")}), ls_ints({1, 1}), "[[1, \"a\"], [1, \"a\"]]"},
        {"stored list", F::Intersect, ints({4}), vp("scores", person), "[4]"},
        {"stored map merge", F::Merge, ElementProperty::property_map(mv::value::PropertyMap{{"zip", ls_str("9")}}),
         vp("address", person), "#{city: \"Oslo\", zip: \"9\"}"},
        {"vertex", F::Combine, ints({1}), TraverserValue::vertex(person),
         "The combine() step takes a list as its incoming value, but got vertex"},
        {"merge vertex", F::Merge, ints({1}), TraverserValue::vertex(person),
         "The merge() step takes a list or map as its incoming value, but got vertex"},
        {"map for difference", F::Difference, ints({1}), vp("address", person),
         "The difference() step takes a list as its incoming value, but got object"},
        {"null incoming", F::Combine, ints({1}), ls_val(ElementProperty::null()),
         "The combine() step takes a list as its incoming value, but got null"},
        {"removed vertex", F::Combine, ints({1}), vp("scores", gone),
         "The combine() step takes a list as its incoming value, but got null"},
        {"list argument for a map", F::Merge, ints({1}), vp("address", person),
         "The merge() step takes a map as its argument, but got array"},
        {"map argument for a list", F::Merge, ElementProperty::property_map(mv::value::PropertyMap{{"a", ls_int(1)}}),
         ls_ints({1}), "The merge() step takes a list as its argument, but got map"},
        {"null argument", F::Merge, ElementProperty::null(), ls_ints({1}),
         "The merge() step takes a list or map as its argument, but got null"},
        {"string argument", F::Intersect, ls_str("x"), ls_ints({1}),
         "The intersect() step takes a list as its argument, but got string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ls::StepListFunction step(ls::ListArgument::constant(row.arg), row.f);
        EXPECT_EQ(outcome(step, row.in), row.out);
    }
    // A vertex item never matches an element reference of the constant.
    ls::StepListFunction step(ls::ListArgument::constant(ls_list({ls_int(1)})), F::Merge);
    auto r = step.process(ctx, Traverser(TraverserValue::array({TraverserValue::vertex(person),
                                                                TraverserValue::vertex(person)}),
                                         PathRef{5}, 1, SackRef{9}));
    ASSERT_TRUE(r.has_value());
    // The two equal vertices collapse into one item and the constant 1 stays beside it, which
    // makes two.
    EXPECT_EQ(r->as<mv::value::tv::Array>()->items.size(), 2u);
    std::string text;
    step.fmt(text);
    EXPECT_EQ(text, "merge([1])");
}

TEST_F(ListStepsTest, ListFunctionsTakeAChildsFirstResult) {
    using F = ls::ListFunctionKind;
    // Builds a child traversal that yields the given value whatever comes in, so each case below
    // controls exactly what the step receives as its argument.
    const auto child = [](ElementProperty v) {
        mv::traversal::AnonymousTraversal t;
        t.push_step(mv::traversal::GraphStep::make<ls::StepConstant>("constant",
                                                                     std::move(v)));
        return t;
    };
    // A limit of 0 makes the child yield nothing. That is an error of its own and is not taken as
    // an empty list, for which intersect would have given an empty result.
    ls::StepListFunction nothing(ls::ListArgument::traversal(child(ls_int(1)).limit(0)), F::Intersect);
    EXPECT_EQ(outcome(nothing, ls_ints({1})),
              "The intersect() step takes a list as its traversal argument, but got no result (the traversal yielded "
              "nothing)");
    // A child's result is held to the same type rule as a constant, but the message speaks of the
    // traversal argument.
    ls::StepListFunction text(ls::ListArgument::traversal(child(ls_str("x"))), F::Intersect);
    EXPECT_EQ(outcome(text, ls_ints({1})), "The intersect() step takes a list as its traversal argument, but got string");
    // The child's first result is the whole list 2, 3, not its first item. Against 1, 2 the shared
    // 2 goes and 1 and 3 remain.
    ls::StepListFunction list(ls::ListArgument::traversal(child(ls_list({ls_int(2), ls_int(3)}))), F::Disjunct);
    EXPECT_EQ(outcome(list, ls_ints({1, 2})), "[1, 3]");
}

TEST_F(ListStepsTest, OrderLocalSortsListsMapsAndRecords) {
    ls::StepOrderLocal plain;
    EXPECT_EQ(outcome(plain, ls_ints({3, 1, 2})), "[1, 2, 3]");
    // Values of different types still have a fixed order: null, then booleans, then numbers, then
    // strings.
    EXPECT_EQ(outcome(plain, ls_val(ls_list({ls_str("b"), ls_int(2), ElementProperty::null(),
                                             ElementProperty::boolean(true)}))),
              "[(), true, 2, \"b\"]");
    EXPECT_EQ(outcome(plain, ls_val(ls_str("x"))), "\"x\"");
    // Sorting keeps duplicates, so both 2s remain.
    EXPECT_EQ(outcome(plain, vp("scores", person)), "[2, 2, 4]");
    // Map entries are ordered by key: by value, "0150" would come before "Oslo" and zip would be
    // first.
    EXPECT_EQ(outcome(plain, vp("address", person)), "#{city: \"Oslo\", zip: \"0150\"}");
    ls::StepOrderLocal desc;
    // The modulator holds only a direction and no key, so the items themselves are compared, in
    // reverse.
    desc.push_modulator_by(mv::traversal::By(mv::traversal::By::OrderBy{mv::traversal::Order::Desc}), "by");
    EXPECT_EQ(outcome(desc, ls_ints({1, 3, 2})), "[3, 2, 1]");
    std::string text;
    desc.fmt(text);
    EXPECT_EQ(text, "order(Scope.local).by(Order.desc)");
    ls::StepOrderLocal by_count;
    by_count.push_modulator_by(mv::traversal::By(mv::traversal::By::Count{}), "by");
    // The count modulator is refused when a value reaches the step, so the error is read from the
    // outcome.
    const std::string refused = outcome(by_count, ls_ints({1, 2}));
    EXPECT_NE(refused.find("By.Count is not a sort key"), std::string::npos) << refused;
}

}  // namespace
