// Number functions.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "lang/stdlib.hpp"

namespace marrowvine::lang::stdlib {

namespace {

using F1 = double (*)(double);

// Registers the number functions for scripts. float_fn enters a one-argument function twice, for
// floats and for integers converted to double, so those functions return f64 for either type.
// Where integers have exact results, as in abs, min, max and pow, they get their own overloads,
// and abs and pow report overflow as an error instead of wrapping. Overloads that mix integers and
// floats share one lambda that reads both operands through num.
void float_fn(ScriptModule& m, const char* name, F1 f) {
    add(m, name, {t_float()}, "f64", [f](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::floating(f(a[0].as_float()));
    });
    add(m, name, {t_int()}, "f64", [f](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::floating(f(static_cast<double>(a[0].as_int())));
    });
}

// The value must be an integer or a float; the parameter types of the functions using it see to
// that.
double num(const ScriptValue& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

}  // namespace

void register_math(ScriptModule& m) {
    add(m, "abs", {t_int()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // INT64_MIN has no positive counterpart in 64 bits, and std::llabs is undefined for it.
        if (a[0].as_int() == INT64_MIN)
            return std::unexpected(ScriptEvalError::arithmetic(fmt::format("Integer overflow: abs({})", a[0].as_int())));
        return ScriptValue::integer(std::llabs(a[0].as_int()));
    });
    add(m, "abs", {t_float()}, "f64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::floating(std::fabs(a[0].as_float()));
    });
    add(m, "sign", {t_int()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        int64_t x = a[0].as_int();
        return ScriptValue::integer(x > 0 ? 1 : x < 0 ? -1 : 0);
    });
    add(m, "sign", {t_float()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        double x = a[0].as_float();
        // NaN fails both comparisons and gives 0, as does zero of either sign.
        return ScriptValue::integer(x > 0 ? 1 : x < 0 ? -1 : 0);
    });
    for (const char* name : {"min", "max"}) {
        // The second letter tells the names apart: 'i' in min, 'a' in max.
        bool is_min = name[1] == 'i';
        add(m, name, {t_int(), t_int()}, "i64", [is_min](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
            int64_t x = a[0].as_int(), y = a[1].as_int();
            return ScriptValue::integer(is_min ? std::min(x, y) : std::max(x, y));
        });
        auto mixed = [is_min](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
            double x = num(a[0]), y = num(a[1]);
            // std::min and std::max would return one operand or the other depending on their order
            // when one is NaN. This test makes the result NaN whichever side it is on.
            if (std::isnan(x) || std::isnan(y)) return ScriptValue::floating(NAN);
            return ScriptValue::floating(is_min ? std::min(x, y) : std::max(x, y));
        };
        add(m, name, {t_float(), t_float()}, "f64", mixed);
        // An integer paired with a float gives a float: min(1, 2.5) is 1.0. Only two integers keep
        // the integer result.
        add(m, name, {t_int(), t_float()}, "f64", mixed);
        add(m, name, {t_float(), t_int()}, "f64", mixed);
    }
    // std::floor and its kin are overloaded, so each is wrapped in a lambda that converts to the
    // plain function pointer float_fn takes.
    float_fn(m, "floor", [](double x) { return std::floor(x); });
    float_fn(m, "ceiling", [](double x) { return std::ceil(x); });
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    float_fn(m, "round", [](double x) { return std::round(x); });
    float_fn(m, "int_part", [](double x) { return std::trunc(x); });
    float_fn(m, "sqrt", [](double x) { return std::sqrt(x); });
    float_fn(m, "exp", [](double x) { return std::exp(x); });
    float_fn(m, "ln", [](double x) { return std::log(x); });
    // With one argument log is base 10; the natural logarithm is ln.
    float_fn(m, "log", [](double x) { return std::log10(x); });
    float_fn(m, "sin", [](double x) { return std::sin(x); });
    float_fn(m, "cos", [](double x) { return std::cos(x); });
    float_fn(m, "tan", [](double x) { return std::tan(x); });
    add(m, "log", {t_float(), t_float()}, "f64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // Changes the base by division: log(8.0, 2.0) is about 2.079 / 0.693, or 3. As a quotient
        // of rounded values it may be off in the last digits.
        return ScriptValue::floating(std::log(a[0].as_float()) / std::log(a[1].as_float()));
    });
    add(m, "pow", {t_int(), t_int()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        int64_t base = a[0].as_int(), e = a[1].as_int(), r = 1;
        // A negative exponent would call for a fraction, which the i64 result cannot hold.
        if (e < 0)
            return std::unexpected(ScriptEvalError::arithmetic(fmt::format("Negative exponent: pow({}, {})", base, e)));
        // Squares b once per bit of the exponent and multiplies it into r where the bit is set.
        // For pow(3, 5), r becomes 3, b goes to 9 and then 81, and r ends as 3 * 81 = 243. An
        // exponent of 0 skips the loop and gives 1.
        for (int64_t b = base; e > 0; e >>= 1) {
            if ((e & 1) && __builtin_mul_overflow(r, b, &r))
                return std::unexpected(ScriptEvalError::arithmetic(fmt::format("Integer overflow: pow({}, {})", base, a[1].as_int())));
            // The square is taken only while bits remain. Without e > 1, pow(4294967296, 1) would
            // report an overflow from a square that the result never uses.
            if (e > 1 && __builtin_mul_overflow(b, b, &b))
                return std::unexpected(ScriptEvalError::arithmetic(fmt::format("Integer overflow: pow({}, {})", base, a[1].as_int())));
        }
        return ScriptValue::integer(r);
    });
    // Serves each pairing with at least one float; those follow std::pow, so negative exponents
    // work here.
    auto fpow = [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::floating(std::pow(num(a[0]), num(a[1])));
    };
    add(m, "pow", {t_float(), t_float()}, "f64", fpow);
    add(m, "pow", {t_float(), t_int()}, "f64", fpow);
    add(m, "pow", {t_int(), t_float()}, "f64", fpow);
    add(m, "is_nan", {t_float()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(std::isnan(a[0].as_float()));
    });
    add(m, "is_infinite", {t_float()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(std::isinf(a[0].as_float()));
    });
    add(m, "is_finite", {t_float()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(std::isfinite(a[0].as_float()));
    });
    add(m, "is_even", {t_int()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(a[0].as_int() % 2 == 0);
    });
    add(m, "is_odd", {t_int()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // Compares with 0 rather than 1 because the remainder takes the sign of the dividend: -3 %
        // 2 is -1.
        return ScriptValue::boolean(a[0].as_int() % 2 != 0);
    });
    // Constants are registered as functions without parameters.
    add(m, "PI", {}, "f64", [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return ScriptValue::floating(std::numbers::pi);
    });
    add(m, "E", {}, "f64", [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return ScriptValue::floating(std::numbers::e);
    });
}

}  // namespace marrowvine::lang::stdlib
