/*
 * Checks the binary operators that combine two property values. Each row is passed to apply_owned,
 * which takes both operands by move and returns either the combined value or an OperatorFailed
 * error. The success table compares rendered literals, which shows the kind of a number as well as
 * its amount: "3" is an integer and "3.0" a float. The failure table compares the kind of failure
 * and the operator name. The last test covers the texts used to describe operands and operators in
 * messages.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "value/literal/literal.hpp"
#include "value/operator/operator.hpp"
#include "value_test_values.hpp"

using marrowvine::error::OperatorFailure;
using marrowvine::error::ValueError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using marrowvine::value::Operator;
namespace op = marrowvine::value::operator_;

using value_test::F;
using value_test::I;
using value_test::S;
using value_test::lit;

namespace {
ElementProperty B(bool b) { return ElementProperty::boolean(b); }
ElementProperty N() { return ElementProperty::null(); }
ElementProperty L(std::vector<ElementProperty> v) { return ElementProperty::array(std::move(v)); }
// The ends of the int64 range, used to drive integer arithmetic into overflow.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
}  // namespace

TEST(Operators, Results) {
    struct Case { Operator o; ElementProperty l, r; std::string result; };
    // Null is not handled alike on both sides: null + 5 stays null, while 5 + null is 5. For max
    // and the boolean operators the other operand wins. Two integers divide toward zero, so -7 / 2
    // is -3. One float operand makes the division a float one, where a zero divisor gives inf or
    // NaN and no error.
    std::vector<Case> cases;
    cases.push_back({Operator::sum, N(), I(5), "()"});
    cases.push_back({Operator::sum, I(5), N(), "5"});
    cases.push_back({Operator::max, N(), I(5), "5"});
    cases.push_back({Operator::and_, N(), B(true), "true"});
    cases.push_back({Operator::and_, N(), N(), "()"});
    cases.push_back({Operator::or_, B(false), N(), "false"});
    cases.push_back({Operator::or_, B(false), B(true), "true"});
    cases.push_back({Operator::sum, I(2), I(2), "4"});
    cases.push_back({Operator::sum, I(1), F(2.5), "3.5"});
    cases.push_back({Operator::div, I(7), I(2), "3"});
    cases.push_back({Operator::div, I(-7), I(2), "-3"});
    cases.push_back({Operator::div, I(7), F(2.0), "3.5"});
    cases.push_back({Operator::div, F(1.0), I(0), "inf"});
    cases.push_back({Operator::div, F(0.0), I(0), "NaN"});
    cases.push_back({Operator::mult, F(-1.0), F(0.0), "0.0"});
    cases.push_back({Operator::minus, I(3), I(5), "-2"});
    // Mixed operands are compared as floats and the winner is returned as a float, so the integer
    // 3 comes back as 3.0.
    cases.push_back({Operator::max, I(3), F(2.5), "3.0"});
    cases.push_back({Operator::max, I(2), I(2), "2"});
    cases.push_back({Operator::max, F(std::nan("")), I(1), "NaN"});
    cases.push_back({Operator::min, B(true), B(false), "false"});
    cases.push_back({Operator::max, S("a"), S("b"), "\"b\""});
    cases.push_back({Operator::min, S("a"), S("b"), "\"a\""});
    cases.push_back({Operator::assign, I(1), S("x"), "\"x\""});
    cases.push_back({Operator::addAll, L({I(1)}), I(2), "[1, 2]"});
    cases.push_back({Operator::addAll, L({I(1)}), L({I(2), I(3)}), "[1, 2, 3]"});
    // For maps, a key on both sides takes the right value but keeps its place from the left; new
    // keys follow.
    cases.push_back({Operator::addAll, ElementProperty::property_map(PropertyMap{{"a", I(1)}, {"b", I(2)}}),
                     ElementProperty::property_map(PropertyMap{{"b", I(3)}, {"c", I(4)}}), "#{a: 1, b: 3, c: 4}"});
    cases.push_back({Operator::sumLong, I(1), I(2), "3"});
    for (auto& c : cases) {
        // Built before the call, because apply_owned is given the operands by move and they can't
        // be printed afterwards.
        std::string desc = std::string(op::display(c.o)) + " " + lit(c.l) + " " + lit(c.r);
        auto r = op::apply_owned(c.o, std::move(c.l), std::move(c.r));
        ASSERT_TRUE(r) << desc << ": " << r.error().message();
        EXPECT_EQ(lit(*r), c.result) << desc;
    }
    // In IEEE arithmetic -1.0 * 0.0 is -0.0; the operator has to return it as plain zero.
    auto z = op::apply_owned(Operator::mult, F(-1.0), F(0.0));
    EXPECT_FALSE(std::signbit(z->number().as_float()));
    auto three = op::apply_owned(Operator::max, I(3), F(2.5));
    EXPECT_TRUE(three->number().is_float());
}

TEST(Operators, Failures) {
    using OF = OperatorFailure;
    struct Case { Operator o; ElementProperty l, r; OF kind; };
    // MIN / -1 overflows because its quotient, 2^63, is one more than MAX. sumLong refuses the
    // float 2.0 even though it is a whole number. addAll accepts a list followed by a single
    // value, but not the reverse, and it does not append a map to a list.
    std::vector<Case> cases;
    cases.push_back({Operator::div, I(1), I(0), OF{OF::DivisionByZero{}}});
    cases.push_back({Operator::mult, I(MAX), I(2), OF{OF::Overflow{}}});
    cases.push_back({Operator::sum, I(MAX), I(1), OF{OF::Overflow{}}});
    cases.push_back({Operator::div, I(MIN), I(-1), OF{OF::Overflow{}}});
    cases.push_back({Operator::sumLong, I(MAX), I(1), OF{OF::Overflow{}}});
    cases.push_back({Operator::sumLong, I(1), F(2.0), OF{OF::IncompatibleOperands{"two int64 values"}}});
    cases.push_back({Operator::sum, S("a"), I(1), OF{OF::IncompatibleOperands{"number"}}});
    cases.push_back({Operator::max, S("a"), I(1), OF{OF::IncompatibleOperands{"two numbers or two values of one scalar kind"}}});
    cases.push_back({Operator::and_, I(1), B(true), OF{OF::IncompatibleOperands{"boolean"}}});
    cases.push_back({Operator::addAll, I(2), L({I(1)}), OF{OF::IncompatibleOperands{"two lists, two maps, or a list and a value"}}});
    cases.push_back({Operator::addAll, L({I(1)}), ElementProperty::property_map(PropertyMap{{"a", I(1)}}),
                     OF{OF::IncompatibleOperands{"two lists, two maps, or a list and a value"}}});
    for (auto& c : cases) {
        auto r = op::apply_owned(c.o, std::move(c.l), std::move(c.r));
        ASSERT_FALSE(r) << op::display(c.o);
        auto* f = r.error().as<ValueError::OperatorFailed>();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind, c.kind) << op::display(c.o);
        EXPECT_EQ(f->operator_, op::display(c.o));
    }
    // The error keeps a text of each operand with its type, so the message can still show values
    // that were moved into the call.
    auto r = op::apply_owned(Operator::div, I(5), I(0));
    auto* f = r.error().as<ValueError::OperatorFailed>();
    EXPECT_EQ(f->left, "5 (int64)");
    EXPECT_EQ(f->right, "0 (int64)");
}

TEST(Operators, DescribeAndTokens) {
    std::string sixty(60, 'x');
    // The rendered literal is cut to 48 characters, counting the opening quote: 1 + 47. The
    // ellipsis then stands where the rest and the closing quote would be.
    EXPECT_EQ(op::describe(S(sixty)), "\"" + std::string(47, 'x') + "\u2026 (string)");
    EXPECT_EQ(op::describe(L({I(1)})), "[1] (list)");
    EXPECT_EQ(op::describe(F(1.5)), "1.5 (float64)");
    EXPECT_EQ(op::token_literal(Operator::sumLong), "Operator.sumLong");
    // The trailing underscore, needed because "or" is a C++ keyword, does not appear in the
    // displayed name.
    EXPECT_EQ(op::display(Operator::or_), "or");
}
