// math(): binding of the variables, the walk along access paths, the number
// conversion and every error the step raises, on a small graph.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "traversal/graph_run.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/traverser_context.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"
#include "value/value_map.hpp"

namespace {

namespace mv = marrowvine;
using MathStep = mv::traversal::step_math::StepMath;
using mv::error::MathErrorKind;
using mv::traversal::By;
using mv::traversal::Traverser;
using mv::traversal::TraverserContext;
using mv::value::ElementProperty;
using mv::value::PathRef;
using mv::value::SackRef;
using mv::value::TraverserValue;

ElementProperty mt_int(std::int64_t v) { return ElementProperty::integer(v); }

// Members are constructed in declaration order, so g must stay above run and run above ctx: each
// is built from the one before it. googletest makes a new fixture for each test, so side effects
// and paths put into ctx do not leak into the next one.
class MathStepTest : public ::testing::Test {
 protected:
    mv::graph::TraversalGraph g;
    mv::traversal::TraversalGraphRun run{g};
    TraverserContext ctx{run};
    mv::graph::VertexHandle ann, bob, gone;

    void SetUp() override {
        // ann holds one value of each kind that the access-path rows need: string, integer, null,
        // list and boolean. The order of the entries matters, because the message for an unknown
        // key lists the available keys as "name, age, nick, scores, ok".
        ann = *g.add_vertex("1", {"person"},
                            mv::value::PropertyMap{{"name", ElementProperty::string("ann")},
                                                   {"age", mt_int(30)},
                                                   {"nick", ElementProperty::null()},
                                                   {"scores", ElementProperty::array({mt_int(1), mt_int(2), mt_int(3)})},
                                                   {"ok", ElementProperty::boolean(true)}});
        bob = *g.add_vertex("2", {"person"}, mv::value::PropertyMap{{"age", mt_int(20)}});
        // The handle is kept after the vertex is dropped, so that tests can hand the step a
        // property reference whose vertex no longer exists.
        gone = *g.add_vertex("3", {"person"}, mv::value::PropertyMap{{"age", mt_int(1)}});
        EXPECT_TRUE(g.drop_vertex(gone).has_value());
    }

    // The modulators are pushed in the order given, and that order decides which variable takes
    // which by().
    static MathStep step(std::string text, std::vector<By> bys = {}) {
        MathStep s(std::move(text));
        for (auto& by : bys) s.push_modulator_by(std::move(by), "by");
        return s;
    }
    // Bulk is 1 and there is no sack, so a test that cares about either builds its Traverser by
    // hand.
    Traverser at(TraverserValue v, PathRef path = PathRef::none()) { return Traverser(std::move(v), path, 1, SackRef::none()); }
    // The number as text, "dropped", or the error's message.
    std::string outcome(const MathStep& s, Traverser t) {
        auto r = s.process_filter(ctx, std::move(t));
        if (!r) return r.error()->message();
        if (!*r) return "dropped";
        const auto& n = (*r)->value.as<mv::value::tv::Computed>()->value.number();
        // Every number that passes through here must be a float, even a whole one such as 2, so
        // each test that calls outcome also checks the result type.
        EXPECT_FALSE(n.is_int());
        return fmt_number(n.as_float());
    }
    // std::to_string writes six decimals, and the loop strips trailing zeros up to and including
    // the point: 42.0 goes from "42.000000" to "42", and 2.5 becomes "2.5". Once the point is gone
    // the loop stops, so 40 keeps its own zero. A negative zero would come out as "-0".
    static std::string fmt_number(double d) {
        std::string s = std::to_string(d);
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
            const bool dot = s.back() == '.';
            s.pop_back();
            if (dot) break;
        }
        return s;
    }
    // Returns a reference into last_error, so it holds only until the next call, which replaces
    // that error. Read every field of one result before asking for another.
    const mv::error::traverser::MathExpression& math_error(const MathStep& s, Traverser t) {
        auto r = s.process_filter(ctx, std::move(t));
        last_error = r ? nullptr : std::move(r.error());
        // If the step succeeds or fails with another kind of error, the test is marked as failed
        // and this empty object is returned, so the caller can still read fields without touching
        // a null pointer.
        static const mv::error::traverser::MathExpression none{};
        if (!last_error || !last_error->as<mv::traversal::TraverserError::MathExpression>()) {
            ADD_FAILURE() << "no math error: " << (last_error ? last_error->message() : "none");
            return none;
        }
        return *last_error->as<mv::traversal::TraverserError::MathExpression>();
    }
    // A path of positions, root first, each with its labels.
    PathRef path_of(std::vector<std::pair<TraverserValue, std::vector<std::string>>> nodes) {
        // Each push links a new position to the one before it and returns its reference, so the
        // result names the last position and the earlier ones are reached by walking back. With no
        // nodes the result is PathRef::none().
        PathRef at = PathRef::none();
        for (auto& [v, labels] : nodes) {
            // A position without labels keeps the default-constructed list instead of getting an
            // allocated empty one.
            mv::value::SharedLabels list;
            if (!labels.empty()) {
                std::vector<mv::value::SmallString> ls;
                for (auto& l : labels) ls.emplace_back(l);
                list = std::make_shared<const std::vector<mv::value::SmallString>>(std::move(ls));
            }
            at = *ctx.paths.push(at, std::move(v), list);
        }
        return at;
    }
    TraverserValue num(std::int64_t v) { return TraverserValue::computed(mt_int(v)); }
    TraverserValue vertex(mv::graph::VertexHandle h) { return TraverserValue::vertex(h); }
    // Owns the error that the reference returned by math_error points into.
    mv::traversal::BoxedError last_error;
};

TEST_F(MathStepTest, ComputesAFloatAndKeepsTheTraverser) {
    const MathStep twice = step("_ * 2");
    // This context has no path 4 or sack 6. The expression uses neither, so the step only has to
    // carry the two references along.
    auto r = twice.process(ctx, Traverser(num(21), PathRef{4}, 5, SackRef{6}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->as<mv::value::tv::Computed>()->value.number().as_float(), 42.0);
    // process hands back the bare value, while process_filter returns the whole traverser; only
    // the second can show that bulk, path and sack survive the change of value.
    auto kept = twice.process_filter(ctx, Traverser(num(21), PathRef{4}, 5, SackRef{6}));
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->bulk, 5u);
    EXPECT_EQ((*kept)->path, PathRef{4});
    EXPECT_EQ((*kept)->sack, SackRef{6});
    // Without a by() there is nothing that could come up empty, so the step promises never to drop
    // a traverser.
    EXPECT_FALSE(twice.may_filter());
    EXPECT_EQ(twice.path_requirement().display(), "none");

    // An integer is read as the nearest float: 2^53 + 1 becomes 2^53.
    EXPECT_EQ(outcome(step("_ - 9007199254740992"), at(num(9007199254740993))), "0");

    // A zero result is +0.0.
    auto zero = step("_ * -1").process(ctx, at(TraverserValue::computed(ElementProperty::floating(0.0))));
    ASSERT_TRUE(zero.has_value());
    // In floating point 0.0 * -1 is -0.0, which compares equal to 0.0. Only the sign bit shows
    // that the step has normalised it.
    EXPECT_FALSE(std::signbit(zero->as<mv::value::tv::Computed>()->value.number().as_float()));
}

TEST_F(MathStepTest, VariablesBindFromMapKeysSideEffectsAndLabels) {
    // Names are looked up in three map shapes in turn: a stream map keyed by traverser values, a
    // record, and a property map.
    mv::value::StreamMap m;
    m.insert(TraverserValue::computed_string("a"), num(6));
    m.insert(TraverserValue::computed_string("b"), num(3));
    EXPECT_EQ(outcome(step("a / b"), at(TraverserValue::object(std::move(m)))), "2");
    auto keys = std::make_shared<const std::vector<mv::value::SmallString>>(
        std::vector<mv::value::SmallString>{mv::value::SmallString("a"), mv::value::SmallString("b")});
    // A record keeps its keys in a shared list and its values by position, so a is 10 and b is 4,
    // and the result is 6.
    EXPECT_EQ(outcome(step("a - b"), at(TraverserValue::record(keys, {num(10), num(4)}))), "6");
    EXPECT_EQ(outcome(step("a + 1"), at(TraverserValue::computed(ElementProperty::property_map(
                                         mv::value::PropertyMap{{"a", mt_int(1)}})))),
              "2");

    // A key the map lacks falls through to side effects, then to step labels.
    ctx.side_effects.emplace("b", mv::traversal::SideEffectValue(mv::traversal::SideEffectValue::SingleValue{num(5)}));
    // The label c occurs twice, at 7 and at 8, and the last position has no label. Walking back
    // from the end meets 8 first, so b + c is 5 + 8 = 13, where the older c would give 12.
    const PathRef p = path_of({{num(7), {"c"}}, {num(8), {"c"}}, {num(9), {}}});
    EXPECT_EQ(outcome(step("b + c"), at(num(0), p)), "13");  // the most recent c

    // A vertex is not looked into for names.
    EXPECT_EQ(outcome(step("age"), at(vertex(ann))),
              "math(\"age\") failed at column 1: variable 'age' is not '_', a key of the current map, a side effect or a "
              "step label");

    // The requirement is asked for without a traverser, so it cannot know whether a map or a side
    // effect will supply a name. It lists every variable once, a only a single time here, and
    // leaves out _.
    EXPECT_EQ(step("a + b - _ + a").path_requirement().display(), "labels(a,b)");
}

TEST_F(MathStepTest, ByModulatorsApplyRoundRobin) {
    const PathRef p = path_of({{vertex(ann), {"a"}}, {vertex(bob), {"b"}}});
    // A single by() serves both variables: 30 - 20 = 10.
    EXPECT_EQ(outcome(step("a - b", {By(By::Property{"age"})}), at(num(0), p)), "10");
    // Three by() for two variables: the third is never used.
    EXPECT_EQ(outcome(step("a - b", {By(By::Property{"age"}), By(By::Identity{}), By(By::Property{"x"})}),
                      at(num(0), p)),
              "math(\"a - b\") failed at column 5: the variable b for math() must resolve to a number, but it is a vertex");
    // a and c take the first, b the second.
    const PathRef q = path_of({{vertex(ann), {"a"}}, {vertex(bob), {"b"}}, {vertex(bob), {"c"}}});
    // With two modulators the third variable wraps around to the first. b takes T.id, and an id is
    // a string, so the error names b at column 5.
    EXPECT_EQ(outcome(step("a + b + c", {By(By::Property{"age"}), By(By::Id{})}), at(num(0), q)),
              "math(\"a + b + c\") failed at column 5: the variable b for math() must resolve to a number, but it is a string");
    // A by() that finds no value drops the traverser.
    const MathStep by_name = step("_ + 1", {By(By::Property{"missing"})});
    // A property lookup in a by() may find nothing, so the same step kind that could not filter
    // before now has to report that it can.
    EXPECT_TRUE(by_name.may_filter());
    EXPECT_EQ(outcome(by_name, at(vertex(ann))), "dropped");
    // process returns exactly one value and has no way to say "dropped", so the case in which
    // process_filter returns an empty optional becomes an error here.
    EXPECT_EQ(by_name.process(ctx, at(vertex(ann))).error()->message(),
              "Query execution error: math() dropped a traverser without a by() modulator");
    EXPECT_EQ(outcome(step("_ + 1", {By(By::Property{"age"})}), at(vertex(ann))), "31");
}

TEST_F(MathStepTest, ConstantsAndUnknownNames) {
    // The terms cancel, so the expected text does not depend on the digits of either constant.
    EXPECT_EQ(outcome(step("pi * 0 + e - e"), at(num(0))), "0");
    // A bound name wins over the constant, and the constant takes no by().
    mv::value::StreamMap m;
    m.insert(TraverserValue::computed_string("pi"), num(3));
    // The constant would print as 3.141593, so a plain 3 can only come from the map.
    EXPECT_EQ(outcome(step("pi"), at(TraverserValue::object(std::move(m)))), "3");
    // The modulator would look for a property x on whatever it is given. The result is still 3, so
    // the constant never went through it.
    EXPECT_EQ(outcome(step("floor(pi)", {By(By::Property{"x"})}), at(num(0))), "3");
    // Every name is bound before any arithmetic; the column counts characters, not bytes.
    const auto& e = math_error(step("_[\"é\"] + xy + xy"), at(num(0)));
    EXPECT_EQ(e.column, 10u);
    EXPECT_EQ(e.width, 2u);
    EXPECT_EQ(e.kind, MathErrorKind(MathErrorKind::UnknownVariable{"xy"}));
}

TEST_F(MathStepTest, AccessPathsAndTheirErrors) {
    struct Row {
        std::string expr;
        TraverserValue in;
        std::string result;
    };
    const std::string prefix = "the variable ";
    auto vmap = mv::value::ValueMap();
    // The only key is the integer 1. A missing key in such a map gives a shorter message than a
    // vertex does, without a list of available keys.
    vmap.insert(mt_int(1), mt_int(2));
    // Two failures are kept apart. A path that cannot be followed "leads to no value"; a path that
    // arrives at something other than a number, null included, "must resolve to a number". A
    // reference to a property that does not exist shows both: a bare _ reads it as null, while _.a
    // cannot go on from it. The column is where the path starts, not the segment that failed.
    const std::vector<Row> rows = {
        {"_.age * 2", vertex(ann), "60"},
        {"_.scores[-1]", vertex(ann), "3"},
        {"_.scores[5]", vertex(ann),
         "math(\"_.scores[5]\") failed at column 1: _.scores[5] leads to no value: index 5 is out of range for a list of 3 "
         "elements"},
        {"_.name[0]", vertex(ann),
         "math(\"_.name[0]\") failed at column 1: _.name[0] leads to no value: a string has no index 0"},
        {"_.height", vertex(ann),
         "math(\"_.height\") failed at column 1: _.height leads to no value: no key 'height'; the available keys are: "
         "name, age, nick, scores, ok"},
        {"_.x", TraverserValue::computed(ElementProperty::value_map(vmap)),
         "math(\"_.x\") failed at column 1: _.x leads to no value: a map has no key 'x'"},
        {"_.name", vertex(ann),
         "math(\"_.name\") failed at column 1: the variable _.name for math() must resolve to a number, but it is a string"},
        {"_.ok", vertex(ann),
         "math(\"_.ok\") failed at column 1: the variable _.ok for math() must resolve to a number, but it is a boolean"},
        {"_", vertex(ann), "math(\"_\") failed at column 1: the variable _ for math() must resolve to a number, but it is a vertex"},
        {"_.nick", vertex(ann),
         "math(\"_.nick\") failed at column 1: the variable _.nick for math() must resolve to a number, but it is null"},
        // An id() reference is looked up as a stored property named "id".
        {"_", TraverserValue::vertex_property(mv::value::SmallString("id"), ann, true),
         "math(\"_\") failed at column 1: the variable _ for math() must resolve to a number, but it is null"},
        {"_", TraverserValue::vertex_property(mv::value::SmallString("age"), gone, true),
         "math(\"_\") failed at column 1: the variable _ for math() must resolve to a number, but it is null"},
        {"_.a", TraverserValue::vertex_property(mv::value::SmallString("age"), gone, true),
         "math(\"_.a\") failed at column 1: _.a leads to no value: the property it reads does not exist"},
        {"_[\"a.b\"]", vertex(ann),
         "math(\"_[\\\"a.b\\\"]\") failed at column 1: _[\"a.b\"] leads to no value: no key 'a.b'; the available keys are: name, "
         "age, nick, scores, ok"},
        {"_ + _.x", num(1), "math(\"_ + _.x\") failed at column 5: _.x leads to no value: a number has no key 'x'"},
    };
    for (const auto& row : rows) {
        // Adds the expression to any failure below, since the assertion line is the same for all
        // rows.
        SCOPED_TRACE(row.expr);
        EXPECT_EQ(outcome(step(row.expr), at(row.in)), row.result);
    }
    // The first operand reads 30 without trouble, so the error has to point at the second path,
    // which starts at character 9, and cover its full width of 11.
    const auto& bad = math_error(step("_.age + _.scores[9]"), at(vertex(ann)));
    EXPECT_EQ(bad.column, 9u);
    EXPECT_EQ(bad.width, std::string("_.scores[9]").size());
    EXPECT_EQ(bad.kind, MathErrorKind(MathErrorKind::BadPath{"_.scores[9]"}));
    // This call replaces last_error, so bad must not be read after it.
    const auto& nan = math_error(step("_.name"), at(vertex(ann)));
    EXPECT_EQ(nan.kind, MathErrorKind(MathErrorKind::NotANumber{"_.name", "string"}));
}

TEST_F(MathStepTest, PathsRenderKeysThatAreNoIdentifiersQuoted) {
    using mv::traversal::step_math::render_path;
    using Seg = mv::value::math_expr::PathSeg;
    // Covers each way a segment is written: a dotted identifier, a bracketed index, a key with a
    // space, a key whose quote and backslash need escaping, and the empty key, which is no
    // identifier and so is quoted too.
    const std::vector<Seg> segs = {Seg::make_key("b"), Seg::make_index(-1), Seg::make_key("x y"), Seg::make_key("q\"\\"),
                                   Seg::make_key("")};
    // The last argument is how many segments to show. 0 leaves the bare name, 2 stops after the
    // index, and 9 is more than the five there are and shows them all.
    EXPECT_EQ(render_path("a", segs, 0), "a");
    EXPECT_EQ(render_path("a", segs, 2), "a.b[-1]");
    EXPECT_EQ(render_path("a", segs, 9), "a.b[-1][\"x y\"][\"q\\\"\\\\\"][\"\"]");
    using mv::traversal::step_math::list_index;
    // A negative index counts from the end: -1 + 3 = 2. The valid range for three elements is
    // therefore -3 to 2, which makes 3 and -4 the nearest misses, and an empty list has no valid
    // index at all.
    EXPECT_EQ(list_index(-1, 3), std::optional<std::size_t>(2));
    EXPECT_EQ(list_index(3, 3), std::nullopt);
    EXPECT_EQ(list_index(-4, 3), std::nullopt);
    EXPECT_EQ(list_index(0, 0), std::nullopt);
}

TEST_F(MathStepTest, EvaluationAndParseFailures) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"1 / (_ - 1)", "math(\"1 / (_ - 1)\") failed at column 3: Division by zero!"},
        {"_ % 0", "math(\"_ % 0\") failed at column 3: Division by zero!"},
    };
    // The input is 1, so _ - 1 is 0 in the first row. The error is placed at the operator that
    // divides, column 3 in both rows, not at the operand that turned out to be zero.
    for (const auto& [expr, message] : rows) EXPECT_EQ(outcome(step(expr), at(num(1))), message);
    const auto& div = math_error(step("1 / (_ - 1)"), at(num(1)));
    EXPECT_EQ(div.kind, MathErrorKind(MathErrorKind::DivisionByZero{}));

    // Building the step never fails. The bad function name is kept as an error that plan_check
    // returns without needing a traverser.
    const MathStep unknown = step("1 + nope(2)");
    auto check = unknown.plan_check();
    // A value here means that there is an error; a step that is fine returns an empty optional.
    // check has to outlive e, which points into it.
    ASSERT_TRUE(check.has_value());
    const auto* e = (*check)->as<mv::traversal::TraverserError::MathExpression>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, MathErrorKind(MathErrorKind::UnknownFunction{"nope"}));
    EXPECT_EQ(e->width, 4u);
    EXPECT_EQ(e->column, 5u);
    // The same error at every traverser.
    EXPECT_EQ(outcome(unknown, at(num(1))), (*check)->message());

    const MathStep empty = step("");
    ASSERT_TRUE(empty.plan_check().has_value());
    EXPECT_EQ((*empty.plan_check())->as<mv::traversal::TraverserError::MathExpression>()->kind,
              MathErrorKind(MathErrorKind::Syntax{}));
    // Text that does not parse has no variables to ask for, so the requirement is empty and asking
    // for it does not fail.
    EXPECT_EQ(empty.path_requirement().display(), "none");
    EXPECT_FALSE(step("_ + 1").plan_check().has_value());
}

TEST_F(MathStepTest, RefusedByModulatorsComeFirst) {
    // Two things are wrong at once: the text is incomplete and the second by() is an order. The
    // refusal of the modulator is the error reported, and modulators are numbered from 1.
    const MathStep refused = step("a +", {By(By::Id{}), By(By::OrderBy{mv::traversal::Order::Desc})});
    EXPECT_EQ(outcome(refused, at(num(1))),
              "`math()` cannot use its by() #2: an order or Count is not a projection; this step applies each by() to "
              "a value");
    EXPECT_EQ(outcome(step("_", {By(By::ColumnBy{mv::value::Column::values})}), at(num(1))),
              "`math()` cannot use its by() #1: a Column (keys/values) is a sort key only order() takes");
    EXPECT_EQ(outcome(step("_", {By(By::Id{}), By(By::VertexLabels{{"x"}})}), at(num(1))),
              "`math()` cannot use its by() #2: a vertex-label list is not a projection this step can use");
    // The display text is available even for a step that can only fail, so a plan can still be
    // printed.
    EXPECT_EQ(refused.text(), "math(\"a +\").by(T.id).by(Order.desc)");
    auto copy = refused.clone_box();
    EXPECT_EQ(copy->text(), refused.text());
}

TEST_F(MathStepTest, ByTraversalsAreChildren) {
    mv::traversal::AnonymousTraversal child;
    MathStep s = step("_", {By(By::Property{"age"}), By(By::Traversal{child})});
    // Only a by() that holds a traversal counts as a child; the property modulator next to it does
    // not. An empty child prints as __.identity().
    EXPECT_EQ(s.child_traversals_mut().size(), 1u);
    EXPECT_EQ(s.text(), "math(\"_\").by(\"age\").by(__.identity())");
    EXPECT_TRUE(step("_").child_traversals_mut().empty());
}

TEST_F(MathStepTest, DeepProgramsUseAHeapStack) {
    std::string expr = "_";
    // The nesting is on the right, so in a stack evaluation the left 1 of each level waits for
    // everything inside the parentheses: 40 waiting values plus the innermost one. The result is
    // 40 + 2 = 42.
    for (int i = 0; i < 40; ++i) expr = "(1 + " + expr + ")";
    // The same depth with literals only, so the sum is 40 + 1 = 41 whatever the input is.
    std::string deep = "1";
    for (int i = 0; i < 40; ++i) deep = "1 + (" + deep + ")";
    EXPECT_EQ(outcome(step(deep), at(num(0))), "41");
    EXPECT_EQ(outcome(step(expr), at(num(2))), "42");
}

}  // namespace
