/*
 * Checks the predicates that filter traversal values: comparisons, ranges, lists, text and regex
 * matches, type tests, and their combination with and, or and not. A fixture supplies a small fake
 * graph and a path arena, and its test() helper runs one predicate on one value through
 * test_resolving. Values may be computed, read from an element in the graph, or compared with a
 * step label found along a path. Separate tests cover sets of strings, regex compile errors and
 * the text form of predicates. The last test runs the same predicates through two evaluation paths
 * and requires equal answers.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_fake_graph.hpp"
#include "value/predicate/predicate.hpp"
#include "value_test_values.hpp"

using namespace marrowvine::value;
using predicate::EvalContext;
using K = ValueType::Kind;

using value_test::cint;
using value_test::PS;
using value_test::PI;
using value_test::PF;

namespace {

TraverserValue cs(std::string_view s) { return TraverserValue::computed(ElementProperty::string(s)); }
TraverserValue cf(double d) { return TraverserValue::computed(ElementProperty::floating(d)); }
TraverserValue cnull() { return TraverserValue::computed(ElementProperty::null()); }
// The result is dereferenced unchecked, so the pattern passed in must compile. Patterns meant to
// fail belong in TextRegexCompile.
TextRegex re(std::string_view p) { return *TextRegex::new_(p); }

// Shared setup: a live vertex with properties, a removed vertex and an edge with a weight. The
// graph and the arena belong to the fixture and are rebuilt for each test, so handles and path
// references must not outlive it.
class PredicateTest : public ::testing::Test {
protected:
    PredicateTest() {
        marko = g.add_vertex("1", {"person", "a", "b"},
                             PropertyMap{{"name", ElementProperty::string(std::string_view("marko"))},
                                         {"age", ElementProperty::integer(29)}});
        gone = g.add_vertex("9", {"person"});
        // Marks the vertex added last. This has to come directly after adding "9"; another vertex
        // in between would be marked removed instead.
        g.vertices.back().removed = true;
        knows = g.add_edge("7", "knows", PropertyMap{{"weight", ElementProperty::floating(0.5)}});
    }
    // By default there is no path and text is taken literally; the last flag turns on the lookup
    // of step labels. An error records a failure and returns false, so tests that expect an error
    // must call test_resolving themselves.
    bool test(const P& p, const TraverserValue& v, PathRef path = PathRef::none(), bool resolve = false) {
        EvalContext ctx{g, &arena};
        auto r = p.test_resolving(ctx, v, path, resolve);
        EXPECT_TRUE(r.has_value());
        return r && *r;
    }
    expr_test::FakeGraph g;
    PathArena arena;
    VertexHandle marko, gone;
    EdgeHandle knows;
};

}  // namespace

TEST_F(PredicateTest, ComparisonsTable) {
    struct Case { P p; TraverserValue v; bool pass; };
    // Values of different kinds are not converted: the text "5" is not >= 1, but it does differ
    // from 1, and true is not equal to 1. between includes its lower bound and excludes the upper,
    // inside excludes both, and outside needs a value strictly beyond a bound. Null equals null
    // and is <= null, but not < null.
    std::vector<Case> cases;
    cases.push_back({P::gte(PI(1)), cs("5"), false});
    cases.push_back({P::neq(PI(1)), cs("5"), true});
    cases.push_back({P::lt(PI(2)), cf(1.5), true});
    cases.push_back({P::eq(PI(1)), cf(1.0), true});
    cases.push_back({P::eq(PF(std::nan(""))), cf(std::nan("")), false});
    cases.push_back({P::neq(PF(std::nan(""))), cint(3), true});
    // An integer is compared with a float as a double. 2^53 + 1 has no double of its own and
    // rounds to 2^53, so the two count as equal.
    cases.push_back({P::eq(PI((1LL << 53) + 1)), cf(9007199254740992.0), true});
    cases.push_back({P::between(PI(1), PI(5)), cint(1), true});
    cases.push_back({P::between(PI(1), PI(5)), cint(5), false});
    cases.push_back({P::inside(PI(1), PI(5)), cint(1), false});
    cases.push_back({P::inside(PI(1), PI(5)), cint(5), false});
    cases.push_back({P::inside(PI(1), PI(5)), cint(3), true});
    cases.push_back({P::outside(PI(1), PI(5)), cint(1), false});
    cases.push_back({P::outside(PI(1), PI(5)), cint(5), false});
    cases.push_back({P::outside(PI(1), PI(5)), cint(0), true});
    cases.push_back({P::outside(PI(1), PI(5)), cint(6), true});
    // One side is enough for outside: 6 can't be compared with "a", but it is above 5. between
    // needs both bounds to hold, so the same pair of bounds makes it false for 3.
    cases.push_back({P::outside(PS("a"), PI(5)), cint(6), true});
    cases.push_back({P::between(PS("a"), PI(5)), cint(3), false});
    cases.push_back({P::eq(PValue::null()), cnull(), true});
    cases.push_back({P::lt(PValue::null()), cnull(), false});
    cases.push_back({P::lte(PValue::null()), cnull(), true});
    // An empty list contains nothing, so within fails and without passes for any value.
    cases.push_back({P::within({}), cint(1), false});
    cases.push_back({P::without({}), cint(1), true});
    cases.push_back({P::within({PI(1), PS("a")}), cs("a"), true});
    // Text is ordered by character code, not alphabetically: Z (0x5A) comes before a (0x61). In
    // the next row a proper prefix sorts before the longer text.
    cases.push_back({P::lt(PS("a")), cs("Z"), true});
    cases.push_back({P::lt(PS("abc")), cs("ab"), true});
    cases.push_back({P::eq(PValue::boolean(true)), cint(1), false});
    cases.push_back({P::lt(PValue::boolean(true)), TraverserValue::computed(ElementProperty::boolean(false)), true});
    for (const auto& c : cases) EXPECT_EQ(test(c.p, c.v), c.pass) << render_predicate(c.p) << " on " << c.v.debug();
}

TEST_F(PredicateTest, TextForms) {
    struct Case { P p; TraverserValue v; bool pass; };
    // On a value that isn't text the positive forms are false and the negated forms true, even for
    // an empty prefix, which matches any text. The same holds when the argument itself isn't text:
    // the number 1 is not a prefix of "1".
    std::vector<Case> cases;
    cases.push_back({P::compare(P::Kind::starting_with, PS("")), cs("x"), true});
    cases.push_back({P::compare(P::Kind::starting_with, PS("")), cint(1), false});
    cases.push_back({P::compare(P::Kind::not_starting_with, PS("x")), cint(1), true});
    cases.push_back({P::compare(P::Kind::starting_with, PI(1)), cs("1"), false});
    cases.push_back({P::compare(P::Kind::not_starting_with, PI(1)), cs("1"), true});
    cases.push_back({P::compare(P::Kind::ending_with, PS("ko")), cs("marko"), true});
    cases.push_back({P::compare(P::Kind::containing, PS("ar")), cs("marko"), true});
    cases.push_back({P::compare(P::Kind::not_containing, PS("ar")), cs("marko"), false});
    // The pattern is searched for anywhere in the text, so "a" matches "cat". Matching from the
    // start or up to the end needs ^ and $.
    cases.push_back({P::regex(re("a")), cs("cat"), true});
    cases.push_back({P::regex(re("^a")), cs("cat"), false});
    cases.push_back({P::regex(re("(?i)^CAT$")), cs("cat"), true});
    cases.push_back({P::not_regex(re("a")), cint(1), true});
    cases.push_back({P::regex(re("a")), cint(1), false});
    // These rows read their text from the graph instead of carrying it, covering a stored property
    // and the labels of a vertex and an edge.
    cases.push_back({P::compare(P::Kind::starting_with, PS("mar")),
                     TraverserValue::vertex_property("name", marko, true), true});
    cases.push_back({P::compare(P::Kind::starting_with, PS("per")),
                     TraverserValue::vertex_property("label", marko, true), true});
    cases.push_back({P::compare(P::Kind::containing, PS("now")), TraverserValue::edge_property("label", knows, true),
                     true});
    for (const auto& c : cases) EXPECT_EQ(test(c.p, c.v), c.pass) << render_predicate(c.p) << " on " << c.v.debug();
}

TEST_F(PredicateTest, ElementPropertiesAndErrors) {
    EXPECT_TRUE(test(P::gt(PI(20)), TraverserValue::vertex_property("age", marko, true)));
    // A property the vertex does not have reads as null, not as an error.
    EXPECT_TRUE(test(P::eq(PValue::null()), TraverserValue::vertex_property("missing", marko, true)));
    EXPECT_TRUE(test(P::eq(PS("1")), TraverserValue::vertex_property("id", marko, true)));
    EXPECT_TRUE(test(P::eq(PF(0.5)), TraverserValue::edge_property("weight", knows, true)));
    EXPECT_FALSE(test(P::eq(PS("a")), TraverserValue::vertex(marko)));  // no resolution: incomparable
    // Called without the helper from here on, since test() would report the expected error as a
    // failure.
    EvalContext ctx{g, &arena};
    // The id of a removed vertex can't be compared and gives a graph error. Other properties of
    // the same vertex read as null, as the end of this test shows.
    auto removed = P::eq(PS("1")).test_resolving(ctx, TraverserValue::vertex_property("id", gone, true),
                                                PathRef::none(), false);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error()->as<marrowvine::error::TraverserError::Graph>(), nullptr);
    // An error ends connectives at once.
    auto chained = P::or_(P::eq(PS("1")), P::eq(PS("x")))
                       .test_resolving(ctx, TraverserValue::vertex_property("id", gone, true), PathRef::none(), false);
    EXPECT_FALSE(chained);
    // A removed element's other property reads as null.
    EXPECT_TRUE(test(P::eq(PValue::null()), TraverserValue::vertex_property("age", gone, true)));
}

TEST_F(PredicateTest, LabelResolutionAndVertexIds) {
    // Both of the first two steps carry the label "a", with values 10 and 20. The third step has
    // no label and serves as the end of the path from which the lookup walks back.
    auto labels = std::make_shared<const std::vector<SmallString>>(std::vector<SmallString>{"a"});
    auto root = arena.push(PathRef::none(), cint(10), labels);
    auto tip = arena.push(*root, cint(20), labels);
    auto next = arena.push(*tip, cint(30), nullptr);
    ASSERT_TRUE(next);
    EXPECT_TRUE(test(P::eq(PS("a")), cint(20), *next, true));   // the newest "a" wins
    EXPECT_FALSE(test(P::eq(PS("a")), cint(10), *next, true));
    EXPECT_TRUE(test(P::neq(PS("a")), cint(10), *next, true));
    EXPECT_FALSE(test(P::eq(PS("a")), cint(20), *next, false));  // flag off: literal text
    // With the flag on, eq also compares a vertex with text by its id. This does not extend to
    // lists, as the within row shows, nor to edges.
    EXPECT_TRUE(test(P::eq(PS("1")), TraverserValue::vertex(marko), PathRef::none(), true));
    EXPECT_FALSE(test(P::within({PS("1")}), TraverserValue::vertex(marko), PathRef::none(), true));
    EXPECT_FALSE(test(P::eq(PS("7")), TraverserValue::edge(knows), PathRef::none(), true));
}

TEST_F(PredicateTest, TypeOf) {
    // Wraps a single value kind as a type. The wider types, such as number, list, map and the
    // streams, have their own constructors.
    auto t = [](K k) { return GType::of_value(ValueType::of(k)); };
    // number() accepts integers and floats alike, while a type made from one kind accepts that
    // kind alone, so 1.5 is not an Int64.
    EXPECT_TRUE(test(P::type_of(GType::number()), cint(1)));
    EXPECT_TRUE(test(P::type_of(GType::number()), cf(1.5)));
    EXPECT_FALSE(test(P::type_of(t(K::Int64)), cf(1.5)));
    EXPECT_TRUE(test(P::type_of(GType::stream(StreamKind::vertex)), TraverserValue::vertex(marko)));
    // The type is that of the property, not of the vertex it belongs to.
    EXPECT_FALSE(test(P::type_of(GType::stream(StreamKind::vertex)), TraverserValue::vertex_property("id", marko, true)));
    // The id of the removed vertex still has the type String. Asking for its type raises no error,
    // although comparing that same id does.
    EXPECT_TRUE(test(P::type_of(t(K::String)), TraverserValue::vertex_property("id", gone, true)));
    EXPECT_TRUE(test(P::type_of(t(K::String)), TraverserValue::edge_property("label", knows, true)));
    EXPECT_TRUE(test(P::type_of(t(K::Null)), TraverserValue::vertex_property("nope", marko, true)));
    EXPECT_TRUE(test(P::type_of(GType::map()),
                     TraverserValue::computed(ElementProperty::property_map(PropertyMap{{"a", ElementProperty::integer(1)}}))));
    EXPECT_TRUE(test(P::type_of(GType::list()), TraverserValue::array({cint(1)})));
    // A record with named fields counts as Object, whereas the property map above counts as a map.
    EXPECT_TRUE(test(P::type_of(t(K::Object)), TraverserValue::record(
        std::make_shared<const std::vector<SmallString>>(std::vector<SmallString>{"k"}), {cint(1)})));
    EXPECT_FALSE(test(P::type_of(GType::list()), TraverserValue::vertex(marko)));
}

TEST_F(PredicateTest, StringSets) {
    EvalContext ctx{g, &arena};
    std::vector<std::string_view> ab = {"a", "b"};
    // Tests a predicate against a whole set of strings at once. The result is dereferenced
    // directly, so the helper suits predicates that don't fail.
    auto set = [&](const P& p, std::span<const std::string_view> s) { return *p.test_set(ctx, s); };
    // eq on a set asks whether some member is equal, and neq is its exact opposite, not "some
    // member differs". Over {a, b}, neq("a") is therefore false even though b differs, and on an
    // empty set eq is false and neq true.
    EXPECT_FALSE(set(P::neq(PS("a")), ab));
    EXPECT_FALSE(set(P::not_(P::eq(PS("a"))), ab));
    EXPECT_TRUE(set(P::eq(PS("a")), ab));
    EXPECT_TRUE(set(P::neq(PS("a")), {}));
    EXPECT_FALSE(set(P::eq(PS("a")), {}));
    // Each half is tested against the whole set, so both can hold together. No single string could
    // equal both "a" and "b".
    EXPECT_TRUE(set(P::and_(P::eq(PS("a")), P::eq(PS("b"))), ab));
}

TEST(TextRegexCompile, Errors) {
    auto bad = TextRegex::new_("(");
    ASSERT_FALSE(bad);
    // The reason is nested: a traverser error holds a value error, which holds the regex error.
    // as<> gives null for another kind, so each level is checked before it is used.
    auto* ve = bad.error()->as<marrowvine::error::TraverserError::ValueError>();
    ASSERT_NE(ve, nullptr);
    auto* inv = ve->error.as<marrowvine::error::ValueError::InvalidRegex>();
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->pattern, "(");
    EXPECT_FALSE(inv->reason.empty());
    // The syntax is valid, but repeating a whole Unicode letter class 1000 times compiles to a
    // program over the limit of 1048576 bytes, which is 1024 * 1024. The size must be refused as
    // an error just like bad syntax.
    auto huge = TextRegex::new_("\\pL{1000}");
    ASSERT_FALSE(huge);
    auto* big = huge.error()->as<marrowvine::error::TraverserError::ValueError>()->error.as<marrowvine::error::ValueError::InvalidRegex>();
    EXPECT_EQ(big->reason, "the compiled expression exceeds the size limit of 1048576 bytes");
    // The text after "error:" is taken up to the end of its line and trimmed. A message without
    // that marker is returned unchanged.
    EXPECT_EQ(predicate::pattern_error_reason("x\n  error: bad thing  \nmore"), "bad thing");
    EXPECT_EQ(predicate::pattern_error_reason("plain"), "plain");
    // Copies share the compiled pattern.
    P a = P::regex(*TextRegex::new_("x+"));
    P b = a;
    EXPECT_EQ(&a.text_regex().pattern(), &b.text_regex().pattern());
}

TEST(PredicateRender, Texts) {
    auto uuid = *uuid::parse_canonical("123e4567-e89b-12d3-a456-426614174000");
    struct Case { P p; std::string text; };
    // The rendered text keeps the difference between 1 and 1.0, and text predicates are written
    // with TextP where the others use P.
    std::vector<Case> cases;
    cases.push_back({P::within({PI(1), PS("a"), PValue::null()}), "P.within([1, \"a\", ()])"});
    cases.push_back({P::without({}), "P.without([])"});
    cases.push_back({P::eq(PF(1.0)), "P.eq(1.0)"});
    cases.push_back({P::eq(PI(1)), "P.eq(1)"});
    cases.push_back({P::eq(PValue::uuid(uuid)), "P.eq(UUID.from_string(\"123e4567-e89b-12d3-a456-426614174000\"))"});
    cases.push_back({P::neq(PValue::boolean(true)), "P.neq(true)"});
    cases.push_back({P::type_of(GType::number()), "P.typeOf(GType.NUMBER)"});
    cases.push_back({P::between(PI(1), PF(2.5)), "P.between(1, 2.5)"});
    cases.push_back({P::compare(P::Kind::not_ending_with, PS("x")), "TextP.not_ending_with(\"x\")"});
    cases.push_back({P::not_regex(re("a\"b")), "TextP.not_regex(\"a\\\"b\")"});
    // A group on the left becomes a flat chain of calls. A group on the right, as in the next row,
    // stays inside the argument, which is how the text shows the grouping.
    cases.push_back({P::and_(P::and_(P::gt(PI(1)), P::lt(PI(5))), P::neq(PI(3))), "P.gt(1).and(P.lt(5)).and(P.neq(3))"});
    cases.push_back({P::and_(P::gt(PI(1)), P::or_(P::lt(PI(5)), P::eq(PI(9)))), "P.gt(1).and(P.lt(5).or(P.eq(9)))"});
    cases.push_back({P::and_(P::not_(P::eq(PI(1))), P::gt(PI(0))), "P.not(P.eq(1)).and(P.gt(0))"});
    std::string long_text(70, 'x');
    // Text arguments follow the string literal rule: 64 characters, an ellipsis and the full
    // length, all inside the call's parentheses.
    cases.push_back({P::eq(PS(long_text)), "P.eq(\"" + std::string(64, 'x') + "\u2026\" (70 chars))"});
    for (const auto& c : cases) EXPECT_EQ(render_predicate(c.p), c.text);
}

TEST_F(PredicateTest, NumericFastPathAgreesWithGeneralPath) {
    // Computed numbers take the numeric program; path-property values take the general path.
    std::vector<P> preds;
    preds.push_back(P::and_(P::gt(PI(30)), P::lte(PI(50))));
    preds.push_back(P::or_(P::lt(PF(1.5)), P::not_(P::neq(PI(7)))));
    // Nested on purpose: not, and, or and a comparison make four levels, which the depth check
    // below relies on.
    preds.push_back(P::not_(P::and_(P::gte(PI(0)), P::or_(P::eq(PF(2.0)), P::lt(PI(-3))))));
    preds.push_back(P::eq(PF(std::nan(""))));
    preds.push_back(P::neq(PF(std::nan(""))));
    // Lists of numbers alone: any listed number equal, or none of them.
    preds.push_back(P::within({PI(30)}));
    preds.push_back(P::within({PI(7), PF(2.0)}));
    preds.push_back(P::within({PI(50), PF(1.0), PI(-5), PF(std::nan(""))}));
    // The float literal rounds up to 2^63, as does INT64_MAX when it is converted to a double.
    // With INT64_MAX among the values, this row tests whether both paths treat that rounding
    // alike.
    preds.push_back(P::within({PF(9223372036854775807.0), PI(31)}));
    preds.push_back(P::without({PI(7)}));
    preds.push_back(P::without({PI(31), PF(2.0)}));
    preds.push_back(P::without({PI(30), PI(50), PF(std::nan("")), PI(INT64_MAX)}));
    preds.push_back(P::not_(P::within({PI(7), PI(30), PI(31)})));
    preds.push_back(P::and_(P::within({PI(7), PI(30), PI(31)}), P::gt(PI(7))));
    preds.push_back(P::or_(P::without({PI(30), PI(31), PI(50)}), P::eq(PI(30))));
    // Includes hits and misses for the lists above, a NaN, and the largest int64, so the rows on
    // rounding and NaN have a value to meet.
    std::vector<ElementProperty> values = {ElementProperty::integer(30), ElementProperty::integer(31),
                                           ElementProperty::integer(50), ElementProperty::integer(7),
                                           ElementProperty::integer(-5), ElementProperty::floating(1.0),
                                           ElementProperty::floating(2.0), ElementProperty::floating(std::nan("")),
                                           ElementProperty::integer(INT64_MAX)};
    // No expected answer is written down; the two kinds of value must simply give the same one.
    // With 15 predicates and 9 values this makes 135 comparisons. If both paths were wrong in the
    // same way, this test would not show it; the tables above cover the answers themselves.
    for (const auto& p : preds)
        for (const auto& v : values)
            EXPECT_EQ(test(p, TraverserValue::computed(v)), test(p, TraverserValue::path_property("k", v)))
                << render_predicate(p) << " on " << v.debug();
    // Refers to a predicate by position, so a new one should be added at the end of the list.
    EXPECT_EQ(preds[2].depth(), 4u);
    // Starts at 5, the index of the first predicate built around a list; the five before it have
    // none.
    for (std::size_t i = 5; i < preds.size(); ++i) EXPECT_TRUE(preds[i].numeric_only()) << render_predicate(preds[i]);
    // A list holding anything but a number, or nothing, is tested by the general path alone.
    EXPECT_FALSE(P::within({PI(1), PS("a")}).numeric_only());
    EXPECT_FALSE(P::without({PValue::null(), PI(1)}).numeric_only());
    EXPECT_FALSE(P::within({}).numeric_only());
    EXPECT_FALSE(P::without({}).numeric_only());
}
