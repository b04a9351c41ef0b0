#pragma once
// The fixed vocabulary of math() expressions: operators, constants and functions.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowvine::value::math_expr::registry {

enum class MathEvalErrorKind : std::uint8_t { DivisionByZero, CotangentOfZero, MalformedProgram };

// The message of an evaluation failure.
std::string_view to_string(MathEvalErrorKind kind);

using EvalResult = std::expected<double, MathEvalErrorKind>;

struct Arity {
    enum class Kind : std::uint8_t { Exact, AtLeast };
    Kind kind;
    std::uint32_t count;

    static constexpr Arity exact(std::uint32_t n) { return {Kind::Exact, n}; }
    static constexpr Arity at_least(std::uint32_t n) { return {Kind::AtLeast, n}; }
    bool accepts(std::uint32_t n) const { return kind == Kind::Exact ? n == count : n >= count; }
    // "1 argument", "2 arguments", "at least 2 arguments".
    std::string to_string() const;
};

struct FunctionDef {
    Arity arity;
    std::string_view name;
    EvalResult (*function)(std::span<const double> args);
    std::string_view description;
};

struct BinaryOp {
    EvalResult (*function)(double left, double right);
    char symbol;
    std::uint16_t precedence;
    bool right_associative;
};

struct UnaryOp {
    double (*function)(double value);
    char symbol;
    std::uint16_t precedence;
};

struct Constant {
    std::string_view name;
    double value;
};

// The power rules shared by '^' and pow(): a zero exponent wins over a NaN base,
// and +-1 raised to an infinity is undefined rather than 1.
inline double power(double x, double y) {
    if (y == 0.0) return 1.0;
    if (std::isnan(y)) return std::nan("");
    if ((x == 1.0 || x == -1.0) && std::isinf(y)) return std::nan("");
    return std::pow(x, y);
}

inline EvalResult divide(double a, double b) {
    if (b == 0.0) return std::unexpected(MathEvalErrorKind::DivisionByZero);
    return a / b;
}

inline EvalResult remainder(double a, double b) {
    if (b == 0.0) return std::unexpected(MathEvalErrorKind::DivisionByZero);
    return std::fmod(a, b);
}

extern const std::array<BinaryOp, 6> BINARY_OPS;
extern const std::array<UnaryOp, 2> UNARY_OPS;
extern const std::array<Constant, 4> CONSTANTS;
extern const std::array<FunctionDef, 23> FUNCTIONS;

const BinaryOp* find_binary(char symbol);
const UnaryOp* find_unary(char symbol);
const FunctionDef* find_function(std::string_view name);
const Constant* find_constant(std::string_view name);

// Registry functions whose names are close to a misspelt one, in registry order,
// each with its edit distance in characters.
std::vector<std::pair<std::size_t, const FunctionDef*>> math_close_functions(std::string_view name);

}  // namespace marrowvine::value::math_expr::registry
