/*
 * Combines two property values under one operator and returns either the new value or an error
 * describing both operands. apply_owned is the dispatcher: it moves the operands into arithmetic,
 * extreme, logical or add_all, and handles assign and sumLong itself. Integer results come from
 * integer_result, which signals trouble with an empty optional that the caller turns into a
 * specific failure; float results come from float_result. Failures are built from the operands'
 * text, so an operand must not be moved from before a path that can still fail.
 */
#include "value/operator/operator.hpp"

#include <array>
#include <cmath>

#include "base/utf8.hpp"
#include "value/literal/literal.hpp"
#include "value/scalar.hpp"

namespace marrowvine::value::operator_ {

using error::OperatorFailure;

namespace {
// Indexed by the numeric value of Operator, so the order must match the enum. A new operator needs
// its name at the same position.
constexpr std::array<std::string_view, 11> NAMES = {"sum", "minus", "mult",   "div",   "max",    "min",
                                                    "assign", "and", "or", "addAll", "sumLong"};

std::unexpected<error::ValueError> failure(Operator op, OperatorFailure kind, const ElementProperty& l,
                                           const ElementProperty& r) {
    return std::unexpected(fail(op, std::move(kind), l, r));
}

OperatorFailure incompatible(std::string_view expected) {
    return OperatorFailure{OperatorFailure::IncompatibleOperands{expected}};
}

// Integers beyond 2^53 in magnitude may be rounded here, so mixed int and float operations work on
// the nearest double.
double as_double(const Number& n) { return n.is_int() ? static_cast<double>(n.as_int()) : n.as_float(); }

// -0.0 == 0.0 holds, so both zeros take the first branch and come out as +0.0. Without it 0.0 *
// -1.0 would be displayed as "-0".
double positive_zero(double x) { return x == 0.0 ? 0.0 : x; }

bool is_scalar_operand(const ElementProperty& v) {
    return v.is_null() || v.is_string() || v.is_number() || v.is_bool() || v.is_uuid();
}

std::string_view type_word(const ElementProperty& v) {
    switch (v.kind()) {
        case PropertyKind::Null: return "null";
        case PropertyKind::Number: return v.number().is_int() ? "int64" : "float64";
        case PropertyKind::Boolean: return "boolean";
        case PropertyKind::Uuid: return "uuid";
        case PropertyKind::PropertyMap:
        case PropertyKind::ValueMap: return "map";
        case PropertyKind::Array: return "list";
        case PropertyKind::VertexRef: return "vertex";
        case PropertyKind::EdgeRef: return "edge";
        case PropertyKind::String:
        case PropertyKind::Compressed: return "string";
    }
    return "null";
}

// Inserts `from` into `into`: present keys keep their place and take the new value.
void merge_value_maps(ValueMap& into, ValueMap from) {
    for (auto& entry : std::move(from).into_entries()) into.insert(std::move(entry.key), std::move(entry.value));
}

}  // namespace

std::string_view display(Operator op) {
    auto i = static_cast<std::size_t>(op);
    // A value outside the enum reads as "sum" instead of indexing past the table.
    return i < NAMES.size() ? NAMES[i] : std::string_view("sum");
}

std::string token_literal(Operator op) { return "Operator." + std::string(display(op)); }

error::ValueError fail_named(std::string_view name, OperatorFailure kind, const ElementProperty& left,
                             const ElementProperty& right) {
    return error::ValueError(error::ValueError::OperatorFailed{name, std::move(kind), describe(left), describe(right)});
}

error::ValueError fail(Operator op, OperatorFailure kind, const ElementProperty& left, const ElementProperty& right) {
    return fail_named(display(op), std::move(kind), left, right);
}

std::string describe(const ElementProperty& value) {
    std::string text = literal::script_literal(value);
    std::size_t chars = 0;
    std::size_t i = 0;
    // Counts decoded characters, not bytes, and advances i by whole UTF-8 sequences, so the cut
    // never splits one. A literal of exactly 48 characters ends with i at text.size() and gets no
    // ellipsis.
    while (i < text.size() && chars < 48) {
        i += base::utf8::decode(text, i).size;
        ++chars;
    }
    if (i < text.size()) {
        text.resize(i);
        text += literal::ELLIPSIS;
    }
    // The type word is added after the cut, so it survives however long the literal is.
    text += " (";
    text += type_word(value);
    text += ")";
    return text;
}

ValueMap into_value_map(ElementProperty value) {
    // A value map is moved out whole, while a property map is rebuilt entry by entry. Other kinds
    // give the same empty result as an empty map, so a caller that cares must check the kind
    // first, as add_all does.
    if (value.is_value_map()) return std::move(value.vmap_mut());
    ValueMap out;
    if (value.kind() == PropertyKind::PropertyMap) {
        for (auto& entry : std::move(value.map_mut()).into_entries())
            out.insert(ElementProperty::string(std::move(entry.key)), std::move(entry.value));
    }
    return out;
}

std::optional<std::int64_t> integer_result(Operator op, std::int64_t x, std::int64_t y) noexcept {
    std::int64_t r = 0;
    switch (op) {
        case Operator::sum:
        case Operator::sumLong:
            if (__builtin_add_overflow(x, y, &r)) return std::nullopt;
            return r;
        case Operator::minus:
            if (__builtin_sub_overflow(x, y, &r)) return std::nullopt;
            return r;
        case Operator::mult:
            if (__builtin_mul_overflow(x, y, &r)) return std::nullopt;
            return r;
        case Operator::div:
            // INT64_MIN / -1 would be 2^63, one more than int64 holds, and is undefined in C++
            // just like division by zero. Other quotients truncate toward zero: -7 / 2 gives -3.
            if (y == 0 || (x == INT64_MIN && y == -1)) return std::nullopt;
            return x / y;
        default: return std::nullopt;
    }
}

std::expected<ElementProperty, error::ValueError> arithmetic(Operator op, ElementProperty left,
                                                             ElementProperty right) {
    // A null on either side leaves the running value as it was: 5 with null stays 5, and null with
    // 5 stays null.
    if (left.is_null() || right.is_null()) return left;
    if (!left.is_number() || !right.is_number()) return failure(op, incompatible("number"), left, right);
    const Number& a = left.number();
    const Number& b = right.number();
    if (a.is_int() && b.is_int()) {
        if (auto r = integer_result(op, a.as_int(), b.as_int())) return ElementProperty::integer(*r);
        // integer_result does not say why it failed. For the four operators sent here, a zero
        // divisor is one cause and overflow the only other.
        const bool by_zero = op == Operator::div && b.as_int() == 0;
        return failure(op, by_zero ? OperatorFailure{OperatorFailure::DivisionByZero{}}
                                   : OperatorFailure{OperatorFailure::Overflow{}},
                       left, right);
    }
    // One float operand is enough to make the result a float. Nothing fails on this path: 1 / 0.0
    // gives infinity, whereas the integers 1 / 0 give DivisionByZero.
    return ElementProperty::floating(float_result(op, as_double(a), as_double(b)));
}

double float_result(Operator op, double x, double y) noexcept {
    double r;
    switch (op) {
        case Operator::sum: r = x + y; break;
        case Operator::minus: r = x - y; break;
        case Operator::mult: r = x * y; break;
        // Every operator other than the three above divides, so callers must pass only sum, minus,
        // mult or div.
        default: r = x / y;
    }
    return positive_zero(r);
}

namespace {

std::expected<ElementProperty, error::ValueError> extreme(Operator op, ElementProperty left, ElementProperty right) {
    const bool want_max = op == Operator::max;
    // Null counts as absent, so the other operand wins: max of null and 5 is 5. Two nulls give
    // null.
    if (left.is_null()) return right;
    if (right.is_null()) return left;
    if (left.is_number() && right.is_number()) {
        const Number& a = left.number();
        const Number& b = right.number();
        if (a.is_int() && b.is_int()) {
            bool keep_left = want_max ? a.as_int() >= b.as_int() : a.as_int() <= b.as_int();
            // A tie keeps the left value. The explicit moves matter because a conditional
            // expression is not moved from implicitly and would copy the operand.
            return keep_left ? std::move(left) : std::move(right);
        }
        double x = as_double(a);
        double y = as_double(b);
        // NaN spreads to the result from either side. The comparisons below are false for NaN and
        // would otherwise just pick y.
        if (std::isnan(x) || std::isnan(y)) return ElementProperty::floating(std::nan(""));
        double r = want_max ? (x >= y ? x : y) : (x <= y ? x : y);
        // A mixed pair yields a float even when the integer wins: max of 3 and 2.5 is 3.0.
        return ElementProperty::floating(positive_zero(r));
    }
    auto order = scalar::compare_scalars(left, right);
    if (!order)
        return failure(op, incompatible("two numbers or two values of one scalar kind"), left, right);
    bool keep_left = want_max ? *order >= 0 : *order <= 0;
    return keep_left ? std::move(left) : std::move(right);
}

std::expected<ElementProperty, error::ValueError> logical(Operator op, ElementProperty left, ElementProperty right) {
    if (left.is_null()) {
        // Null is neutral for both operators: null with true gives true, and two nulls give null.
        // Null with a non-boolean falls through to the failure at the end.
        if (right.is_null() || right.is_bool()) return right;
    } else if (right.is_null()) {
        if (left.is_bool()) return left;
    } else if (left.is_bool() && right.is_bool()) {
        bool r = op == Operator::and_ ? (left.boolean_value() && right.boolean_value())
                                      : (left.boolean_value() || right.boolean_value());
        return ElementProperty::boolean(r);
    }
    return failure(op, incompatible("boolean"), left, right);
}

std::expected<ElementProperty, error::ValueError> add_all(ElementProperty left, ElementProperty right) {
    if (left.is_array()) {
        if (right.is_array()) {
            auto& items = left.items_mut();
            // Items are appended one by one, so the lists are joined flat and not nested;
            // duplicates stay.
            for (auto& item : right.items_mut()) items.push_back(std::move(item));
            return left;
        }
        // A list takes only a null, string, number, boolean or UUID as a single new item. A map or
        // a vertex, for example, falls through to the failure with both operands still intact.
        if (is_scalar_operand(right)) {
            left.items_mut().push_back(std::move(right));
            return left;
        }
    } else {
        const bool left_map = left.kind() == PropertyKind::PropertyMap || left.is_value_map();
        const bool right_map = right.kind() == PropertyKind::PropertyMap || right.is_value_map();
        // Two property maps merge in place and stay a property map. This case must come before the
        // general one, which would turn the result into a value map.
        if (left.kind() == PropertyKind::PropertyMap && right.kind() == PropertyKind::PropertyMap) {
            auto& into = left.map_mut();
            for (auto& entry : std::move(right.map_mut()).into_entries())
                into.insert(std::move(entry.key), std::move(entry.value));
            return left;
        }
        if (left_map && right_map) {
            // At least one side is a value map here, so both are brought to that form. The left
            // entries go in first, and on a shared key the right value wins.
            ValueMap merged = into_value_map(std::move(left));
            merge_value_maps(merged, into_value_map(std::move(right)));
            return std::move(merged).into_property();
        }
    }
    return failure(Operator::addAll, incompatible("two lists, two maps, or a list and a value"), left, right);
}

}  // namespace

std::expected<ElementProperty, error::ValueError> apply_owned(Operator op, ElementProperty left,
                                                              ElementProperty right) {
    switch (op) {
        case Operator::sum:
        case Operator::minus:
        case Operator::mult:
        case Operator::div: return arithmetic(op, std::move(left), std::move(right));
        case Operator::max:
        case Operator::min: return extreme(op, std::move(left), std::move(right));
        // The running value is dropped, even when the new one is null.
        case Operator::assign: return right;
        case Operator::and_:
        case Operator::or_: return logical(op, std::move(left), std::move(right));
        case Operator::addAll: return add_all(std::move(left), std::move(right));
        case Operator::sumLong: {
            // Stricter than sum: a null or a float on either side is refused, so null with 5 fails
            // here where sum would return null. With two integers, an empty result can only mean
            // overflow.
            if (left.is_number() && right.is_number() && left.number().is_int() && right.number().is_int()) {
                if (auto r = integer_result(op, left.number().as_int(), right.number().as_int())) {
                    return ElementProperty::integer(*r);
                }
                return failure(op, OperatorFailure{OperatorFailure::Overflow{}}, left, right);
            }
            return failure(op, incompatible("two int64 values"), left, right);
        }
    }
    return right;
}

}  // namespace marrowvine::value::operator_
