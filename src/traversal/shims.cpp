/*
 * Combines two property values under an operator token and passes on the allocation counters. A
 * combination first settles the operators that are not arithmetic, then a null left side, and only
 * then hands two numbers to the arithmetic helper. Failures come back as reason texts, not
 * exceptions, and no state is kept between calls.
 */
#include "traversal/shims.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/alloc_tracking.hpp"

namespace marrowvine::traversal::shim {
namespace {

using value::ElementProperty;

// Two integers stay an integer and overflow is an error; if either side is a float, both are
// computed as doubles. So 2 and 3 sum to integer 5, while 2 and 0.5 sum to 2.5.
std::expected<ElementProperty, std::string> arith(Operator op, const value::Number& a, const value::Number& b) {
    if (a.is_int() && b.is_int()) {
        const std::int64_t x = a.as_int(), y = b.as_int();
        std::int64_t r = 0;
        switch (op) {
            case Operator::sum:
            case Operator::sumLong:
                if (__builtin_add_overflow(x, y, &r)) return std::unexpected("integer overflow");
                return ElementProperty::integer(r);
            case Operator::minus:
                if (__builtin_sub_overflow(x, y, &r)) return std::unexpected("integer overflow");
                return ElementProperty::integer(r);
            case Operator::mult:
                if (__builtin_mul_overflow(x, y, &r)) return std::unexpected("integer overflow");
                return ElementProperty::integer(r);
            case Operator::div:
                if (y == 0) return std::unexpected("division by zero");
                // The one quotient that does not fit: 2^63 is above INT64_MAX, and the division
                // itself would be undefined behaviour, so it is tested first.
                if (x == INT64_MIN && y == -1) return std::unexpected("integer overflow");
                // Truncates toward zero: -7 divided by 2 gives -3.
                return ElementProperty::integer(x / y);
            case Operator::max: return ElementProperty::integer(std::max(x, y));
            case Operator::min: return ElementProperty::integer(std::min(x, y));
            default: break;
        }
    }
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    const double x = a.is_int() ? double(a.as_int()) : a.as_float();
    const double y = b.is_int() ? double(b.as_int()) : b.as_float();
    switch (op) {
        case Operator::sum:
        case Operator::sumLong: return ElementProperty::floating(x + y);
        case Operator::minus: return ElementProperty::floating(x - y);
        case Operator::mult: return ElementProperty::floating(x * y);
        // Unlike the integer case, a zero divisor is no error: the result is an infinity or NaN.
        case Operator::div: return ElementProperty::floating(x / y);
        // fmax and fmin ignore a single NaN and return the other operand.
        case Operator::max: return ElementProperty::floating(std::fmax(x, y));
        case Operator::min: return ElementProperty::floating(std::fmin(x, y));
        default: break;
    }
    return std::unexpected("operator cannot combine numbers");
}

}  // namespace

std::expected<ElementProperty, std::string> apply_owned(Operator op, ElementProperty left, ElementProperty right) {
    if (op == Operator::assign) return right;
    if (op == Operator::and_ || op == Operator::or_) {
        if (!left.is_bool() || !right.is_bool()) return std::unexpected("expected booleans");
        const bool r = op == Operator::and_ ? (left.boolean_value() && right.boolean_value())
                                            : (left.boolean_value() || right.boolean_value());
        return ElementProperty::boolean(r);
    }
    // An array on the right is spliced in one level deep, anything else is appended whole: [1]
    // with [2, 3] gives [1, 2, 3], and [1] with 4 gives [1, 4].
    if (op == Operator::addAll) {
        if (!left.is_array()) return std::unexpected("expected an array");
        auto items = left.items();
        if (right.is_array()) {
            for (const auto& i : right.items()) items.push_back(i);
        } else {
            items.push_back(std::move(right));
        }
        return ElementProperty::array(std::move(items));
    }
    // A null left counts as nothing accumulated yet, so the right value is returned whatever its
    // kind. A null right gets no such treatment and fails the number check.
    if (left.is_null()) return right;
    if (!left.is_number() || !right.is_number()) return std::unexpected("expected numbers");
    return arith(op, left.number(), right.number());
}

// Clamped so that a figure above INT64_MAX does not turn negative in the signed result.
std::int64_t global_live_bytes() {
    const std::uint64_t live = base::alloc_tracking::global_live_bytes();
    return live > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(live);
}
std::uint64_t thread_allocated_bytes() { return base::alloc_tracking::thread_allocated_bytes(); }
std::int64_t thread_live_bytes() { return base::alloc_tracking::thread_live_bytes(); }
std::uint64_t thread_alloc_count() { return base::alloc_tracking::thread_alloc_count(); }

}  // namespace marrowvine::traversal::shim
