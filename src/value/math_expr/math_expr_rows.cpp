// math() expressions run over a block of rows: one pass of the program, each step over every row.
#include <algorithm>
#include <array>

#include "value/math_expr/math_expr.hpp"

namespace marrowvine::value::math_expr {
namespace {

// `a[r] = f(a[r], b(r))` for every row.
template <class F, class B>
[[gnu::always_inline]] inline void each_row(double* a, std::size_t n, B b, F f) {
    // b is called with the row index instead of being an array, so the same loop serves a
    // constant, a stack level and a column. The value already in a[r] is the left operand, which
    // matters for sub, div and pow.
    for (std::size_t r = 0; r < n; ++r) a[r] = f(a[r], b(r));
}

// `to[r] = f(a[r], b(r))` for every row.
template <class F, class B>
[[gnu::always_inline]] inline void each_row_into(double* to, const double* a, std::size_t n, B b, F f) {
    for (std::size_t r = 0; r < n; ++r) to[r] = f(a[r], b(r));
}

// Negative zero counts as zero here, since -0.0 == 0.0 holds, while a NaN does not. The loop
// merges the tests with |= and has no early exit.
bool any_zero(const double* a, std::size_t n) {
    bool zero = false;
    for (std::size_t r = 0; r < n; ++r) zero |= a[r] == 0.0;
    return zero;
}

}  // namespace

// Runs fused_ once over n rows, reading slot s of row r at columns[s * stride + r]. False means
// that a step failed for at least one row, or that the program or the stack was unfit; it covers
// the whole block and does not say which row. out needs room for n values and is written only
// after the last step, while the stack may hold partial results after a failure.
bool MathExpr::run_rows(const double* columns, std::size_t stride, std::size_t n, std::span<double> stack,
                        double* out) const {
    using C = FusedOp::Code;
    // fuse() has already checked stack use, variable indexes and function pointers, so the steps
    // below index levels and vars_ without tests. With max_depth_ 3 and 100 rows the stack needs
    // 300 doubles.
    if (!well_formed_ || stack.size() < max_depth_ * n) return false;
    // An empty block succeeds before any step runs, so not even a constant zero divisor makes it
    // fail.
    if (n == 0) return true;
    // The stack's level l holds every row's value at that depth: s[l * n, (l + 1) * n).
    double* const s = stack.data();
    std::size_t h = 0;
    const auto level = [&](std::size_t l) { return s + l * n; };
    // The slot, not the index into vars_, picks the column: in x * x both references have the same
    // slot and read one column.
    const auto column = [&](std::uint32_t var) { return columns + std::size_t(vars_[var].slot) * stride; };
    const auto add = [](double a, double b) { return a + b; };
    const auto sub = [](double a, double b) { return a - b; };
    const auto mul = [](double a, double b) { return a * b; };
    const auto div = [](double a, double b) { return a / b; };
    const auto pow = [](double a, double b) { return registry::power(a, b); };
    // The operator of a family's code at `position` (+ - * / ^) on the top two levels, on the top
    // and a constant or a variable, or on a variable and a constant or a second variable.
    const auto on_levels = [&](auto f) {
        // The upper level is the right operand and the result replaces the left one, so a - b
        // keeps its operand order and h drops by one.
        const double* b = level(h - 1);
        each_row(level(h - 2), n, [b](std::size_t r) { return b[r]; }, f);
        --h;
    };
    const auto on_const = [&](auto f, double c) { each_row(level(h - 1), n, [c](std::size_t) { return c; }, f); };
    const auto on_var = [&](auto f, std::uint32_t var) {
        const double* b = column(var);
        each_row(level(h - 1), n, [b](std::size_t r) { return b[r]; }, f);
    };
    const auto var_const = [&](auto f, std::uint32_t var, double c) {
        each_row_into(level(h++), column(var), n, [c](std::size_t) { return c; }, f);
    };
    const auto var_var = [&](auto f, std::uint32_t var, std::uint32_t var2) {
        const double* b = column(var2);
        each_row_into(level(h++), column(var), n, [b](std::size_t r) { return b[r]; }, f);
    };
    for (const FusedOp& op : fused_) {
        switch (op.code) {
            case C::PushConst: std::fill_n(level(h++), n, op.value); break;
            case C::PushVar: std::copy_n(column(op.var), n, level(h++)); break;
            case C::Neg: {
                double* t = level(h - 1);
                for (std::size_t r = 0; r < n; ++r) t[r] = -t[r];
                break;
            }
            case C::Add: on_levels(add); break;
            case C::Sub: on_levels(sub); break;
            case C::Mul: on_levels(mul); break;
            case C::Div:
                // All divisors are tested before the division, so a zero in one row fails the
                // block before this step changes a level.
                if (any_zero(level(h - 1), n)) return false;
                on_levels(div);
                break;
            case C::Pow: on_levels(pow); break;
            case C::AddConst: on_const(add, op.value); break;
            case C::SubConst: on_const(sub, op.value); break;
            case C::MulConst: on_const(mul, op.value); break;
            case C::DivConst:
                if (op.value == 0.0) return false;
                on_const(div, op.value);
                break;
            case C::PowConst: on_const(pow, op.value); break;
            case C::AddVar: on_var(add, op.var); break;
            case C::SubVar: on_var(sub, op.var); break;
            case C::MulVar: on_var(mul, op.var); break;
            case C::DivVar:
                if (any_zero(column(op.var), n)) return false;
                on_var(div, op.var);
                break;
            case C::PowVar: on_var(pow, op.var); break;
            case C::VarAddConst: var_const(add, op.var, op.value); break;
            case C::VarSubConst: var_const(sub, op.var, op.value); break;
            case C::VarMulConst: var_const(mul, op.var, op.value); break;
            case C::VarDivConst:
                if (op.value == 0.0) return false;
                var_const(div, op.var, op.value);
                break;
            case C::VarPowConst: var_const(pow, op.var, op.value); break;
            case C::VarAddVar: var_var(add, op.var, op.var2); break;
            case C::VarSubVar: var_var(sub, op.var, op.var2); break;
            case C::VarMulVar: var_var(mul, op.var, op.var2); break;
            case C::VarDivVar:
                if (any_zero(column(op.var2), n)) return false;
                var_var(div, op.var, op.var2);
                break;
            case C::VarPowVar: var_var(pow, op.var, op.var2); break;
            case C::BinaryFn: {
                double* a = level(h - 2);
                const double* b = level(h - 1);
                for (std::size_t r = 0; r < n; ++r) {
                    const auto v = op.binary->function(a[r], b[r]);
                    if (!v) return false;
                    a[r] = *v;
                }
                --h;
                break;
            }
            case C::Call: {
                // Each row's arguments are its values on the argc topmost levels, in order.
                if (op.argc > MAX_ARGUMENTS) return false;
                std::array<double, MAX_ARGUMENTS> args{};
                const std::size_t first = h - op.argc;
                // Without arguments the result opens a new level; otherwise it replaces the first
                // argument's level. Row r is copied to args before to[r] is written, so the
                // overwrite cannot disturb its arguments. For h = 3 and argc = 2, levels 1 and 2
                // are read, level 1 takes the result and h becomes 2.
                double* to = op.argc == 0 ? level(h) : level(first);
                for (std::size_t r = 0; r < n; ++r) {
                    for (std::size_t k = 0; k < op.argc; ++k) args[k] = level(first + k)[r];
                    const auto v = op.function->function(std::span<const double>(args.data(), op.argc));
                    if (!v) return false;
                    to[r] = *v;
                }
                h = first + 1;
                break;
            }
        }
    }
    // fuse() accepts only programs that leave exactly one value, so the result is on level 0.
    std::copy_n(level(0), n, out);
    return true;
}

}  // namespace marrowvine::value::math_expr
