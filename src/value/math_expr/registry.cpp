/*
 * Defines the operators, constants and functions a math expression can use and finds them by
 * symbol or name. The find functions scan a constant table and return a pointer to a row, or null
 * for an unknown one; the caller can then run the row's function, which answers with a number or
 * an error kind. For a misspelt function name, math_close_functions compares it with every row by
 * edit distance and shared prefix to offer likely spellings. Lookups keep no state between calls.
 */
#include "value/math_expr/registry.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "value/literal/utf8.hpp"

namespace marrowvine::value::math_expr::registry {

// The switch has no default, so a compiler can warn when an enumerator is added; the last return
// covers a value outside the named ones.
std::string_view to_string(MathEvalErrorKind kind) {
    switch (kind) {
        case MathEvalErrorKind::DivisionByZero: return "Division by zero!";
        case MathEvalErrorKind::CotangentOfZero: return "Division by zero in cotangent!";
        case MathEvalErrorKind::MalformedProgram: return "internal error: malformed math program";
    }
    return "internal error: malformed math program";
}

std::string Arity::to_string() const {
    if (kind == Kind::AtLeast) return fmt::format("at least {} arguments", count);
    if (count == 1) return "1 argument";
    return fmt::format("{} arguments", count);
}

namespace {

// Lets a function run on too few arguments: pow with a single argument gets a NaN exponent, and
// power() then returns NaN.
double arg(std::span<const double> args, std::size_t i) {
    return i < args.size() ? args[i] : std::nan("");
}

template <double (*F)(double)>
EvalResult unary(std::span<const double> args) {
    return F(arg(args, 0));
}

double abs_fn(double x) { return std::fabs(x); }
double acos_fn(double x) { return std::acos(x); }
double asin_fn(double x) { return std::asin(x); }
double atan_fn(double x) { return std::atan(x); }
double cbrt_fn(double x) { return std::cbrt(x); }
double ceil_fn(double x) { return std::ceil(x); }
double cos_fn(double x) { return std::cos(x); }
double cosh_fn(double x) { return std::cosh(x); }
double exp_fn(double x) { return std::exp(x); }
double expm1_fn(double x) { return std::expm1(x); }
double floor_fn(double x) { return std::floor(x); }
double log_fn(double x) { return std::log(x); }
double log10_fn(double x) { return std::log10(x); }
double log1p_fn(double x) { return std::log1p(x); }
// Deliberately the natural logarithm over ln 2, so results match to the last bit.
double log2_fn(double x) { return std::log(x) / 0.6931471805599453; }
// Both comparisons fail for NaN and for either zero, so each of these gives 0.0.
double signum_fn(double x) { return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0); }
double sin_fn(double x) { return std::sin(x); }
double sinh_fn(double x) { return std::sinh(x); }
double sqrt_fn(double x) { return std::sqrt(x); }
double tan_fn(double x) { return std::tan(x); }
double tanh_fn(double x) { return std::tanh(x); }

EvalResult cot_fn(std::span<const double> args) {
    double t = std::tan(arg(args, 0));
    if (t == 0.0) return std::unexpected(MathEvalErrorKind::CotangentOfZero);
    return 1.0 / t;
}

EvalResult pow_fn(std::span<const double> args) { return power(arg(args, 0), arg(args, 1)); }

EvalResult add(double a, double b) { return a + b; }
EvalResult sub(double a, double b) { return a - b; }
EvalResult mul(double a, double b) { return a * b; }
EvalResult pow_op(double a, double b) { return power(a, b); }

double negate(double x) { return -x; }
double identity(double x) { return x; }

}  // namespace

// add, sub and mul cannot fail: an overflow gives an infinity. divide and remainder report a zero
// right operand as an error, and remainder takes the sign of its left operand, so -7 % 3 is -1.
const std::array<BinaryOp, 6> BINARY_OPS = {{
    {&add, '+', 500, false},
    {&sub, '-', 500, false},
    {&mul, '*', 1000, false},
    {&divide, '/', 1000, false},
    {&remainder, '%', 1000, false},
    {&pow_op, '^', 10000, true},
}};

// 5000 lies between the precedences of '*' and '^', so a sign covers a power but not a product: -2
// ^ 2 is -(2 ^ 2) = -4.
const std::array<UnaryOp, 2> UNARY_OPS = {{
    {&negate, '-', 5000},
    {&identity, '+', 5000},
}};

const std::array<Constant, 4> CONSTANTS = {{
    {"pi", 3.141592653589793},
    {"\u03c0", 3.141592653589793},
    {"e", 2.718281828459045},
    {"\u03c6", 1.61803398874},
}};

const std::array<FunctionDef, 23> FUNCTIONS = {{
    {Arity::exact(1), "abs", &unary<abs_fn>, "absolute value"},
    {Arity::exact(1), "acos", &unary<acos_fn>, "arc cosine (radians)"},
    {Arity::exact(1), "asin", &unary<asin_fn>, "arc sine (radians)"},
    {Arity::exact(1), "atan", &unary<atan_fn>, "arc tangent (radians)"},
    {Arity::exact(1), "cbrt", &unary<cbrt_fn>, "cube root"},
    {Arity::exact(1), "ceil", &unary<ceil_fn>, "round up to an integer"},
    {Arity::exact(1), "cos", &unary<cos_fn>, "cosine (radians)"},
    {Arity::exact(1), "cosh", &unary<cosh_fn>, "hyperbolic cosine"},
    {Arity::exact(1), "cot", &cot_fn, "cotangent; an error where tan(x) = 0"},
    {Arity::exact(1), "exp", &unary<exp_fn>, "e raised to x"},
    {Arity::exact(1), "expm1", &unary<expm1_fn>, "exp(x) - 1"},
    {Arity::exact(1), "floor", &unary<floor_fn>, "round down to an integer"},
    {Arity::exact(1), "log", &unary<log_fn>, "natural logarithm"},
    {Arity::exact(1), "log10", &unary<log10_fn>, "base-10 logarithm"},
    {Arity::exact(1), "log1p", &unary<log1p_fn>, "log(1 + x)"},
    {Arity::exact(1), "log2", &unary<log2_fn>, "base-2 logarithm"},
    {Arity::exact(2), "pow", &pow_fn, "x raised to y"},
    {Arity::exact(1), "signum", &unary<signum_fn>, "sign: -1, 0 or 1"},
    {Arity::exact(1), "sin", &unary<sin_fn>, "sine (radians)"},
    {Arity::exact(1), "sinh", &unary<sinh_fn>, "hyperbolic sine"},
    {Arity::exact(1), "sqrt", &unary<sqrt_fn>, "square root"},
    {Arity::exact(1), "tan", &unary<tan_fn>, "tangent (radians)"},
    {Arity::exact(1), "tanh", &unary<tanh_fn>, "hyperbolic tangent"},
}};

// '+' and '-' are in UNARY_OPS too, so the caller must choose the table by where the symbol
// stands.
const BinaryOp* find_binary(char symbol) {
    for (const auto& op : BINARY_OPS)
        if (op.symbol == symbol) return &op;
    return nullptr;
}

const UnaryOp* find_unary(char symbol) {
    for (const auto& op : UNARY_OPS)
        if (op.symbol == symbol) return &op;
    return nullptr;
}

const FunctionDef* find_function(std::string_view name) {
    for (const auto& f : FUNCTIONS)
        if (f.name == name) return &f;
    return nullptr;
}

const Constant* find_constant(std::string_view name) {
    for (const auto& c : CONSTANTS)
        if (c.name == name) return &c;
    return nullptr;
}

namespace {

// Edit distance is counted in code points, not bytes, so one mistyped Greek letter costs one edit,
// not two. The loop moves on by the size decode reports, which must be above zero for it to end.
std::u32string to_chars32(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto d = literal::utf8::decode(text, i);
        out.push_back(d.code);
        i += d.size;
    }
    return out;
}

// Counts insertions, deletions and substitutions between two strings, keeping one row of the usual
// table. For "lg" against "log" the row goes 0 1 2 3, then 1 0 1 2, then 2 1 1 1, and the last
// cell gives 1.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite: this cell of the row above is the diagonal for the next
            // column.
            std::size_t up = row[j];
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::pair<std::size_t, const FunctionDef*>> math_close_functions(std::string_view name) {
    std::vector<std::pair<std::size_t, const FunctionDef*>> out;
    auto typed = to_chars32(name);
    for (const auto& f : FUNCTIONS) {
        std::size_t d = levenshtein(typed, to_chars32(f.name));
        // A prefix match counts whatever the distance: "logarithm" starts with "log" and is
        // offered at distance 6. The two-byte minimum keeps a single letter from matching by
        // prefix all the functions that start with it.
        bool prefix = name.size() >= 2 && (f.name.starts_with(name) || name.starts_with(f.name));
        if (d <= 2 || prefix) out.emplace_back(d, &f);
    }
    return out;
}

}  // namespace marrowvine::value::math_expr::registry
