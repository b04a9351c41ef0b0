/*
 * Evaluates predicates in where position, where a string operand may name a path label, name a
 * side effect or stand for itself. The fixture owns a fake graph, a path arena and a set of fake
 * side effects, and its where and where_by helpers bundle them into a new EvalContext on each
 * call. A test therefore fills the effects and pushes labelled path steps first, then evaluates.
 * Comparisons look for a label before a side effect, while a single-operand within or without
 * reads the side effect.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_fake_graph.hpp"
#include "value/predicate/predicate.hpp"
#include "value_test_values.hpp"

using namespace marrowvine::value;
using predicate::EvalContext;
using predicate::SideEffectView;

using value_test::cint;
using value_test::PS;
using value_test::PI;

namespace {


// A side effect whose shape is set by kind_: property backs PropertyValue, and values backs the
// other kinds. The accessors do not check kind_, and one_value takes the front element, so values
// must hold at least one entry before it is called. The returned pointers and spans refer to this
// object's own storage and last only until that storage changes.
class FakeSideEffect : public SideEffectView {
public:
    Kind kind_ = Kind::OneValue;
    std::vector<TraverserValue> values;
    ElementProperty property;
    Kind kind() const override { return kind_; }
    const TraverserValue* one_value() const override { return &values.front(); }
    std::span<const TraverserValue> value_list() const override { return values; }
    std::size_t traverser_count() const override { return values.size(); }
    const TraverserValue& traverser_value(std::size_t i) const override { return values[i]; }
    const ElementProperty* property_value() const override { return &property; }
    // Converts by kind: a single value is passed on as it is, a property is wrapped, and the
    // remaining kinds become one array. A list holding 1 and 2 thus turns into the single value
    // [1, 2].
    TraverserValue to_traverser_value() const override {
        switch (kind_) {
            case Kind::OneValue: return values.front();
            case Kind::PropertyValue: return TraverserValue::from(property);
            default: return TraverserValue::array(values);
        }
    }
};

class FakeSideEffects : public predicate::SideEffectSource {
public:
    // The transparent comparator lets find search with a string_view without building a
    // std::string. Map entries keep their address when others are added, so references taken in
    // the tests, and pointers handed out by find, stay valid as the map grows.
    std::map<std::string, FakeSideEffect, std::less<>> entries;
    bool empty() const override { return entries.empty(); }
    const SideEffectView* find(std::string_view key) const override {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
};

// Projects by reading a property of a computed map value ("age"), or the value itself.
class KeyProjector : public predicate::ByProjector {
public:
    // One key for each by index. project does not check its index, so callers must stay below
    // count().
    std::vector<std::string> keys;
    std::size_t count() const override { return keys.size(); }
    // An empty optional means that the value projects to nothing, which is distinct from an
    // evaluation error. It is returned for a value that is not a computed map and for a map that
    // lacks the key.
    Fetched project(std::size_t index, const TraverserValue& value) override {
        const auto* c = value.as<tv::Computed>();
        if (c == nullptr || c->value.kind() != PropertyKind::PropertyMap) return std::optional<TraverserValue>();
        const ElementProperty* v = c->value.map().get(keys[index]);
        if (v == nullptr) return std::optional<TraverserValue>();
        return std::optional<TraverserValue>(TraverserValue::from(*v));
    }
};

// Builds a computed map rather than a graph element, because KeyProjector reads only computed
// maps.
TraverserValue person(std::int64_t age) {
    return TraverserValue::computed(ElementProperty::property_map(PropertyMap{{"age", ElementProperty::integer(age)}}));
}

class WhereTest : public ::testing::Test {
protected:
    SharedLabels labels(std::vector<SmallString> l) { return std::make_shared<const std::vector<SmallString>>(std::move(l)); }
    // The returned ref is the parent for the next push, so a path is built from its oldest step to
    // its newest.
    PathRef push(PathRef parent, TraverserValue v, SharedLabels l) { return *arena.push(parent, std::move(v), std::move(l)); }
    // An evaluation error records a test failure and yields false, so a caller's EXPECT_FALSE
    // cannot hide it.
    bool where(const P& p, const TraverserValue& v, PathRef path) {
        EvalContext ctx{g, &arena, &effects};
        auto r = p.test_where(ctx, v, path);
        EXPECT_TRUE(r.has_value());
        return r && *r;
    }
    // Keeps three outcomes apart: true, false and absent (nullopt). Index 0 selects the first key
    // of the projector for this predicate.
    std::optional<bool> where_by(const P& p, const TraverserValue& v, PathRef path, KeyProjector& by) {
        EvalContext ctx{g, &arena, &effects};
        auto r = p.test_where_by(ctx, v, path, by, 0);
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::nullopt;
    }
    expr_test::FakeGraph g;
    PathArena arena;
    FakeSideEffects effects;
};

}  // namespace

TEST_F(WhereTest, LabelsWinOverSideEffectsForComparisons) {
    // The side effect and the label share the name x but hold 100 and 5, so each result below
    // reveals which of them was read.
    effects.entries["x"].values = {cint(100)};
    PathRef p = push(PathRef::none(), cint(5), labels({"x"}));
    EXPECT_TRUE(where(P::gt(PS("x")), cint(6), p));    // labelled 5
    EXPECT_TRUE(where(P::eq(PS("x")), cint(5), p));
    EXPECT_TRUE(where(P::within({PS("x")}), cint(100), p));  // within reads the side effect
    EXPECT_FALSE(where(P::without({PS("x")}), cint(100), p));
    EXPECT_FALSE(where(P::within({PS("x"), PS("y")}), cint(100), p));  // two literals
    // With two operands the strings are taken as they stand, so the string "y" is found while 100
    // above is not.
    EXPECT_TRUE(where(P::within({PS("x"), PS("y")}), TraverserValue::computed_string("y"), p));
}

TEST_F(WhereTest, SideEffectScalarsAndLists) {
    effects.entries["n"].values = {cint(10)};
    EXPECT_TRUE(where(P::gt(PS("n")), cint(11), PathRef::none()));
    EXPECT_FALSE(where(P::gt(PS("n")), cint(10), PathRef::none()));
    EXPECT_TRUE(where(P::eq(PS("n")), cint(10), PathRef::none()));
    auto& agg = effects.entries["agg"];
    agg.kind_ = SideEffectView::Kind::ValueList;
    agg.values = {cint(1), cint(2)};
    // A comparison treats a list side effect as one value: 1 does not equal [1, 2], but an array
    // of both numbers does.
    EXPECT_FALSE(where(P::eq(PS("agg")), cint(1), PathRef::none()));
    EXPECT_TRUE(where(P::eq(PS("agg")), TraverserValue::computed(ElementProperty::array(
                                          {ElementProperty::integer(1), ElementProperty::integer(2)})),
                      PathRef::none()));
    // Ordering against a list is false, even though 0 is below both of its elements.
    EXPECT_FALSE(where(P::lt(PS("agg")), cint(0), PathRef::none()));
    // A lone within or without operand opens the list instead: 2 is a member and 3 is not.
    EXPECT_TRUE(where(P::within({PS("agg")}), cint(2), PathRef::none()));
    EXPECT_TRUE(where(P::without({PS("agg")}), cint(3), PathRef::none()));
    // One array value is one candidate; an array property value gives its elements.
    auto& one = effects.entries["one"];
    one.values = {TraverserValue::array({cint(1), cint(2)})};
    EXPECT_FALSE(where(P::within({PS("one")}), cint(1), PathRef::none()));
    auto& prop = effects.entries["prop"];
    prop.kind_ = SideEffectView::Kind::PropertyValue;
    prop.property = ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)});
    EXPECT_TRUE(where(P::within({PS("prop")}), cint(1), PathRef::none()));
}

TEST_F(WhereTest, LiteralFallbackAndElements) {
    auto v1 = g.add_vertex("x", {"person"});
    // The vertex and the edge are both added under "x", so the checks on w below pass only if
    // membership tells the two element kinds apart.
    auto e1 = g.add_edge("x", "knows");
    // No label or side effect is called x here, so the operand falls back to the plain string,
    // which equals the vertex added under "x".
    EXPECT_TRUE(where(P::eq(PS("x")), TraverserValue::vertex(v1), PathRef::none()));
    EXPECT_TRUE(where(P::eq(PS("z")), TraverserValue::computed_string("z"), PathRef::none()));
    auto& ws = effects.entries["w"];
    ws.kind_ = SideEffectView::Kind::ValueList;
    ws.values = {TraverserValue::edge(e1)};
    EXPECT_FALSE(where(P::within({PS("w")}), TraverserValue::vertex(v1), PathRef::none()));
    EXPECT_TRUE(where(P::within({PS("w")}), TraverserValue::edge(e1), PathRef::none()));
    // Orderings against a labelled element are false; equality compares identity.
    PathRef p = push(PathRef::none(), TraverserValue::vertex(v1), labels({"a"}));
    EXPECT_FALSE(where(P::gt(PS("a")), TraverserValue::vertex(v1), p));
    EXPECT_TRUE(where(P::eq(PS("a")), TraverserValue::vertex(v1), p));
    EXPECT_FALSE(where(P::neq(PS("a")), TraverserValue::vertex(v1), p));
}

TEST_F(WhereTest, ByProjectionAndAbsence) {
    PathRef pa = push(PathRef::none(), person(30), labels({"a"}));
    // Step b holds an empty map and so has no age to project. Passing pb as the path also reaches
    // label a, through the parent link.
    PathRef pb = push(pa, TraverserValue::computed(ElementProperty::property_map(PropertyMap{})), labels({"b"}));
    KeyProjector by;
    by.keys = {"age"};
    // Both sides are projected through "age" before comparing: 31 > 30 holds and 29 > 30 does not.
    // An incoming value without an age gives nullopt, not false.
    EXPECT_EQ(where_by(P::gt(PS("a")), person(31), pb, by), true);
    EXPECT_EQ(where_by(P::gt(PS("a")), person(29), pb, by), false);
    EXPECT_EQ(where_by(P::gt(PS("a")), TraverserValue::computed(ElementProperty::property_map(PropertyMap{})), pb, by),
              std::nullopt);
    // The label b projects to nothing: the or is absent even though the right side would hold, and not keeps it absent.
    P either = P::or_(P::gt(PS("b")), P::lt(PI(100)));
    EXPECT_EQ(where_by(either, person(31), pb, by), std::nullopt);
    EXPECT_EQ(where_by(P::not_(P::gt(PS("b"))), person(31), pb, by), std::nullopt);
}

TEST_F(WhereTest, LabelOperandCountAndLabels) {
    P p = P::or_(P::and_(P::gt(PS("a")), P::lt(PI(3))), P::not_(P::eq(PS("b"))));
    // The tree has three comparisons, but only the two with string operands count as label
    // operands; lt(3) adds none. The names come back in left-to-right order, also from under and,
    // or and not.
    EXPECT_EQ(p.label_operand_count(), 2u);
    EXPECT_EQ(p.label_operands(), (std::vector<std::string>{"a", "b"}));
    // Strings inside within are not reported as labels, in line with within reading side effects.
    EXPECT_TRUE(P::within({PS("a")}).label_operands().empty());
    EXPECT_TRUE(P::eq(PI(3)).label_operands().empty());
}
