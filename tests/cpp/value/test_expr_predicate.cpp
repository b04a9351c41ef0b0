#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_fake_graph.hpp"
#include "value/predicate/predicate.hpp"

using namespace marrowvine::value;
using predicate::EvalContext;
using K = ValueType::Kind;

namespace {

PValue S(std::string_view s) { return PValue::string(s); }
PValue I(std::int64_t i) { return PValue::integer(i); }
PValue F(double d) { return PValue::floating(d); }
TraverserValue cs(std::string_view s) { return TraverserValue::computed(ElementProperty::string(s)); }
TraverserValue ci(std::int64_t i) { return TraverserValue::computed(ElementProperty::integer(i)); }
TraverserValue cf(double d) { return TraverserValue::computed(ElementProperty::floating(d)); }
TraverserValue cnull() { return TraverserValue::computed(ElementProperty::null()); }
TextRegex re(std::string_view p) { return *TextRegex::new_(p); }

class PredicateTest : public ::testing::Test {
protected:
    PredicateTest() {
        marko = g.add_vertex("1", {"person", "a", "b"},
                             PropertyMap{{"name", ElementProperty::string(std::string_view("marko"))},
                                         {"age", ElementProperty::integer(29)}});
        gone = g.add_vertex("9", {"person"});
        g.vertices.back().removed = true;
        knows = g.add_edge("7", "knows", PropertyMap{{"weight", ElementProperty::floating(0.5)}});
    }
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
    std::vector<Case> cases;
    cases.push_back({P::gte(I(1)), cs("5"), false});
    cases.push_back({P::neq(I(1)), cs("5"), true});
    cases.push_back({P::lt(I(2)), cf(1.5), true});
    cases.push_back({P::eq(I(1)), cf(1.0), true});
    cases.push_back({P::eq(F(std::nan(""))), cf(std::nan("")), false});
    cases.push_back({P::neq(F(std::nan(""))), ci(3), true});
    cases.push_back({P::eq(I((1LL << 53) + 1)), cf(9007199254740992.0), true});
    cases.push_back({P::between(I(1), I(5)), ci(1), true});
    cases.push_back({P::between(I(1), I(5)), ci(5), false});
    cases.push_back({P::inside(I(1), I(5)), ci(1), false});
    cases.push_back({P::inside(I(1), I(5)), ci(5), false});
    cases.push_back({P::inside(I(1), I(5)), ci(3), true});
    cases.push_back({P::outside(I(1), I(5)), ci(1), false});
    cases.push_back({P::outside(I(1), I(5)), ci(5), false});
    cases.push_back({P::outside(I(1), I(5)), ci(0), true});
    cases.push_back({P::outside(I(1), I(5)), ci(6), true});
    cases.push_back({P::outside(S("a"), I(5)), ci(6), true});
    cases.push_back({P::between(S("a"), I(5)), ci(3), false});
    cases.push_back({P::eq(PValue::null()), cnull(), true});
    cases.push_back({P::lt(PValue::null()), cnull(), false});
    cases.push_back({P::lte(PValue::null()), cnull(), true});
    cases.push_back({P::within({}), ci(1), false});
    cases.push_back({P::without({}), ci(1), true});
    cases.push_back({P::within({I(1), S("a")}), cs("a"), true});
    cases.push_back({P::lt(S("a")), cs("Z"), true});
    cases.push_back({P::lt(S("abc")), cs("ab"), true});
    cases.push_back({P::eq(PValue::boolean(true)), ci(1), false});
    cases.push_back({P::lt(PValue::boolean(true)), TraverserValue::computed(ElementProperty::boolean(false)), true});
    for (const auto& c : cases) EXPECT_EQ(test(c.p, c.v), c.pass) << render_predicate(c.p) << " on " << c.v.debug();
}

TEST_F(PredicateTest, TextForms) {
    struct Case { P p; TraverserValue v; bool pass; };
    std::vector<Case> cases;
    cases.push_back({P::compare(P::Kind::starting_with, S("")), cs("x"), true});
    cases.push_back({P::compare(P::Kind::starting_with, S("")), ci(1), false});
    cases.push_back({P::compare(P::Kind::not_starting_with, S("x")), ci(1), true});
    cases.push_back({P::compare(P::Kind::starting_with, I(1)), cs("1"), false});
    cases.push_back({P::compare(P::Kind::not_starting_with, I(1)), cs("1"), true});
    cases.push_back({P::compare(P::Kind::ending_with, S("ko")), cs("marko"), true});
    cases.push_back({P::compare(P::Kind::containing, S("ar")), cs("marko"), true});
    cases.push_back({P::compare(P::Kind::not_containing, S("ar")), cs("marko"), false});
    cases.push_back({P::regex(re("a")), cs("cat"), true});
    cases.push_back({P::regex(re("^a")), cs("cat"), false});
    cases.push_back({P::regex(re("(?i)^CAT$")), cs("cat"), true});
    cases.push_back({P::not_regex(re("a")), ci(1), true});
    cases.push_back({P::regex(re("a")), ci(1), false});
    cases.push_back({P::compare(P::Kind::starting_with, S("mar")),
                     TraverserValue::vertex_property("name", marko, true), true});
    cases.push_back({P::compare(P::Kind::starting_with, S("per")),
                     TraverserValue::vertex_property("label", marko, true), true});
    cases.push_back({P::compare(P::Kind::containing, S("now")), TraverserValue::edge_property("label", knows, true),
                     true});
    for (const auto& c : cases) EXPECT_EQ(test(c.p, c.v), c.pass) << render_predicate(c.p) << " on " << c.v.debug();
}

TEST_F(PredicateTest, ElementPropertiesAndErrors) {
    EXPECT_TRUE(test(P::gt(I(20)), TraverserValue::vertex_property("age", marko, true)));
    EXPECT_TRUE(test(P::eq(PValue::null()), TraverserValue::vertex_property("missing", marko, true)));
    EXPECT_TRUE(test(P::eq(S("1")), TraverserValue::vertex_property("id", marko, true)));
    EXPECT_TRUE(test(P::eq(F(0.5)), TraverserValue::edge_property("weight", knows, true)));
    EXPECT_FALSE(test(P::eq(S("a")), TraverserValue::vertex(marko)));  // no resolution: incomparable
    EvalContext ctx{g, &arena};
    auto removed = P::eq(S("1")).test_resolving(ctx, TraverserValue::vertex_property("id", gone, true),
                                                PathRef::none(), false);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error()->as<marrowvine::error::TraverserError::Graph>(), nullptr);
    // An error ends connectives at once.
    auto chained = P::or_(P::eq(S("1")), P::eq(S("x")))
                       .test_resolving(ctx, TraverserValue::vertex_property("id", gone, true), PathRef::none(), false);
    EXPECT_FALSE(chained);
    // A removed element's other property reads as null.
    EXPECT_TRUE(test(P::eq(PValue::null()), TraverserValue::vertex_property("age", gone, true)));
}

TEST_F(PredicateTest, LabelResolutionAndVertexIds) {
    auto labels = std::make_shared<const std::vector<SmallString>>(std::vector<SmallString>{"a"});
    auto root = arena.push(PathRef::none(), ci(10), labels);
    auto tip = arena.push(*root, ci(20), labels);
    auto next = arena.push(*tip, ci(30), nullptr);
    ASSERT_TRUE(next);
    EXPECT_TRUE(test(P::eq(S("a")), ci(20), *next, true));   // the newest "a" wins
    EXPECT_FALSE(test(P::eq(S("a")), ci(10), *next, true));
    EXPECT_TRUE(test(P::neq(S("a")), ci(10), *next, true));
    EXPECT_FALSE(test(P::eq(S("a")), ci(20), *next, false));  // flag off: literal text
    EXPECT_TRUE(test(P::eq(S("1")), TraverserValue::vertex(marko), PathRef::none(), true));
    EXPECT_FALSE(test(P::within({S("1")}), TraverserValue::vertex(marko), PathRef::none(), true));
    EXPECT_FALSE(test(P::eq(S("7")), TraverserValue::edge(knows), PathRef::none(), true));
}

TEST_F(PredicateTest, TypeOf) {
    auto t = [](K k) { return GType::of_value(ValueType::of(k)); };
    EXPECT_TRUE(test(P::type_of(GType::number()), ci(1)));
    EXPECT_TRUE(test(P::type_of(GType::number()), cf(1.5)));
    EXPECT_FALSE(test(P::type_of(t(K::Int64)), cf(1.5)));
    EXPECT_TRUE(test(P::type_of(GType::stream(StreamKind::vertex)), TraverserValue::vertex(marko)));
    EXPECT_FALSE(test(P::type_of(GType::stream(StreamKind::vertex)), TraverserValue::vertex_property("id", marko, true)));
    EXPECT_TRUE(test(P::type_of(t(K::String)), TraverserValue::vertex_property("id", gone, true)));
    EXPECT_TRUE(test(P::type_of(t(K::String)), TraverserValue::edge_property("label", knows, true)));
    EXPECT_TRUE(test(P::type_of(t(K::Null)), TraverserValue::vertex_property("nope", marko, true)));
    EXPECT_TRUE(test(P::type_of(GType::map()),
                     TraverserValue::computed(ElementProperty::property_map(PropertyMap{{"a", ElementProperty::integer(1)}}))));
    EXPECT_TRUE(test(P::type_of(GType::list()), TraverserValue::array({ci(1)})));
    EXPECT_TRUE(test(P::type_of(t(K::Object)), TraverserValue::record(
        std::make_shared<const std::vector<SmallString>>(std::vector<SmallString>{"k"}), {ci(1)})));
    EXPECT_FALSE(test(P::type_of(GType::list()), TraverserValue::vertex(marko)));
}

TEST_F(PredicateTest, StringSets) {
    EvalContext ctx{g, &arena};
    std::vector<std::string_view> ab = {"a", "b"};
    auto set = [&](const P& p, std::span<const std::string_view> s) { return *p.test_set(ctx, s); };
    EXPECT_FALSE(set(P::neq(S("a")), ab));
    EXPECT_FALSE(set(P::not_(P::eq(S("a"))), ab));
    EXPECT_TRUE(set(P::eq(S("a")), ab));
    EXPECT_TRUE(set(P::neq(S("a")), {}));
    EXPECT_FALSE(set(P::eq(S("a")), {}));
    EXPECT_TRUE(set(P::and_(P::eq(S("a")), P::eq(S("b"))), ab));
}

TEST(TextRegexCompile, Errors) {
    auto bad = TextRegex::new_("(");
    ASSERT_FALSE(bad);
    auto* ve = bad.error()->as<marrowvine::error::TraverserError::ValueError>();
    ASSERT_NE(ve, nullptr);
    auto* inv = ve->error.as<marrowvine::error::ValueError::InvalidRegex>();
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->pattern, "(");
    EXPECT_FALSE(inv->reason.empty());
    auto huge = TextRegex::new_("\\pL{1000}");
    ASSERT_FALSE(huge);
    auto* big = huge.error()->as<marrowvine::error::TraverserError::ValueError>()->error.as<marrowvine::error::ValueError::InvalidRegex>();
    EXPECT_EQ(big->reason, "the compiled expression exceeds the size limit of 1048576 bytes");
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
    std::vector<Case> cases;
    cases.push_back({P::within({I(1), S("a"), PValue::null()}), "P.within([1, \"a\", ()])"});
    cases.push_back({P::without({}), "P.without([])"});
    cases.push_back({P::eq(F(1.0)), "P.eq(1.0)"});
    cases.push_back({P::eq(I(1)), "P.eq(1)"});
    cases.push_back({P::eq(PValue::uuid(uuid)), "P.eq(UUID.from_string(\"123e4567-e89b-12d3-a456-426614174000\"))"});
    cases.push_back({P::neq(PValue::boolean(true)), "P.neq(true)"});
    cases.push_back({P::type_of(GType::number()), "P.typeOf(GType.NUMBER)"});
    cases.push_back({P::between(I(1), F(2.5)), "P.between(1, 2.5)"});
    cases.push_back({P::compare(P::Kind::not_ending_with, S("x")), "TextP.not_ending_with(\"x\")"});
    cases.push_back({P::not_regex(re("a\"b")), "TextP.not_regex(\"a\\\"b\")"});
    cases.push_back({P::and_(P::and_(P::gt(I(1)), P::lt(I(5))), P::neq(I(3))), "P.gt(1).and(P.lt(5)).and(P.neq(3))"});
    cases.push_back({P::and_(P::gt(I(1)), P::or_(P::lt(I(5)), P::eq(I(9)))), "P.gt(1).and(P.lt(5).or(P.eq(9)))"});
    cases.push_back({P::and_(P::not_(P::eq(I(1))), P::gt(I(0))), "P.not(P.eq(1)).and(P.gt(0))"});
    std::string long_text(70, 'x');
    cases.push_back({P::eq(S(long_text)), "P.eq(\"" + std::string(64, 'x') + "\u2026\" (70 chars))"});
    for (const auto& c : cases) EXPECT_EQ(render_predicate(c.p), c.text);
}

TEST_F(PredicateTest, NumericFastPathAgreesWithGeneralPath) {
    // Computed numbers take the numeric program; path-property values take the general path.
    std::vector<P> preds;
    preds.push_back(P::and_(P::gt(I(30)), P::lte(I(50))));
    preds.push_back(P::or_(P::lt(F(1.5)), P::not_(P::neq(I(7)))));
    preds.push_back(P::not_(P::and_(P::gte(I(0)), P::or_(P::eq(F(2.0)), P::lt(I(-3))))));
    preds.push_back(P::eq(F(std::nan(""))));
    preds.push_back(P::neq(F(std::nan(""))));
    std::vector<ElementProperty> values = {ElementProperty::integer(30), ElementProperty::integer(31),
                                           ElementProperty::integer(50), ElementProperty::integer(7),
                                           ElementProperty::integer(-5), ElementProperty::floating(1.0),
                                           ElementProperty::floating(2.0), ElementProperty::floating(std::nan("")),
                                           ElementProperty::integer(INT64_MAX)};
    for (const auto& p : preds)
        for (const auto& v : values)
            EXPECT_EQ(test(p, TraverserValue::computed(v)), test(p, TraverserValue::path_property("k", v)))
                << render_predicate(p) << " on " << v.debug();
    EXPECT_EQ(preds[2].depth(), 4u);
}
