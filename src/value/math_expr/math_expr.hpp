#pragma once
// math() expressions: the parsed program and its stack-machine evaluator.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "value/math_expr/registry.hpp"

namespace marrowvine::value::math_expr {

namespace parser {
class Parser;
}

using registry::Arity;
using registry::BinaryOp;
using registry::Constant;
using registry::FunctionDef;
using registry::MathEvalErrorKind;
using registry::UnaryOp;

struct MathParseErrorKind {
    enum class Kind : std::uint8_t {
        Empty,
        UnexpectedChar,
        InvalidNumber,
        Unexpected,
        MissingOperator,
        UnknownFunction,
        WrongArity,
        SignedArgument,
        NeedsParentheses,
        Unclosed,
        Mismatch,
        Unmatched,
        InvalidPath,
        InvalidIndex,
        UnterminatedString,
        InvalidEscape,
        TooDeep,
        TooManyVariables,
        TooManyArguments,
    };
    Kind kind = Kind::Empty;
    // First payload: the character, number text, found phrase, function name,
    // opening or closing bracket, or path reason, as the kind needs.
    std::string subject;
    // Second payload: the expectation, the available functions or the found bracket.
    std::string detail;
    Arity arity = Arity::exact(0);
    std::size_t count = 0;  // WrongArity: arguments given; TooDeep/TooManyVariables/TooManyArguments: the limit

    // The message of the failure.
    std::string to_string() const;
};

struct MathParseError {
    MathParseErrorKind kind;
    std::size_t offset = 0;  // byte offset of the token the failure is reported at
    std::size_t column = 1;  // characters before offset, plus 1
};

struct PathSeg {
    enum class Kind : std::uint8_t { Key, Index };
    Kind kind;
    std::string key;
    std::int64_t index = 0;

    static PathSeg make_key(std::string k) { return {Kind::Key, std::move(k), 0}; }
    static PathSeg make_index(std::int64_t i) { return {Kind::Index, {}, i}; }
    bool operator==(const PathSeg&) const = default;
};

struct VarRef {
    std::optional<double> constant;  // fallback for the names e and pi
    std::vector<PathSeg> path;
    std::size_t offset = 0;
    std::uint16_t slot = 0;
};

struct Instr {
    enum class Op : std::uint8_t { Const, Var, Unary, Binary, Call };
    Op op;
    std::uint8_t argc = 0;      // Call: argument count
    char symbol = 0;            // Unary, Binary: the operator character, for direct dispatch
    std::uint32_t index = 0;    // Var: index into vars
    std::size_t offset = 0;     // Binary: operator; Call: function name
    union {
        double value = 0.0;     // Const
        const UnaryOp* unary;
        const BinaryOp* binary;
        const FunctionDef* function;
    };

    explicit Instr(Op o) : op(o) {}

    // Values the instruction pops before pushing its one result.
    std::size_t removed() const {
        switch (op) {
            case Op::Unary: return 1;
            case Op::Binary: return 2;
            case Op::Call: return argc;
            default: return 0;
        }
    }
};

struct MathEvalFailure {
    MathEvalErrorKind kind;
    std::size_t offset;
};

// The failure of a run: an evaluation failure or the resolver's own failure.
template <class E>
using MathRunError = std::variant<MathEvalFailure, E>;

inline constexpr std::size_t MAX_NESTING = 256;
inline constexpr std::size_t MAX_VARIABLES = 65536;
inline constexpr std::size_t MAX_ARGUMENTS = 8;

class MathExpr {
public:
    static std::expected<MathExpr, MathParseError> parse(std::string_view text);

    const std::vector<Instr>& program() const { return program_; }
    const std::vector<VarRef>& vars() const { return vars_; }
    const std::vector<std::string>& names() const { return names_; }
    std::size_t max_depth() const { return max_depth_; }

    MathExpr clone() const { return *this; }

    // Runs the program on a caller-supplied stack. `resolve(const VarRef&)` returns
    // std::expected<double, E>; its failures end the run unchanged.
    template <class Resolver>
    auto run(std::span<double> stack, Resolver&& resolve) const
        -> std::expected<double, MathRunError<typename std::invoke_result_t<Resolver&, const VarRef&>::error_type>>;

private:
    friend class parser::Parser;
    std::vector<Instr> program_;
    std::vector<VarRef> vars_;
    std::vector<std::string> names_;
    std::size_t max_depth_ = 0;
};

template <class Resolver>
auto MathExpr::run(std::span<double> stack, Resolver&& resolve) const
    -> std::expected<double, MathRunError<typename std::invoke_result_t<Resolver&, const VarRef&>::error_type>> {
    using E = typename std::invoke_result_t<Resolver&, const VarRef&>::error_type;
    using Result = std::expected<double, MathRunError<E>>;
    auto malformed = [] { return Result(std::unexpect, MathEvalFailure{MathEvalErrorKind::MalformedProgram, 0}); };
    const std::size_t cap = stack.size();
    double* s = stack.data();
    std::size_t h = 0;
    for (const Instr& in : program_) {
        switch (in.op) {
            case Instr::Op::Const:
                if (h >= cap) return malformed();
                s[h++] = in.value;
                break;
            case Instr::Op::Var: {
                if (in.index >= vars_.size()) return malformed();
                auto v = resolve(vars_[in.index]);
                if (!v) return Result(std::unexpect, std::in_place_index<1>, std::move(v.error()));
                if (h >= cap) return malformed();
                s[h++] = *v;
                break;
            }
            case Instr::Op::Unary:
                if (h == 0 || h > cap) return malformed();
                if (in.symbol == '-') s[h - 1] = -s[h - 1];
                break;
            case Instr::Op::Binary: {
                if (h < 2 || h > cap) return malformed();
                double a = s[h - 2];
                double b = s[h - 1];
                double r;
                switch (in.symbol) {
                    case '+': r = a + b; break;
                    case '-': r = a - b; break;
                    case '*': r = a * b; break;
                    case '/':
                        if (b == 0.0) return Result(std::unexpect, MathEvalFailure{MathEvalErrorKind::DivisionByZero, in.offset});
                        r = a / b;
                        break;
                    case '^': r = registry::power(a, b); break;
                    default: {
                        auto v = in.binary->function(a, b);
                        if (!v) return Result(std::unexpect, MathEvalFailure{v.error(), in.offset});
                        r = *v;
                    }
                }
                s[h - 2] = r;
                --h;
                break;
            }
            case Instr::Op::Call: {
                if (h > cap || h < in.argc) return malformed();
                auto v = in.function->function(std::span<const double>(s + (h - in.argc), in.argc));
                if (!v) return Result(std::unexpect, MathEvalFailure{v.error(), in.offset});
                h -= in.argc;
                if (h >= cap) return malformed();
                s[h++] = *v;
                break;
            }
        }
    }
    if (h != 1) return malformed();
    return s[0];
}

// True when text is non-empty, starts with an ASCII letter or '_' and continues
// with ASCII letters, digits or '_'.
bool is_ascii_identifier(std::string_view text);

}  // namespace marrowvine::value::math_expr
