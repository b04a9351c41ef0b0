#pragma once
// P: the value tests of the query language (P.eq(1), P.between(1, 5),
// TextP.containing("a"), P.typeOf(GType.LONG)) combined with and, or and not.

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/traverser_error.hpp"
#include "value/element_property.hpp"
#include "value/path_arena.hpp"
#include "value/predicate/predicate_context.hpp"
#include "value/tokens/gtype.hpp"
#include "value/traverser_value.hpp"

namespace re2 {
class RE2;
}

namespace marrowvine::value::predicate {

using error::BoxedTraverserError;
template <class T>
using PResult = std::expected<T, BoxedTraverserError>;

// A predicate operand: string, number, boolean, UUID or null.
class PValue {
public:
    enum class Kind : std::uint8_t { String, Number, Boolean, Uuid, Null };

    PValue() : v_(std::monostate{}) {}
    static PValue string(std::string_view s) { return PValue(SmallString(s)); }
    static PValue number(Number n) { return PValue(n); }
    static PValue integer(std::int64_t i) { return PValue(Number::integer(i)); }
    static PValue floating(double d) { return PValue(Number::floating(d)); }
    static PValue boolean(bool b) { return PValue(b); }
    static PValue uuid(Uuid u) { return PValue(u); }
    static PValue null() { return PValue(); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const SmallString* as_string() const { return std::get_if<SmallString>(&v_); }
    const Number* as_number() const { return std::get_if<Number>(&v_); }
    const bool* as_boolean() const { return std::get_if<bool>(&v_); }
    const Uuid* as_uuid() const { return std::get_if<Uuid>(&v_); }
    bool is_null() const { return kind() == Kind::Null; }

    PValue clone() const { return *this; }
    friend bool operator==(const PValue& a, const PValue& b) = default;

private:
    template <class T>
    explicit PValue(T v) : v_(std::move(v)) {}
    std::variant<SmallString, Number, bool, Uuid, std::monostate> v_;
};

// A compiled regular expression with its source text, shared by every copy.
class TextRegex {
public:
    static constexpr std::int64_t MAX_PROGRAM_BYTES = 1048576;

    static PResult<TextRegex> new_(std::string_view pattern);
    bool is_match(std::string_view text) const;
    const std::string& pattern() const;

private:
    struct Compiled;
    explicit TextRegex(std::shared_ptr<const Compiled> c) : compiled_(std::move(c)) {}
    std::shared_ptr<const Compiled> compiled_;
};

// The reason text of a failed compilation: the text after "error: " on the last
// line of the engine's message that starts with it, or the whole message.
std::string pattern_error_reason(std::string_view message);

// The ordering view of one property value.
class Scalar {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, Text, Uuid };

    static std::optional<Scalar> of(const ElementProperty& value);
    static Scalar null() { return Scalar(Kind::Null); }
    static Scalar boolean_of(bool b) {
        Scalar s(Kind::Boolean);
        s.boolean_ = b;
        return s;
    }
    static Scalar number_of(const Number& n) {
        Scalar s(Kind::Number);
        s.number_ = &n;
        return s;
    }
    static Scalar uuid_of(Uuid u) {
        Scalar s(Kind::Uuid);
        s.uuid_ = u;
        return s;
    }
    static Scalar text(std::string_view t) {
        Scalar s(Kind::Text);
        s.text_ = t;
        return s;
    }
    static Scalar owned_text(SmallString t) {
        Scalar s(Kind::Text);
        s.owned_ = std::move(t);
        s.text_ = s.owned_->view();
        return s;
    }

    Kind kind() const { return kind_; }
    bool boolean() const { return boolean_; }
    const Number& number() const { return *number_; }
    std::string_view text() const { return owned_ ? owned_->view() : text_; }
    Uuid uuid() const { return uuid_; }

private:
    explicit Scalar(Kind k) : kind_(k) {}
    Kind kind_;
    bool boolean_ = false;
    const Number* number_ = nullptr;
    std::string_view text_;
    Uuid uuid_{};
    std::optional<SmallString> owned_;
};

enum class Ordering : std::uint8_t { Less, Equal, Greater, Incomparable };

// Scalar against operand, value first; kinds never convert into each other.
Ordering compare_scalar(const Scalar& value, const PValue& operand);

class P {
public:
    enum class Kind : std::uint8_t {
        eq, neq, lt, gt, lte, gte, within, without, inside, outside, between,
        starting_with, not_starting_with, ending_with, not_ending_with, containing, not_containing,
        regex, not_regex, typeOf, and_, or_, not_,
    };

    static P compare(Kind kind, PValue operand);  // eq .. gte and the six text forms
    static P eq(PValue v) { return compare(Kind::eq, std::move(v)); }
    static P neq(PValue v) { return compare(Kind::neq, std::move(v)); }
    static P lt(PValue v) { return compare(Kind::lt, std::move(v)); }
    static P gt(PValue v) { return compare(Kind::gt, std::move(v)); }
    static P lte(PValue v) { return compare(Kind::lte, std::move(v)); }
    static P gte(PValue v) { return compare(Kind::gte, std::move(v)); }
    static P within(std::vector<PValue> values);
    static P without(std::vector<PValue> values);
    static P range(Kind kind, PValue lower, PValue upper);  // inside, outside, between
    static P inside(PValue lo, PValue hi) { return range(Kind::inside, std::move(lo), std::move(hi)); }
    static P outside(PValue lo, PValue hi) { return range(Kind::outside, std::move(lo), std::move(hi)); }
    static P between(PValue lo, PValue hi) { return range(Kind::between, std::move(lo), std::move(hi)); }
    static P regex(TextRegex re);
    static P not_regex(TextRegex re);
    static P type_of(GType type);
    static P and_(P left, P right);
    static P or_(P left, P right);
    static P not_(P inner);
    // What has(key, n) tests a stored number by: equality as property values have it, under which
    // an integer and a float are never equal (P.eq(9) passes a stored 9.0, has(key, 9) does not).
    // For an integer, or a finite float with a fraction; none for any other number, whose
    // equality the numeric program cannot state.
    static std::optional<P> same_number(const Number& n);

    P(const P& other);
    P(P&&) noexcept = default;
    P& operator=(const P& other);
    P& operator=(P&&) noexcept = default;
    ~P();
    P clone() const { return *this; }

    Kind kind() const { return kind_; }
    // Levels of the tree (a leaf is 1). Evaluation, rendering, copying and
    // dropping recurse this deep, so builders of predicates bound it.
    std::uint32_t depth() const { return depth_; }
    // The operand of a one-operand leaf.
    const PValue& operand() const { return operands_.front(); }
    // within/without: the list; inside/outside/between: lower and upper.
    const std::vector<PValue>& operands() const { return operands_; }
    const TextRegex& text_regex() const { return *regex_; }
    const GType& gtype() const { return *type_; }
    const P& left() const { return *left_; }   // and, or; not: the inner predicate
    const P& right() const { return *right_; }

    // Tests one traverser value. `path` is the traverser's path (none: PathRef::none());
    // `resolve` turns on step-label resolution for eq and neq.
    PResult<bool> test_resolving(const EvalContext& ctx, const TraverserValue& value, PathRef path,
                                 bool resolve) const {
        if (numeric_tree_) {
            if (const auto* c = value.as<tv::Computed>(); c != nullptr && c->value.is_number()) {
                const Number& n = c->value.number();
                if (int_range_ && n.is_int())
                    return static_cast<std::uint64_t>(n.as_int()) - static_cast<std::uint64_t>(range_lo_) <= range_span_;
                return test_number(n);
            }
        }
        return test_general(ctx, value, path, resolve);
    }
    // Whether test_stored_number answers for every number: the tree compares numbers only.
    bool numeric_only() const { return numeric_tree_; }
    // The outcome test_resolving gives a computed number, tested in place; numeric_only() trees only.
    bool test_stored_number(const Number& n) const {
        if (int_range_ && n.is_int())
            return static_cast<std::uint64_t>(n.as_int()) - static_cast<std::uint64_t>(range_lo_) <= range_span_;
        return test_number(n);
    }
    // A tree of one leaf comparing with a number, told once for a caller that tests many
    // numbers: each test gives what test_stored_number gives.
    struct NumberLeaf {
        std::uint8_t pass_mask = 0;
        bool int_operand = false;
        std::int64_t integer = 0;
        double floating = 0;  // the operand as a float, as an integer is compared with a float
        bool test_float(double x) const {
            const double y = floating;
            const int c = (x == x && y == y) ? (x > y) - (x < y) : 2;
            return (pass_mask >> (c + 1)) & 1;
        }
        // An integer is tested against the tree's integer interval where it has one, as there.
        bool int_range = false;
        std::int64_t range_lo = 0;
        std::uint64_t range_span = 0;
        bool test_int(std::int64_t v) const {
            if (int_range) return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(range_lo) <= range_span;
            if (!int_operand) return test_float(static_cast<double>(v));
            return (pass_mask >> ((v > integer) - (v < integer) + 1)) & 1;
        }
    };
    std::optional<NumberLeaf> number_leaf() const {
        if (!numeric_tree_ || numeric_shape_ != NumShape::Leaf) return std::nullopt;
        const NumStep& step = numeric_.front();
        NumberLeaf leaf;
        leaf.pass_mask = step.pass_mask;
        leaf.int_operand = step.operand.is_int();
        leaf.integer = leaf.int_operand ? step.operand.as_int() : 0;
        leaf.floating = leaf.int_operand ? static_cast<double>(step.operand.as_int()) : step.operand.as_float();
        leaf.int_range = int_range_;
        leaf.range_lo = range_lo_;
        leaf.range_span = range_span_;
        return leaf;
    }
    // Orders a value against one operand.
    static PResult<Ordering> compare_value(const GraphReader& graph, const TraverserValue& value,
                                           const PValue& operand);
    // Tests a set of strings (an element's labels, say) at once.
    PResult<bool> test_set(const EvalContext& ctx, std::span<const std::string_view> strings) const;

    // where() resolution of label and side-effect operands.
    PResult<bool> test_where(const EvalContext& ctx, const TraverserValue& value, PathRef path) const;
    PResult<std::optional<bool>> test_where_by(const EvalContext& ctx, const TraverserValue& value, PathRef path,
                                               ByProjector& by, std::size_t offset) const;
    PResult<std::optional<bool>> resolve_side_effect(const EvalContext& ctx, const TraverserValue& value,
                                                     PathRef path) const;
    static PResult<bool> compare_to_labelled(Kind kind, const EvalContext& ctx, const TraverserValue& value,
                                             const TraverserValue& labelled);
    // The labels the where() lookups read: the label operands of the tree.
    std::vector<std::string> label_operands() const;
    std::size_t label_operand_count() const;
    // Whether a leaf's operand names a step label (eq .. gte with a string operand).
    bool has_label_operand() const;

    friend bool operator==(const P& a, const P& b);

private:
    explicit P(Kind k) : kind_(k) {}
    PResult<bool> test_general(const EvalContext& ctx, const TraverserValue& value, PathRef path, bool resolve) const;
    // A tree whose leaves all compare with a number operand is also kept as a
    // postfix program over one number; leaves are pure, so no short-circuit is needed.
    struct NumStep {
        Kind kind;
        // Leaves: bit (c + 1) is set when the outcome c passes (c: -1 less, 0 equal,
        // 1 greater, 2 incomparable), so evaluation needs no data-dependent branch.
        std::uint8_t pass_mask = 0;
        Number operand;
    };
    static constexpr std::size_t MAX_NUMERIC_DEPTH = 32;
    static std::uint8_t pass_mask_of(Kind k) {
        switch (k) {
            case Kind::eq: return 0b0010;
            case Kind::neq: return 0b1101;
            case Kind::lt: return 0b0001;
            case Kind::gt: return 0b0100;
            case Kind::lte: return 0b0011;
            default: return 0b0110;  // gte
        }
    }
    static int compare_numbers_branchless(const Number& n, const Number& o) {
        if (n.is_int() && o.is_int()) return (n.as_int() > o.as_int()) - (n.as_int() < o.as_int());
        double x = n.is_int() ? static_cast<double>(n.as_int()) : n.as_float();
        double y = o.is_int() ? static_cast<double>(o.as_int()) : o.as_float();
        int ordered = (x > y) - (x < y);
        return (x == x && y == y) ? ordered : 2;
    }
    // The common program shapes run without the loop: one leaf, or two leaves under and/or.
    enum class NumShape : std::uint8_t { General, Leaf, And2, Or2 };
    static bool leaf_passes(const NumStep& step, const Number& n) {
        return (step.pass_mask >> (compare_numbers_branchless(n, step.operand) + 1)) & 1;
    }
    bool test_number(const Number& n) const {
        const NumStep* steps = numeric_.data();
        switch (numeric_shape_) {
            case NumShape::Leaf: return leaf_passes(steps[0], n);
            case NumShape::And2: return leaf_passes(steps[0], n) & leaf_passes(steps[1], n);
            case NumShape::Or2: return leaf_passes(steps[0], n) | leaf_passes(steps[1], n);
            case NumShape::General: break;
        }
        bool stack[MAX_NUMERIC_DEPTH];
        std::size_t h = 0;
        for (const NumStep& step : numeric_) {
            switch (step.kind) {
                case Kind::and_: --h; stack[h - 1] = stack[h - 1] & stack[h]; break;
                case Kind::or_: --h; stack[h - 1] = stack[h - 1] | stack[h]; break;
                case Kind::not_: stack[h - 1] = !stack[h - 1]; break;
                default:
                    stack[h++] = (step.pass_mask >> (compare_numbers_branchless(n, step.operand) + 1)) & 1;
            }
        }
        return stack[0];
    }
    // The numeric program of a within() or without() whose operands are all numbers.
    void list_numeric();
    // Joins the children's numeric programs under a connective, or drops them.
    void adopt_numeric(Kind connective, P* left, P* right);
    // A leaf, or two leaves under and, over integer operands passes exactly the integers of one
    // interval; integer values are then tested against it alone.
    void update_int_range();
    PResult<bool> test_eq(const EvalContext& ctx, const TraverserValue& value, PathRef path, bool resolve) const;
    PResult<bool> test_text(const GraphReader& g, const TraverserValue& value) const;
    PResult<bool> test_type(const GraphReader& g, const TraverserValue& value) const;

    Kind kind_;
    std::vector<PValue> operands_;
    std::optional<TextRegex> regex_;
    std::optional<GType> type_;
    std::unique_ptr<P> left_;
    std::unique_ptr<P> right_;
    std::uint32_t depth_ = 1;
    bool numeric_tree_ = false;
    NumShape numeric_shape_ = NumShape::General;
    bool int_range_ = false;
    std::int64_t range_lo_ = 0;
    std::uint64_t range_span_ = 0;  // hi - lo, modulo 2^64
    std::size_t numeric_depth_ = 0;
    std::vector<NumStep> numeric_;
};

// The value in the traverser's path that carries the label, newest position first.
std::optional<TraverserValue> find_labelled(const PathArena* paths, PathRef path, std::string_view label);
// The same, borrowed from the arena without a copy; null when no position carries it.
const TraverserValue* find_labelled_ref(const PathArena* paths, PathRef path, std::string_view label);

// The text of a value for the TextP forms: strings, ids and labels; none otherwise.
PResult<std::optional<TraverserValue::Text>> text_operand(const GraphReader& g, const TraverserValue& value);

// Script text that rebuilds the predicate: P.gt(30), TextP.containing("a"), P.gt(1).and(P.lt(5)).
std::string render_predicate(const P& predicate);
void write_predicate(std::string& out, const P& predicate);

}  // namespace marrowvine::value::predicate

namespace marrowvine::value {
using predicate::P;
using predicate::PValue;
using predicate::TextRegex;
}  // namespace marrowvine::value
