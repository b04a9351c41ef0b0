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

#include "value/math_expr/math_vocabulary.hpp"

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

// The program as run: each operand push that an operator consumes at once is fused into that
// operator (`a - b` runs as push a, subtract b), so a run dispatches about half as many steps.
struct FusedOp {
    enum class Code : std::uint8_t {
        PushConst, PushVar, Neg, BinaryFn, Call,
        // The basic operators on the two topmost values, on the top and a constant, and on the
        // top and a variable, in the symbol order + - * / ^.
        Add, Sub, Mul, Div, Pow,
        AddConst, SubConst, MulConst, DivConst, PowConst,
        AddVar, SubVar, MulVar, DivVar, PowVar,
        // A variable combined with a constant or a second variable, pushed as one value.
        VarAddConst, VarSubConst, VarMulConst, VarDivConst, VarPowConst,
        VarAddVar, VarSubVar, VarMulVar, VarDivVar, VarPowVar,
    };
    Code code = Code::PushConst;
    std::uint8_t argc = 0;      // Call
    std::uint32_t var = 0;      // PushVar, the *Var and Var* forms: index into vars
    std::uint32_t var2 = 0;     // Var*Var: the right operand's index into vars
    std::uint32_t at = 0;       // the instruction whose offset a failure reports
    union {
        double value = 0.0;     // PushConst and the *Const forms
        const BinaryOp* binary;
        const FunctionDef* function;
    };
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

    // Runs the program over `n` rows at once: row r's variable `v` is `columns[v.slot * stride + r]`
    // and its result goes to `out[r]`. Each row takes the operations its own run() would, in the
    // same order, so each result is that run's to the bit. `stack` holds max_depth() * n values.
    // False where some row fails: which one, and how, that row's own run() tells.
    bool run_rows(const double* columns, std::size_t stride, std::size_t n, std::span<double> stack,
                  double* out) const;

private:
    friend class parser::Parser;
    // Builds fused_ from program_ and checks it once, so that runs need no per-step bounds checks.
    void fuse();

    std::vector<Instr> program_;
    std::vector<FusedOp> fused_;
    bool well_formed_ = false;
    std::vector<VarRef> vars_;
    std::vector<std::string> names_;
    std::size_t max_depth_ = 0;
};

template <class Resolver>
auto MathExpr::run(std::span<double> stack, Resolver&& resolve) const
    -> std::expected<double, MathRunError<typename std::invoke_result_t<Resolver&, const VarRef&>::error_type>> {
    using E = typename std::invoke_result_t<Resolver&, const VarRef&>::error_type;
    using Result = std::expected<double, MathRunError<E>>;
    using C = FusedOp::Code;
    // fuse() checked every step's stack use against max_depth_, so a stack this deep is enough.
    if (!well_formed_ || stack.size() < max_depth_)
        return Result(std::unexpect, MathEvalFailure{MathEvalErrorKind::MalformedProgram, 0});
    // The top of the stack stays in `top`; the h - 1 values below it are s[0 .. h - 2]. Keeping
    // the top out of memory spares every step a store and a reload.
    double* s = stack.data();
    std::size_t h = 0;
    double top = 0.0;
    auto fail = [&](MathEvalErrorKind kind, const FusedOp& op) {
        return Result(std::unexpect, MathEvalFailure{kind, program_[op.at].offset});
    };
    auto resolver_failed = [](auto& v) { return Result(std::unexpect, std::in_place_index<1>, std::move(v.error())); };
    auto push = [&](double v) {
        if (h > 0) s[h - 1] = top;
        ++h;
        top = v;
    };
    for (const FusedOp& op : fused_) {
        switch (op.code) {
            case C::PushConst: push(op.value); break;
            case C::PushVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                push(*v);
                break;
            }
            case C::Neg: top = -top; break;
            case C::Add:
                top = s[h - 2] + top;
                --h;
                break;
            case C::AddConst:
                top = top + op.value;
                break;
            case C::AddVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                top = top + *v;
                break;
            }
            case C::VarAddConst: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                push(*v + op.value);
                break;
            }
            case C::VarAddVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                auto w = resolve(vars_[op.var2]);
                if (!w) return resolver_failed(w);
                push(*v + *w);
                break;
            }
            case C::Sub:
                top = s[h - 2] - top;
                --h;
                break;
            case C::SubConst:
                top = top - op.value;
                break;
            case C::SubVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                top = top - *v;
                break;
            }
            case C::VarSubConst: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                push(*v - op.value);
                break;
            }
            case C::VarSubVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                auto w = resolve(vars_[op.var2]);
                if (!w) return resolver_failed(w);
                push(*v - *w);
                break;
            }
            case C::Mul:
                top = s[h - 2] * top;
                --h;
                break;
            case C::MulConst:
                top = top * op.value;
                break;
            case C::MulVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                top = top * *v;
                break;
            }
            case C::VarMulConst: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                push(*v * op.value);
                break;
            }
            case C::VarMulVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                auto w = resolve(vars_[op.var2]);
                if (!w) return resolver_failed(w);
                push(*v * *w);
                break;
            }
            case C::Div:
                if (top == 0.0) return fail(MathEvalErrorKind::DivisionByZero, op);
                top = s[h - 2] / top;
                --h;
                break;
            case C::DivConst:
                if (op.value == 0.0) return fail(MathEvalErrorKind::DivisionByZero, op);
                top = top / op.value;
                break;
            case C::DivVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                if (*v == 0.0) return fail(MathEvalErrorKind::DivisionByZero, op);
                top = top / *v;
                break;
            }
            case C::VarDivConst: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                if (op.value == 0.0) return fail(MathEvalErrorKind::DivisionByZero, op);
                push(*v / op.value);
                break;
            }
            case C::VarDivVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                auto w = resolve(vars_[op.var2]);
                if (!w) return resolver_failed(w);
                if (*w == 0.0) return fail(MathEvalErrorKind::DivisionByZero, op);
                push(*v / *w);
                break;
            }
            case C::Pow:
                top = registry::power(s[h - 2], top);
                --h;
                break;
            case C::PowConst:
                top = registry::power(top, op.value);
                break;
            case C::PowVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                top = registry::power(top, *v);
                break;
            }
            case C::VarPowConst: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                push(registry::power(*v, op.value));
                break;
            }
            case C::VarPowVar: {
                auto v = resolve(vars_[op.var]);
                if (!v) return resolver_failed(v);
                auto w = resolve(vars_[op.var2]);
                if (!w) return resolver_failed(w);
                push(registry::power(*v, *w));
                break;
            }
            case C::BinaryFn: {
                auto v = op.binary->function(s[h - 2], top);
                if (!v) return fail(v.error(), op);
                top = *v;
                --h;
                break;
            }
            case C::Call: {
                // The arguments are the argc topmost values, laid out in order in s.
                if (h > 0) s[h - 1] = top;
                auto v = op.function->function(std::span<const double>(s + (h - op.argc), op.argc));
                if (!v) return fail(v.error(), op);
                h = h - op.argc + 1;
                top = *v;
                break;
            }
        }
    }
    return top;
}

// True when text is non-empty, starts with an ASCII letter or '_' and continues
// with ASCII letters, digits or '_'.
bool is_ascii_identifier(std::string_view text);

}  // namespace marrowvine::value::math_expr
