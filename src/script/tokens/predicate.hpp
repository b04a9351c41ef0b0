// ArgP: the predicate value every predicate spelling of scripts builds
// (P.gt(30), TextP.containing("a"), within(1, 2), p.and(q)). Operands stay the
// script values they were given; the conversion to the engine predicate happens
// when a traversal is lowered.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "value/predicate/predicate.hpp"
#include "value/tokens/gtype.hpp"

namespace marrowvine::script::tokens::predicate {

class ArgP {
public:
    // Numbered as the engine predicate's variants; the conversion maps n to n.
    enum class Kind : std::uint8_t {
        Eq, Neq, Lt, Gt, Lte, Gte, WithIn, WithOut, Inside, Outside, Between,
        StartingWith, NotStartingWith, EndingWith, NotEndingWith, Containing, NotContaining,
        Regex, NotRegex, TypeOf, And, Or, Not,
    };

    // Eq .. Gte and StartingWith .. NotContaining.
    static ArgP one(Kind kind, lang::ScriptValue operand);
    // WithIn, WithOut.
    static ArgP list(Kind kind, std::vector<lang::ScriptValue> values);
    // Inside, Outside, Between: lower then upper, as given.
    static ArgP two(Kind kind, lang::ScriptValue first, lang::ScriptValue second);
    static ArgP regex(Kind kind, value::TextRegex compiled);  // Regex, NotRegex
    static ArgP type_of(value::GType type);
    static ArgP and_(ArgP left, ArgP right);
    static ArgP or_(ArgP left, ArgP right);
    static ArgP not_(ArgP inner);

    ArgP(const ArgP& other);
    ArgP(ArgP&&) noexcept = default;
    ArgP& operator=(const ArgP& other);
    ArgP& operator=(ArgP&&) noexcept = default;
    ~ArgP();

    Kind kind() const { return kind_; }
    // "Eq" ... "Not".
    std::string_view enum_type() const;
    // One operand, two operands, or the WithIn/WithOut list.
    const std::vector<lang::ScriptValue>& operands() const { return operands_; }
    const value::TextRegex& text_regex() const { return *regex_; }
    const value::GType& gtype() const { return *type_; }
    const ArgP& left() const { return *left_; }  // And, Or; Not: the inner predicate
    const ArgP& right() const { return *right_; }
    // Levels of the tree; a leaf is 1.
    std::uint32_t depth() const { return depth_; }

private:
    explicit ArgP(Kind k) : kind_(k) {}
    Kind kind_;
    std::vector<lang::ScriptValue> operands_;
    std::optional<value::TextRegex> regex_;
    std::optional<value::GType> type_;
    std::unique_ptr<ArgP> left_;
    std::unique_ptr<ArgP> right_;
    std::uint32_t depth_ = 1;
};

// What `value` returns for the two-operand and the And/Or variants.
struct ArgPPair {
    lang::ScriptValue first;
    lang::ScriptValue second;
};

// The list rule of within/without: an array (also in a readable shared cell)
// gives its elements, any other value a list of itself.
ArgP script_p_within(lang::ScriptValue value);
ArgP script_p_without(lang::ScriptValue value);

// The canonical text: P.gt(30), TextP.starting_with("a"), P.gt(1).and(P.lt(5)).
std::string to_string(const ArgP& p);
// The `value` property.
lang::ScriptValue get_value(const ArgP& p);

// The combinators and `not`: the argument must be a predicate value (also in a
// shared cell), else the argument mismatch of the step; deeper trees than the
// value-depth bound are refused.
std::expected<ArgP, lang::ScriptEvalError> combine(std::string_view step, const ArgP* receiver,
                                                   const lang::ScriptValue& argument, std::uint32_t depth_bound);

// A compiled pattern for regex/not_regex, or the compile error as a runtime error.
std::expected<ArgP, lang::ScriptEvalError> regex_predicate(ArgP::Kind kind, std::string_view pattern);

}  // namespace marrowvine::script::tokens::predicate

namespace marrowvine::script::tokens {
using predicate::ArgP;
}
