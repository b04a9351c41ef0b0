/*
 * Turns the symbols and names of a math expression into callable operations and words their
 * errors. A lookup scans a small static table and hands back a pointer to its row, whose function
 * pointer the caller can then run; operators take their operands directly, functions take a span.
 * Function names and descriptions come from base::math_functions, which also supplies the near
 * matches for a misspelt name, so this side adds just the arity and the code to run.
 */
#include "value/math_expr/math_vocabulary.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/math_functions.hpp"

namespace marrowvine::value::math_expr::registry {

std::string_view to_string(MathEvalErrorKind kind) {
    switch (kind) {
        case MathEvalErrorKind::DivisionByZero: return "Division by zero!";
        case MathEvalErrorKind::CotangentOfZero: return "Division by zero in cotangent!";
        case MathEvalErrorKind::MalformedProgram: return "internal error: malformed math program";
    }
    return "internal error: malformed math program";
}

// AtLeast is tested first, so the singular form is left for an exact count of one; exact(0) gives
// "0 arguments".
std::string Arity::to_string() const {
    if (kind == Kind::AtLeast) return fmt::format("at least {} arguments", count);
    if (count == 1) return "1 argument";
    return fmt::format("{} arguments", count);
}

namespace {

// Asking for index 1 of a one-element span gives NaN rather than a read past its end.
double arg(std::span<const double> args, std::size_t i) {
    return i < args.size() ? args[i] : std::nan("");
}

// Taking F as a template argument gives each wrapped function its own plain function pointer with
// the signature FunctionDef stores. Domain errors stay ordinary results: the square root of -1 is
// a NaN, not an EvalResult error.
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
double signum_fn(double x) { return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0); }
double sin_fn(double x) { return std::sin(x); }
double sinh_fn(double x) { return std::sinh(x); }
double sqrt_fn(double x) { return std::sqrt(x); }
double tan_fn(double x) { return std::tan(x); }
double tanh_fn(double x) { return std::tanh(x); }

// The tangent is compared with exact zero: cot(0) is an error, while cot(pi) is a huge finite
// number, because the double nearest to pi has a tiny non-zero tangent.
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

// A larger precedence binds tighter, so 1 + 2 * 3 is 7; '^' alone groups to the right, which makes
// 2 ^ 3 ^ 2 equal 2 ^ 9 = 512.
const std::array<BinaryOp, 6> BINARY_OPS = {{
    {&add, '+', 500, false},
    {&sub, '-', 500, false},
    {&mul, '*', 1000, false},
    {&divide, '/', 1000, false},
    {&remainder, '%', 1000, false},
    {&pow_op, '^', 10000, true},
}};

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

namespace {
// A registry entry named and described by the shared vocabulary; a name missing there fails to compile.
consteval FunctionDef def(std::string_view name, Arity arity, EvalResult (*function)(std::span<const double>)) {
    for (const auto& e : base::math_functions::ENTRIES) {
        // The stored name is e.name, not the argument, so name and description both come from the
        // shared entry.
        if (e.name == name) return FunctionDef{arity, e.name, function, e.description};
    }
    throw "a math function missing from base::math_functions::ENTRIES";
}
}  // namespace

// The size is written out here and in the header's declaration, so both must change when a row is
// added. Too few rows would leave a zeroed one with a null function pointer.
const std::array<FunctionDef, 23> FUNCTIONS = {{
    def("abs", Arity::exact(1), &unary<abs_fn>),
    def("acos", Arity::exact(1), &unary<acos_fn>),
    def("asin", Arity::exact(1), &unary<asin_fn>),
    def("atan", Arity::exact(1), &unary<atan_fn>),
    def("cbrt", Arity::exact(1), &unary<cbrt_fn>),
    def("ceil", Arity::exact(1), &unary<ceil_fn>),
    def("cos", Arity::exact(1), &unary<cos_fn>),
    def("cosh", Arity::exact(1), &unary<cosh_fn>),
    def("cot", Arity::exact(1), &cot_fn),
    def("exp", Arity::exact(1), &unary<exp_fn>),
    def("expm1", Arity::exact(1), &unary<expm1_fn>),
    def("floor", Arity::exact(1), &unary<floor_fn>),
    def("log", Arity::exact(1), &unary<log_fn>),
    def("log10", Arity::exact(1), &unary<log10_fn>),
    def("log1p", Arity::exact(1), &unary<log1p_fn>),
    def("log2", Arity::exact(1), &unary<log2_fn>),
    def("pow", Arity::exact(2), &pow_fn),
    def("signum", Arity::exact(1), &unary<signum_fn>),
    def("sin", Arity::exact(1), &unary<sin_fn>),
    def("sinh", Arity::exact(1), &unary<sinh_fn>),
    def("sqrt", Arity::exact(1), &unary<sqrt_fn>),
    def("tan", Arity::exact(1), &unary<tan_fn>),
    def("tanh", Arity::exact(1), &unary<tanh_fn>),
}};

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

std::vector<std::pair<std::size_t, const FunctionDef*>> math_close_functions(std::string_view name) {
    std::vector<std::pair<std::size_t, const FunctionDef*>> out;
    // Order and distances are those close_entries gives; an entry with no row in FUNCTIONS is
    // dropped, so no null pointer reaches the caller.
    for (const auto& [distance, entry] : base::math_functions::close_entries(name)) {
        if (const FunctionDef* f = find_function(entry->name)) out.emplace_back(distance, f);
    }
    return out;
}

}  // namespace marrowvine::value::math_expr::registry
