/*
 * Evaluates the built-in operators on script values and supplies the equality and ordering they
 * rest on. The binary and unary entry points first see through shared cells, then choose a case by
 * operator and operand kinds. Each gives back a result that is a value, an error, or a "no match"
 * for operand kinds it has no rule for. Equality and membership go through the same structural
 * comparison, while the four ordering operators go through a three-way compare with an extra code
 * for NaN. String, array and map concatenation also pass through size checks, which test the
 * script's memory budget as well.
 */
#include "lang/map.hpp"
#include "lang/operators.hpp"

#include "base/alloc_tracking.hpp"

#include <cmath>

#include <fmt/format.h>

namespace marrowvine::lang {

// The script spelling of an operator, which int_arith puts into its overflow message. Unary and
// binary forms share a text, so Neg and Sub both give "-". The switch has no default, so a
// compiler can warn when a new Op lacks a case; a value outside the enum falls through to "?".
const char* op_name(Op op) {
    switch (op) {
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::Rem: return "%";
        case Op::BitOr: return "|";
        case Op::BitAnd: return "&";
        case Op::BitXor: return "^";
        case Op::Eq: return "==";
        case Op::Ne: return "!=";
        case Op::Lt: return "<";
        case Op::Le: return "<=";
        case Op::Gt: return ">";
        case Op::Ge: return ">=";
        case Op::And: return "&&";
        case Op::Or: return "||";
        case Op::In: return "in";
        case Op::Range: return "..";
        case Op::RangeInclusive: return "..=";
        case Op::Neg: return "-";
        case Op::Plus: return "+";
        case Op::Not: return "!";
        case Op::Assign: return "=";
    }
    return "?";
}

std::optional<ScriptEvalError> check_memory(const SizeLimits& l) {
    if (!l.memory) return std::nullopt;
    const uint64_t live = base::alloc_tracking::global_live_bytes();
    // Live bytes can drop below the baseline, and the unsigned subtraction would then wrap to a
    // huge number, so use is clamped to 0. With baseline 100 and limit 50, 150 live bytes still
    // pass and 151 give the error.
    const uint64_t used = live > l.memory->baseline ? live - l.memory->baseline : 0;
    if (used <= l.memory->limit) return std::nullopt;
    return l.memory->error(l.memory->limit, used);
}

// Every value that grows past a size check is also a point to see whether the
// script holds more memory than its budget.
std::optional<ScriptEvalError> check_string_size(const SizeLimits& l, size_t n) {
    // A maximum of 0 means no limit on length, and a length equal to the maximum passes. The
    // memory budget is tested even when no length limit is set. The array and map checks below
    // follow the same pattern.
    if (l.max_string && n > l.max_string) return ScriptEvalError::data_too_large("Length of string");
    return check_memory(l);
}
std::optional<ScriptEvalError> check_array_size(const SizeLimits& l, size_t n) {
    if (l.max_array && n > l.max_array) return ScriptEvalError::data_too_large("Size of array");
    return check_memory(l);
}
std::optional<ScriptEvalError> check_map_size(const SizeLimits& l, size_t n) {
    if (l.max_map && n > l.max_map) return ScriptEvalError::data_too_large("Size of object map");
    return check_memory(l);
}

namespace {

// The value inside a shared cell, or the value itself when it is not shared. A negative borrow
// means the cell is locked for writing: the cell itself is then returned, so callers see kind Cell
// and find no rule for it. Only one level is opened, and the result is a reference into the cell,
// not a copy.
const ScriptValue& look_through(const ScriptValue& v) {
    if (v.is_shared()) {
        auto* c = v.cell();
        if (c->borrow >= 0) return c->value;
    }
    return v;
}

OpResult ok(ScriptValue v) { return {OpStatus::Ok, std::move(v), std::nullopt}; }
OpResult no_match() { return {OpStatus::NoMatch, {}, std::nullopt}; }
OpResult err(ScriptEvalError e) { return {OpStatus::Error, {}, std::move(e)}; }

// Both operands are integers here, so nothing is rounded or wrapped: a result that does not fit in
// 64 bits becomes an error. Operators without an integer rule, such as And, reach the default and
// give no match.
OpResult int_arith(Op op, int64_t x, int64_t y) {
    int64_t r = 0;
    bool overflow = false;
    switch (op) {
        case Op::Add: overflow = __builtin_add_overflow(x, y, &r); break;
        case Op::Sub: overflow = __builtin_sub_overflow(x, y, &r); break;
        case Op::Mul: overflow = __builtin_mul_overflow(x, y, &r); break;
        case Op::Div:
            if (y == 0) return err(ScriptEvalError::arithmetic(fmt::format("Division by zero: {} / {}", x, y)));
            // The one quotient that does not fit: negating INT64_MIN gives 2^63, one past
            // INT64_MAX. The division itself must not run, as it is undefined in C++ and traps on
            // common processors.
            if (x == INT64_MIN && y == -1) overflow = true;
            else r = x / y;
            break;
        case Op::Rem:
            if (y == 0) return err(ScriptEvalError::arithmetic(fmt::format("Division by zero: {} % {}", x, y)));
            // Any integer modulo -1 is 0, but computing INT64_MIN % -1 is undefined just like the
            // division, so the answer is given without dividing.
            r = (y == -1) ? 0 : x % y;
            break;
        case Op::BitOr: r = x | y; break;
        case Op::BitAnd: r = x & y; break;
        case Op::BitXor: r = x ^ y; break;
        default: return no_match();
    }
    if (overflow) return err(ScriptEvalError::arithmetic(fmt::format("Integer overflow: {} {} {}", x, op_name(op), y)));
    return ok(ScriptValue::integer(r));
}

// Unlike the integer case, a zero divisor is no error: 1.0 / 0.0 is infinity and fmod(1.0, 0.0) is
// NaN, by the usual floating-point rules.
OpResult float_arith(Op op, double x, double y) {
    switch (op) {
        case Op::Add: return ok(ScriptValue::floating(x + y));
        case Op::Sub: return ok(ScriptValue::floating(x - y));
        case Op::Mul: return ok(ScriptValue::floating(x * y));
        case Op::Div: return ok(ScriptValue::floating(x / y));
        case Op::Rem: return ok(ScriptValue::floating(std::fmod(x, y)));
        default: return no_match();
    }
}

bool is_number(const ScriptValue& v) { return v.is_int() || v.is_float(); }
double as_double(const ScriptValue& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

OpResult compare_op(Op op, const ScriptValue& a, const ScriptValue& b) {
    auto c = compare_values(a, b);
    if (!c) return no_match();
    int r = *c;
    bool out = false;
    // 2 is the unordered code compare_values gives when a NaN is involved, and makes all four
    // operators false. It must be caught before the switch, where 2 > 0 would make Gt and Ge true.
    if (r == 2) return ok(ScriptValue::boolean(false));
    switch (op) {
        case Op::Lt: out = r < 0; break;
        case Op::Le: out = r <= 0; break;
        case Op::Gt: out = r > 0; break;
        case Op::Ge: out = r >= 0; break;
        default: break;
    }
    return ok(ScriptValue::boolean(out));
}

// The `in` operator. Array elements are matched with values_equal, so 1 is found in an array
// holding 1.0. For maps only the keys are searched, and for strings the item is a substring; a
// char item is first encoded as UTF-8 to serve as key or substring. Other item kinds give no match
// rather than false.
OpResult membership(const ScriptValue& item, const ScriptValue& container) {
    switch (container.kind()) {
        case ValueKind::Array:
            for (const auto& v : container.as_array())
                if (values_equal(item, v)) return ok(ScriptValue::boolean(true));
            return ok(ScriptValue::boolean(false));
        case ValueKind::Map:
            if (item.is_string()) return ok(ScriptValue::boolean(container.as_map().contains(key_of(item.as_string()))));
            if (item.is_char()) {
                std::string k;
                append_utf8(k, item.as_char());
                return ok(ScriptValue::boolean(container.as_map().contains(k)));
            }
            return no_match();
        case ValueKind::String:
            if (item.is_string())
                return ok(ScriptValue::boolean(container.as_string().find(item.as_string()) != std::string_view::npos));
            if (item.is_char()) {
                std::string k;
                append_utf8(k, item.as_char());
                return ok(ScriptValue::boolean(container.as_string().find(k) != std::string_view::npos));
            }
            return no_match();
        case ValueKind::Range:
            if (!item.is_int()) return no_match();
            {
                int64_t x = item.as_int();
                // The end counts only for an inclusive range: 5 is outside 1..5 but inside 1..=5.
                // A range whose start is above its end contains nothing.
                bool in = x >= container.range_start() &&
                          (container.range_inclusive() ? x <= container.range_end() : x < container.range_end());
                return ok(ScriptValue::boolean(in));
            }
        default: return no_match();
    }
}

}  // namespace

OpResult builtin_binary(Op op, const ScriptValue& a0, const ScriptValue& b0, const SizeLimits& limits,
                        const TextOptions& text) {
    // Operands are opened once here, so the helpers below can test kinds directly.
    const ScriptValue& a = look_through(a0);
    const ScriptValue& b = look_through(b0);
    switch (op) {
        case Op::Eq: return ok(ScriptValue::boolean(values_equal(a, b)));
        case Op::Ne: return ok(ScriptValue::boolean(!values_equal(a, b)));
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge: return compare_op(op, a, b);
        case Op::In: return membership(a, b);
        case Op::Range:
        case Op::RangeInclusive:
            if (a.is_int() && b.is_int()) return ok(ScriptValue::range(a.as_int(), b.as_int(), op == Op::RangeInclusive));
            return no_match();
        default: break;
    }
    // Integer pairs must be taken before the mixed-number case, which converts to double: 7 / 2
    // gives 3, while 7 / 2.0 gives 3.5.
    if (a.is_int() && b.is_int()) return int_arith(op, a.as_int(), b.as_int());
    if (is_number(a) && is_number(b)) {
        if (op == Op::BitOr || op == Op::BitAnd || op == Op::BitXor) return no_match();
        return float_arith(op, as_double(a), as_double(b));
    }
    // From here on only Add has rules, all of them concatenations or merges.
    if (op != Op::Add) return no_match();
    // One string operand is enough: the other is appended in its display form, so "n" + 1 gives
    // "n1". This test comes before the array and map cases, so a string plus an array is text as
    // well.
    if (a.is_string() || b.is_string()) {
        std::string out;
        if (a.is_string()) out = a.as_string();
        else append_display(out, a, text);
        if (b.is_string()) out += b.as_string();
        else append_display(out, b, text);
        if (auto e = check_string_size(limits, out.size())) return err(std::move(*e));
        return ok(ScriptValue::string(std::move(out)));
    }
    if (a.is_char() && b.is_char()) {
        std::string out;
        append_utf8(out, a.as_char());
        append_utf8(out, b.as_char());
        return ok(ScriptValue::string(std::move(out)));
    }
    if (a.is_array() && b.is_array()) {
        // The final length is known up front, so an oversized result is refused before anything is
        // copied.
        if (auto e = check_array_size(limits, a.as_array().size() + b.as_array().size())) return err(std::move(*e));
        ScriptValue out = a;
        auto& items = out.as_array_mut();
        items.insert(items.end(), b.as_array().begin(), b.as_array().end());
        return ok(std::move(out));
    }
    if (a.is_map() && b.is_map()) {
        ScriptValue out = a;
        auto& entries = out.as_map_mut();
        // On a key both maps have, the right operand's value wins: {a: 1, b: 2} plus {b: 3} gives
        // {a: 1, b: 3}. Shared keys also mean the sizes can't simply be added (2 + 1 is not 2),
        // which is why the size is checked after the merge.
        for (const auto& [k, v] : b.as_map()) entries.insert_or_assign(k, v);
        if (auto e = check_map_size(limits, entries.size())) return err(std::move(*e));
        return ok(std::move(out));
    }
    return no_match();
}

OpResult builtin_unary(Op op, const ScriptValue& a0) {
    const ScriptValue& a = look_through(a0);
    switch (op) {
        case Op::Neg:
            if (a.is_int()) {
                // INT64_MIN has no positive counterpart in 64 bits, so negating it is reported
                // instead of overflowing.
                if (a.as_int() == INT64_MIN)
                    return err(ScriptEvalError::arithmetic(fmt::format("Integer overflow: -{}", a.as_int())));
                return ok(ScriptValue::integer(-a.as_int()));
            }
            if (a.is_float()) return ok(ScriptValue::floating(-a.as_float()));
            return no_match();
        case Op::Plus:
            if (a.is_int() || a.is_float()) return ok(a);
            return no_match();
        case Op::Not:
            if (a.is_bool()) return ok(ScriptValue::boolean(!a.as_bool()));
            return no_match();
        default: return no_match();
    }
}

// Deep equality with an explicit work list instead of recursion, so deeply nested values use heap
// memory rather than call stack. Pairs hold pointers into the containers being compared, which
// stay valid because nothing here changes them. The first unequal pair ends the search; an emptied
// list means equal.
bool values_equal(const ScriptValue& a0, const ScriptValue& b0) {
    std::vector<std::pair<const ScriptValue*, const ScriptValue*>> work;
    work.emplace_back(&a0, &b0);
    while (!work.empty()) {
        auto [pa, pb] = work.back();
        work.pop_back();
        const ScriptValue& a = look_through(*pa);
        const ScriptValue& b = look_through(*pb);
        if (a.kind() != b.kind()) {
            if (is_number(a) && is_number(b)) {
                if (as_double(a) != as_double(b)) return false;
                // Exactness for large integers: compare through the integer side.
                const ScriptValue& i = a.is_int() ? a : b;
                const ScriptValue& f = a.is_int() ? b : a;
                double fv = f.as_float();
                // Must precede the cast, since converting an out-of-range double to int64_t is
                // undefined. INT64_MAX rounds to 2^63 as a double, so it passes the test above
                // against 2^63 as a float and is rejected here.
                if (fv >= 9223372036854775808.0 || fv < -9223372036854775808.0) return false;
                // Catches integers that lost digits as doubles: 9007199254740993 rounds to
                // 9007199254740992.0 and looks equal to that float, but the float cast back gives
                // ...992, so the two differ.
                if (static_cast<int64_t>(fv) != i.as_int()) return false;
                continue;
            }
            return false;
        }
        switch (a.kind()) {
            case ValueKind::Unit: break;
            case ValueKind::Bool: if (a.as_bool() != b.as_bool()) return false; break;
            case ValueKind::Int: if (a.as_int() != b.as_int()) return false; break;
            // NaN is unequal to itself, and so is an array that holds one, as arrays have no
            // shortcut for being the same object. 0.0 and -0.0 are equal.
            case ValueKind::Float: if (!(a.as_float() == b.as_float())) return false; break;
            case ValueKind::Char: if (a.as_char() != b.as_char()) return false; break;
            case ValueKind::String:
                // Two values sharing one heap string are equal without reading the bytes.
                if (a.heap() != b.heap() && a.as_string() != b.as_string()) return false;
                break;
            case ValueKind::Range:
                if (a.range_start() != b.range_start() || a.range_end() != b.range_end() ||
                    a.range_inclusive() != b.range_inclusive())
                    return false;
                break;
            case ValueKind::Array: {
                const auto& x = a.as_array();
                const auto& y = b.as_array();
                if (x.size() != y.size()) return false;
                for (size_t k = 0; k < x.size(); ++k) work.emplace_back(&x[k], &y[k]);
                break;
            }
            case ValueKind::Map: {
                const auto& x = a.as_map();
                const auto& y = b.as_map();
                if (x.size() != y.size()) return false;
                // Both maps iterate in ascending key order, so equal key sets line up pair by pair
                // and no lookup is needed. The sizes were found equal above, so j can't run past
                // its end while i is valid.
                for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                    if (i->first != j->first) return false;
                    work.emplace_back(&i->second, &j->second);
                }
                break;
            }
            // Function pointers are equal only when they are the same heap object.
            case ValueKind::FnPtr: if (a.heap() != b.heap()) return false; break;
            case ValueKind::Custom: return false;
            case ValueKind::Cell: return false;  // a cell locked for writing
        }
    }
    return true;
}

// Three-way order: -1, 0 or 1, 2 when either number is NaN, and nullopt for kinds that have no
// order between them, such as a string and an integer. Callers must handle 2 before reading the
// sign.
std::optional<int> compare_values(const ScriptValue& a0, const ScriptValue& b0) {
    const ScriptValue& a = look_through(a0);
    const ScriptValue& b = look_through(b0);
    // Integers are compared as integers, since large neighbours could round to the same double.
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
    if (is_number(a) && is_number(b)) {
        double x = as_double(a), y = as_double(b);
        if (std::isnan(x) || std::isnan(y)) return 2;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.is_string() && b.is_string()) {
        int c = a.as_string().compare(b.as_string());
        // compare may return any positive or negative number, so only its sign is kept; a raw 2
        // would be mistaken for the NaN code.
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.is_char() && b.is_char()) return a.as_char() < b.as_char() ? -1 : a.as_char() > b.as_char() ? 1 : 0;
    return std::nullopt;
}

}  // namespace marrowvine::lang
