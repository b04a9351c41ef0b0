/*
 * Checks the math expression language end to end: parsing text into a MathExpr, running it on a
 * caller-supplied stack, and reporting errors. The eval tests go through value_of, which parses
 * and then calls eval, where a resolver supplies each variable from a small table or from the
 * constant it carries. The parse tests look at the recorded variables and access paths, and at the
 * kind, column and wording of each refusal. The last tests compare the function registry with the
 * vocabulary shared with error help. Parse errors give a column counted from 1, while run failures
 * give an offset counted from 0.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/math_functions.hpp"
#include "value/math_expr/math_expr.hpp"
#include "value/math_expr/math_vocabulary.hpp"

namespace mx = marrowvine::value::math_expr;
using Kind = mx::MathParseErrorKind::Kind;

namespace {

// Error type for a name the resolver can't supply. It is empty because run hands the resolver's
// own error back to the caller, whatever its type.
struct NoVar {};

// Evaluates a constant expression (variables resolve from a small table).
std::expected<double, mx::MathRunError<NoVar>> eval(const mx::MathExpr& e,
                                                    std::vector<std::pair<std::string, double>> vars = {}) {
    // The caller owns the evaluation stack, and max_depth() says how many slots the expression
    // needs. At least one slot is kept, so the span is not empty.
    std::vector<double> stack(std::max<std::size_t>(e.max_depth(), 1));
    return e.run(std::span<double>(stack), [&](const mx::VarRef& ref) -> std::expected<double, NoVar> {
        // A variable refers to its name by slot, and repeated uses of one name share that slot.
        const std::string& name = e.names()[ref.slot];
        for (auto& [n, v] : vars)
            if (n == name) return v;
        // Tried after the table, so a caller's own "pi" takes precedence over the built-in value.
        // Swapping the two steps would break the last check in SpecialValues.
        if (ref.constant) return *ref.constant;
        return std::unexpected(NoVar{});
    });
}

// Parses and evaluates in one step. Either failure is recorded here and yields NaN, which compares
// unequal to any expected number. Checks that expect NaN would accept that value, so for them the
// failures recorded here are what exposes the problem.
double value_of(std::string_view text, std::vector<std::pair<std::string, double>> vars = {}) {
    auto e = mx::MathExpr::parse(text);
    EXPECT_TRUE(e.has_value()) << text << ": " << (e ? "" : e.error().kind.to_string());
    if (!e) return std::nan("");
    auto v = eval(*e, std::move(vars));
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : std::nan("");
}

}  // namespace

TEST(MathExprEval, PrecedenceAndAssociativity) {
    struct Case { const char* text; double expected; };
    // Powers group from the right, so 2^3^2 is 2^9 = 512, and bind tighter than a leading minus,
    // so -2^2 is -4. The remainder takes the sign of the dividend. A function without parentheses
    // takes the whole sum that follows: "2 * sqrt 4 + 5" is 2 * sqrt(9) = 6. Square and curly
    // brackets group just like round ones.
    const Case cases[] = {
        {"1 + 2 * 3", 7}, {"(1 + 2) * 3", 9}, {"[1+2]*{3}", 9}, {"2^3^2", 512}, {"-2^2", -4},
        {"-2*3", -6}, {"2^-1", 0.5}, {"2 - -3", 5}, {"10 - 4 - 3", 3}, {"12 / 3 / 2", 2},
        {"7 % -3", 1}, {"-7 % 3", -1}, {"sin 0 + 1", std::sin(1.0)}, {"2 * sqrt 4 + 5", 6},
        {"pow(2, 10)", 1024}, {".5", 0.5}, {"5.", 5}, {"1E-3", 0.001}, {"log2(8)", 3},
        {"log2(3)", 1.5849625007211563}, {"\u03c6", 1.61803398874}, {"\u03c0", 3.141592653589793},
        {"signum(-5)", -1}, {"signum(-0)", 0}, {"abs(-0)", 0}, {"cbrt(-8)", -2}, {"2 ^ 0", 1},
        {"+3", 3}, {"sin[0]", 0}, {"cos{0}", 1},
    };
    // This comparison treats 0.0 and -0.0 as equal, so the sign of zero is tested separately in
    // SpecialValues.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;
    // A literal too large for a double becomes infinity instead of a parse error.
    EXPECT_TRUE(std::isinf(value_of("1e400")));
}

TEST(MathExprEval, SpecialValues) {
    double nan = std::nan("");
    // An exponent of zero gives 1 even when the base is NaN.
    EXPECT_EQ(value_of("pow(x, 0)", {{"x", nan}}), 1.0);
    // Here the language departs from C's pow, which returns 1 for a base of 1 with any exponent
    // and for -1 with an infinite one. These cases must give NaN, so a plain call to std::pow
    // would not pass.
    EXPECT_TRUE(std::isnan(value_of("1 ^ y", {{"y", nan}})));
    double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(value_of("(-1) ^ y", {{"y", inf}})));
    EXPECT_TRUE(std::isnan(value_of("1 ^ y", {{"y", -inf}})));
    // 1/3 is an ordinary double, so this is a negative base with a fractional exponent and has no
    // real result. cbrt(-8) does give -2.
    EXPECT_TRUE(std::isnan(value_of("(-8) ^ (1/3)")));
    EXPECT_TRUE(std::isnan(value_of("signum(x)", {{"x", nan}})) == false);
    EXPECT_TRUE(std::isnan(value_of("1 / x", {{"x", nan}})));
    // Negation has to flip the sign bit. Computing 0 - x would give +0.0 for x = 0.0 and fail
    // here.
    double neg_zero = value_of("-x", {{"x", 0.0}});
    EXPECT_TRUE(std::signbit(neg_zero));
    EXPECT_FALSE(std::signbit(value_of("abs(-0)")));
    EXPECT_TRUE(std::isnan(value_of("sqrt(-1)")));
    EXPECT_TRUE(std::isinf(value_of("log(0)")));
    // The double nearest to pi is not exactly pi, so its tangent is tiny but not zero and the
    // cotangent stays finite. cot(0) is an error instead.
    EXPECT_TRUE(std::isfinite(value_of("cot(pi)")));
    EXPECT_DOUBLE_EQ(value_of("e"), 2.718281828459045);
    EXPECT_DOUBLE_EQ(value_of("pi", {{"pi", 3.0}}), 3.0);  // a binding wins over the fallback
}

TEST(MathExprEval, Failures) {
    struct Case { const char* text; mx::MathEvalErrorKind kind; std::size_t offset; };
    // The offset points at the operator or function that failed: in "1 + cot(0)" that is the c at
    // 4. A zero divisor is an error for floats too, whatever the dividend: 0 / 0 and NaN / -0 do
    // not become NaN.
    const Case cases[] = {
        {"5 % 0", mx::MathEvalErrorKind::DivisionByZero, 2},
        {"5 / 0", mx::MathEvalErrorKind::DivisionByZero, 2},
        {"0 / 0", mx::MathEvalErrorKind::DivisionByZero, 2},
        {"1 + cot(0)", mx::MathEvalErrorKind::CotangentOfZero, 4},
        {"x / -0", mx::MathEvalErrorKind::DivisionByZero, 2},
    };
    for (const auto& c : cases) {
        auto e = mx::MathExpr::parse(c.text);
        ASSERT_TRUE(e) << c.text;
        // The binding matters to the last row alone, where x is the NaN dividend.
        auto v = eval(*e, {{"x", std::nan("")}});
        ASSERT_FALSE(v) << c.text;
        // The error is a variant: either an evaluation failure, as here, or the error returned by
        // the resolver.
        auto* f = std::get_if<mx::MathEvalFailure>(&v.error());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind, c.kind) << c.text;
        EXPECT_EQ(f->offset, c.offset) << c.text;
    }
    EXPECT_EQ(mx::registry::to_string(mx::MathEvalErrorKind::CotangentOfZero), "Division by zero in cotangent!");
}

TEST(MathExprEval, ShortStackIsMalformedNotOverflow) {
    auto e = mx::MathExpr::parse("1 + (2 + (3 + 4))");
    ASSERT_TRUE(e);
    // The right-nested brackets postpone the additions until 1, 2, 3 and 4 are all on the stack,
    // hence four slots.
    EXPECT_EQ(e->max_depth(), 4u);
    // Two slots are too few. run must notice this and return MalformedProgram at offset 0 instead
    // of writing past the end of the span.
    std::vector<double> stack(2);
    auto v = e->run(std::span<double>(stack), [](const mx::VarRef&) -> std::expected<double, NoVar> { return 0.0; });
    ASSERT_FALSE(v);
    auto* f = std::get_if<mx::MathEvalFailure>(&v.error());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, mx::MathEvalErrorKind::MalformedProgram);
    EXPECT_EQ(f->offset, 0u);
}

TEST(MathExprEval, ResolverFailurePassesThrough) {
    auto e = mx::MathExpr::parse("a + b");
    ASSERT_TRUE(e);
    int calls = 0;
    std::vector<double> stack(4);
    auto v = e->run(std::span<double>(stack), [&](const mx::VarRef&) -> std::expected<double, int> {
        ++calls;
        return std::unexpected(42);
    });
    ASSERT_FALSE(v);
    // The second alternative of the variant holds the resolver's error, unchanged. It is picked by
    // index, so the order of the alternatives matters here.
    EXPECT_EQ(std::get<1>(v.error()), 42);
    // Evaluation stops at the first variable that can't be resolved, so b is not asked for.
    EXPECT_EQ(calls, 1);
}

TEST(MathExprParse, VariablesAndPaths) {
    // Five uses of three names. vars() lists each use in the order it appears, with its own path
    // and offset, while names() holds each name once, in order of first use. So x, the fourth use,
    // has slot 2, and the last use of a shares slot 0 with the first.
    auto e = mx::MathExpr::parse("a.b[-1][\"k\"] + a + _ * x[0] + a['it\\'s']");
    ASSERT_TRUE(e) << e.error().kind.to_string();
    ASSERT_EQ(e->names(), (std::vector<std::string>{"a", "_", "x"}));
    ASSERT_EQ(e->vars().size(), 5u);
    const auto& v0 = e->vars()[0];
    ASSERT_EQ(v0.path.size(), 3u);
    EXPECT_EQ(v0.path[0], mx::PathSeg::make_key("b"));
    EXPECT_EQ(v0.path[1], mx::PathSeg::make_index(-1));
    EXPECT_EQ(v0.path[2], mx::PathSeg::make_key("k"));
    EXPECT_EQ(v0.offset, 0u);
    EXPECT_EQ(e->vars()[1].slot, 0u);
    EXPECT_TRUE(e->vars()[1].path.empty());
    EXPECT_EQ(e->vars()[3].slot, 2u);
    EXPECT_EQ(e->vars()[4].path[0], mx::PathSeg::make_key("it's"));
    // Constants parse as variables that carry a value, not as numbers. This is what lets the
    // resolver override them.
    auto pi = mx::MathExpr::parse("pi + e");
    ASSERT_TRUE(pi);
    EXPECT_TRUE(pi->vars()[0].constant.has_value());
    EXPECT_TRUE(pi->vars()[1].constant.has_value());
    // An empty quoted key is a valid path step, and a trailing space after the path does no harm.
    EXPECT_EQ(mx::MathExpr::parse("a[''] ")->vars()[0].path[0], mx::PathSeg::make_key(""));
}

TEST(MathExprParse, Errors) {
    struct Case { std::string text; Kind kind; std::size_t column; std::string message; };
    // Written out by hand because the unknown-function message lists all names. A function added
    // to the registry has to be added here in the same place.
    std::string all_functions =
        "abs, acos, asin, atan, cbrt, ceil, cos, cosh, cot, exp, expm1, floor, log, log10, log1p, log2, pow, "
        "signum, sin, sinh, sqrt, tan, tanh";
    // Columns count characters, not bytes: after the two-byte pi sign and a space, x is in column
    // 3. An unexpected end is reported one past the last character. Errors in the number or kind
    // of arguments mostly point at the function name, but a signed argument points at its sign.
    // "2e" reads as the number 2 followed by the name e, while "1e+" is a broken number. Nine
    // arguments hit the general limit of 8 before the arity of sin is considered.
    const Case cases[] = {
        {"", Kind::Empty, 1, "the expression is empty"},
        {" \t\u3000", Kind::Empty, 1, "the expression is empty"},
        {"1 +", Kind::Unexpected, 4, "unexpected end of expression; expected a number, a variable, a function or '('"},
        {"2 x", Kind::MissingOperator, 3,
         "missing operator before name 'x'; implicit multiplication is not supported, write '*' explicitly"},
        {"(1, 2)", Kind::Unexpected, 3, "unexpected ','; expected an operator or a closing bracket"},
        {"pow 2", Kind::NeedsParentheses, 1, "function 'pow' takes 2 arguments and needs parentheses: pow(a, b)"},
        {"sin(1, 2)", Kind::WrongArity, 1, "function 'sin' takes 1 argument, got 2"},
        {"sin()", Kind::WrongArity, 1, "function 'sin' takes 1 argument, got 0"},
        {"pow(1,2,3)", Kind::WrongArity, 1, "function 'pow' takes 2 arguments, got 3"},
        {"sin(1,2,3,4,5,6,7,8,9)", Kind::TooManyArguments, 1, "too many function arguments (at most 8)"},
        {"sin -x", Kind::SignedArgument, 5, "'sin' without parentheses cannot take a signed argument; write sin(-...)"},
        {"x(1)", Kind::UnknownFunction, 1, "unknown function 'x'; available functions: " + all_functions},
        {"x{1}", Kind::UnknownFunction, 1, "unknown function 'x'; available functions: " + all_functions},
        {"e(1)", Kind::UnknownFunction, 1, "unknown function 'e'; available functions: " + all_functions},
        {"x [1]", Kind::InvalidPath, 3, "invalid access path: no whitespace is allowed before '[' in an access path"},
        {"a .b", Kind::Unexpected, 3, "unexpected '.'; expected an operator or the end of the expression"},
        {"a.0", Kind::InvalidPath, 2,
         "invalid access path: a key after '.' must be a name; write [n] for a list index"},
        {"a.", Kind::InvalidPath, 3, "invalid access path: expected a key name after '.'"},
        {"a[1.5]", Kind::InvalidIndex, 3, "invalid index '1.5'; an index is an integer such as [0]"},
        {"a[99999999999999999999]", Kind::InvalidIndex, 3,
         "invalid index '99999999999999999999'; an index is an integer such as [0]"},
        {"a[b]", Kind::InvalidPath, 3, "invalid access path: expected an integer index or a quoted key inside [...]"},
        {"a[0", Kind::Unclosed, 2, "unclosed '['"},
        {"a[0 1]", Kind::InvalidPath, 5, "invalid access path: expected ']'"},
        {"2e", Kind::MissingOperator, 2,
         "missing operator before name 'e'; implicit multiplication is not supported, write '*' explicitly"},
        {"1.2.3", Kind::InvalidNumber, 1, "invalid number '1.2.3'"},
        {"1e+", Kind::InvalidNumber, 1, "invalid number '1e+'"},
        {"(1]", Kind::Mismatch, 3, "'(' does not match ']'"},
        {"1)", Kind::Unmatched, 2, "unmatched ')'"},
        {"(1", Kind::Unclosed, 1, "unclosed '('"},
        {"a['x\\n']", Kind::InvalidEscape, 5, "invalid escape '\\n'; supported: \\\\, \\\", \\'"},
        {"a['x", Kind::UnterminatedString, 3, "unterminated string"},
        {"a['x\\", Kind::UnterminatedString, 3, "unterminated string"},
        {"1 + 'x'", Kind::Unexpected, 5, "unexpected string 'x'; expected a number, a variable, a function or '('"},
        {"#", Kind::UnexpectedChar, 1, "unexpected character '#'"},
        {"\u03c0 x", Kind::MissingOperator, 3,
         "missing operator before name 'x'; implicit multiplication is not supported, write '*' explicitly"},
        {"1 * / 2", Kind::Unexpected, 5, "unexpected '/'; expected a number, a variable, a function or '('"},
    };
    for (const auto& c : cases) {
        auto e = mx::MathExpr::parse(c.text);
        ASSERT_FALSE(e) << c.text;
        EXPECT_EQ(e.error().kind.kind, c.kind) << c.text;
        EXPECT_EQ(e.error().column, c.column) << c.text;
        EXPECT_EQ(e.error().kind.to_string(), c.message) << c.text;
    }
}

TEST(MathExprParse, NestingIsBounded) {
    auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    // 255 nested brackets are the deepest this test accepts; one more is refused.
    EXPECT_TRUE(mx::MathExpr::parse(nested(255)));
    auto deep = mx::MathExpr::parse(nested(256));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind.to_string(), "the expression is nested deeper than 256 levels");
    std::string sum = "1";
    // A long chain of additions groups from the left and does not count as nesting, so 301 ones
    // add up normally. The powers and the leading minus signs below nest once per operator, and
    // 300 of them exceed the bound.
    for (int i = 0; i < 300; ++i) sum += " + 1";
    EXPECT_DOUBLE_EQ(value_of(sum), 301);
    std::string pow = "1";
    for (int i = 0; i < 300; ++i) pow += "^1";
    EXPECT_FALSE(mx::MathExpr::parse(pow));
    EXPECT_FALSE(mx::MathExpr::parse(std::string(300, '-') + "1"));
    // The depth has to be checked while descending, so that a hundred thousand open brackets end
    // in an error and not in an exhausted call stack.
    EXPECT_FALSE(mx::MathExpr::parse(std::string(100000, '(')));
}

TEST(MathRegistry, ArityAndCloseNames) {
    EXPECT_EQ(mx::Arity::exact(1).to_string(), "1 argument");
    EXPECT_EQ(mx::Arity::exact(2).to_string(), "2 arguments");
    EXPECT_EQ(mx::Arity::at_least(2).to_string(), "at least 2 arguments");
    // Each hit is a pair whose second part points to the registry entry. "sqr" is one letter short
    // of "sqrt".
    auto close = mx::registry::math_close_functions("sqr");
    std::vector<std::string_view> names;
    for (auto& [d, f] : close) names.push_back(f->name);
    EXPECT_NE(std::find(names.begin(), names.end(), "sqrt"), names.end());
    // "log10" is three letters longer than "lo", so edit distance alone would not bring it in.
    auto lg = mx::registry::math_close_functions("lo");
    names.clear();
    for (auto& [d, f] : lg) names.push_back(f->name);
    // Prefix matches count even beyond distance 2.
    EXPECT_NE(std::find(names.begin(), names.end(), "log10"), names.end());
    EXPECT_EQ(mx::registry::FUNCTIONS.front().name, "abs");
    EXPECT_EQ(mx::registry::FUNCTIONS.back().name, "tanh");
}

// The registry implements exactly the shared vocabulary that error help lists, in its order.
TEST(MathRegistry, FunctionsFollowTheSharedVocabulary) {
    namespace vocab = marrowvine::base::math_functions;
    // Must stop the test on a mismatch, because the loop indexes both tables with the same i.
    ASSERT_EQ(mx::registry::FUNCTIONS.size(), vocab::ENTRIES.size());
    for (std::size_t i = 0; i < vocab::ENTRIES.size(); ++i) {
        EXPECT_EQ(mx::registry::FUNCTIONS[i].name, vocab::ENTRIES[i].name) << i;
        EXPECT_EQ(mx::registry::FUNCTIONS[i].description, vocab::ENTRIES[i].description) << i;
    }
}
