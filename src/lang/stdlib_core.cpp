// print, debug, type_of, conversions and exit.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "lang/evaluator.hpp"
#include "lang/stdlib.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang::stdlib {

namespace {

// Registers output, type inspection, conversions and exit for scripts. Functions that take any
// value pass it through content first and leave its text or type name to the call context, while
// conversions have one overload for each accepted type. Both string parsers use trim_ascii, which
// narrows the view past spaces, tabs and line breaks at either end without copying, and then
// require std::from_chars to use up everything left. Bad input comes back as an error value, and
// exit uses that same error path to stop the script.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

void register_core(ScriptModule& m) {
    add(m, "print", {t_dynamic()}, "()", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        std::string text = ctx.display(content(a[0]));
        // The hook may be unset; the text is then built and dropped.
        if (const auto& hook = ctx.engine().print_hook()) hook(text);
        return ScriptValue();
    });
    add(m, "debug", {t_dynamic()}, "()", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        std::string text = ctx.debug(content(a[0]));
        if (const auto& hook = ctx.engine().debug_hook()) {
            std::optional<ScriptPosition> pos;
            // pos stays empty when the call has no position, so the hook can tell that apart from
            // a real one.
            if (!ctx.position().is_none()) pos = ctx.position();
            hook(text, ctx.source(), pos);
        }
        return ScriptValue();
    });
    add(m, "type_of", {t_dynamic()}, "string", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::string(ctx.type_display_name(content(a[0])));
    });
    add(m, "to_string", {t_dynamic()}, "string", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::string(ctx.display(content(a[0])));
    });
    add(m, "to_debug", {t_dynamic()}, "string", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::string(ctx.debug(content(a[0])));
    });
    add(m, "exit", {t_dynamic()}, "()", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // Exit is returned as an error so that it unwinds through callers that stop on a failed
        // call. The exit value travels inside the termination error.
        return std::unexpected(ScriptEvalError::termination(content(a[0])));
    });
    add(m, "exit", {}, "()", [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return std::unexpected(ScriptEvalError::termination(ScriptValue()));
    });
    add(m, "parse_int", {t_string()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        std::string_view s = trim_ascii(a[0].as_string());
        std::string_view digits = s;
        // std::from_chars takes a leading minus but not a plus, so the plus is removed first: "
        // +42 " is trimmed to "+42" and read as 42.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        int64_t v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // All three tests are needed: no text at all, no number or one too large for int64_t, and
        // text left over after the number, as in "12x". The message quotes the untrimmed input.
        if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
            return std::unexpected(ScriptEvalError::runtime(fmt::format("Invalid integer: '{}'", a[0].as_string())));
        return ScriptValue::integer(v);
    });
    add(m, "parse_float", {t_string()}, "f64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        std::string_view s = trim_ascii(a[0].as_string());
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        double v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        // Leftover text as in "1.5abc" fails on r.ptr. A number beyond the range of double, such
        // as 1e999, fails on r.ec instead of becoming infinity.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
            if (s == "NaN") return ScriptValue::floating(NAN);
            if (s == "inf" || s == "Infinity") return ScriptValue::floating(INFINITY);
            if (s == "-inf" || s == "-Infinity") return ScriptValue::floating(-INFINITY);
            return std::unexpected(ScriptEvalError::runtime(fmt::format("Invalid number: '{}'", a[0].as_string())));
        }
        return ScriptValue::floating(v);
    });
    add(m, "to_int", {t_int()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return a[0]; });
    add(m, "to_int", {t_float()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2.
        double x = std::trunc(a[0].as_float());
        // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because
        // INT64_MAX has no exact double and would round up to 2^63. Writing the test as a negated
        // range also refuses NaN, for which both comparisons are false. The cast below would be
        // undefined for any value refused here.
        if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
            return std::unexpected(ScriptEvalError::arithmetic(
                fmt::format("Integer overflow: to_int({})", float_text(a[0].as_float()))));
        return ScriptValue::integer(static_cast<int64_t>(x));
    });
    add(m, "to_int", {t_char()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // Gives the character's code point, so 'A' becomes 65.
        return ScriptValue::integer(static_cast<int64_t>(a[0].as_char()));
    });
    add(m, "to_int", {t_bool()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::integer(a[0].as_bool() ? 1 : 0);
    });
    add(m, "to_float", {t_int()}, "f64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // Integers beyond 2^53 in size may be rounded to the nearest double.
        return ScriptValue::floating(static_cast<double>(a[0].as_int()));
    });
    add(m, "to_float", {t_float()}, "f64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return a[0]; });
    add(m, "to_char", {t_int()}, "char", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        int64_t c = a[0].as_int();
        // Accepts only Unicode scalar values: 0 to 0x10FFFF without the surrogates 0xD800 to
        // 0xDFFF, which are not characters on their own. The range test comes before the cast,
        // which would otherwise cut a large int64_t down to 32 bits.
        if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::unexpected(ScriptEvalError::runtime(fmt::format("Invalid character code: {}", c)));
        return ScriptValue::character(static_cast<char32_t>(c));
    });
}

}  // namespace marrowvine::lang::stdlib
