/*
 * Builds script predicates as trees and gives back their text and their property value. Leaves
 * hold script operands, a compiled pattern or a type, while And, Or and Not own child predicates
 * and record the height of the tree as they are built. Script combinators go through combine(),
 * which checks the argument, copies the receiver and refuses a tree that has grown too high. Text
 * is not made from the tree directly: it is first converted to the engine predicate, whose
 * renderer writes it.
 */
#include "script/tokens/predicate.hpp"

#include <array>
#include <utility>

#include "script/dynamic/to_graph.hpp"
#include "script/dynamic/predicate_args.hpp"
#include "script/dynamic/text.hpp"
#include "script/tokens/uuid.hpp"

namespace marrowvine::script::tokens::predicate {

namespace {

// Indexed by the numeric value of Kind, so the order must follow the enum: WithIn is 6 and
// kKindNames[6] is "WithIn". A list that is too short still compiles and leaves empty names at its
// end.
constexpr std::array<std::string_view, 23> kKindNames = {
    "Eq",           "Neq",          "Lt",         "Gt",
    "Lte",          "Gte",          "WithIn",     "WithOut",
    "Inside",       "Outside",      "Between",    "StartingWith",
    "NotStartingWith", "EndingWith", "NotEndingWith", "Containing",
    "NotContaining", "Regex",       "NotRegex",   "TypeOf",
    "And",          "Or",           "Not",
};

// Nothing comes back only for a shared cell that cannot be read; an unshared value is returned as
// it is.
std::optional<lang::ScriptValue> content_of(const lang::ScriptValue& v) {
    if (!v.is_shared()) return v;
    return v.try_read();
}

}  // namespace

ArgP ArgP::one(Kind kind, lang::ScriptValue operand) {
    ArgP p(kind);
    p.operands_.push_back(std::move(operand));
    return p;
}

ArgP ArgP::list(Kind kind, std::vector<lang::ScriptValue> values) {
    ArgP p(kind);
    p.operands_ = std::move(values);
    return p;
}

ArgP ArgP::two(Kind kind, lang::ScriptValue first, lang::ScriptValue second) {
    ArgP p(kind);
    p.operands_.reserve(2);
    p.operands_.push_back(std::move(first));
    p.operands_.push_back(std::move(second));
    return p;
}

ArgP ArgP::regex(Kind kind, value::TextRegex compiled) {
    ArgP p(kind);
    p.regex_ = std::move(compiled);
    return p;
}

ArgP ArgP::type_of(value::GType type) {
    ArgP p(Kind::TypeOf);
    p.type_ = std::move(type);
    return p;
}

// A leaf (depth 1) joined with a Not over a leaf (depth 2) gives 1 + max(1, 2) = 3.
ArgP ArgP::and_(ArgP left, ArgP right) {
    ArgP p(Kind::And);
    p.depth_ = 1 + std::max(left.depth_, right.depth_);
    p.left_ = std::make_unique<ArgP>(std::move(left));
    p.right_ = std::make_unique<ArgP>(std::move(right));
    return p;
}

// The tree shape and depth are the same as for And, so only the kind is changed afterwards.
ArgP ArgP::or_(ArgP left, ArgP right) {
    ArgP p = and_(std::move(left), std::move(right));
    p.kind_ = Kind::Or;
    return p;
}

ArgP ArgP::not_(ArgP inner) {
    ArgP p(Kind::Not);
    p.depth_ = 1 + inner.depth_;
    p.left_ = std::make_unique<ArgP>(std::move(inner));
    return p;
}

// The children are held by unique_ptr, so a copy has to clone them. Each make_unique calls this
// constructor again, which makes the recursion as deep as the tree; leaves have null children and
// end it.
ArgP::ArgP(const ArgP& other)
    : kind_(other.kind_),
      operands_(other.operands_),
      regex_(other.regex_),
      type_(other.type_),
      left_(other.left_ ? std::make_unique<ArgP>(*other.left_) : nullptr),
      right_(other.right_ ? std::make_unique<ArgP>(*other.right_) : nullptr),
      depth_(other.depth_) {}

// The copy is finished before the move assignment starts, so an exception while cloning leaves
// this predicate as it was.
ArgP& ArgP::operator=(const ArgP& other) {
    if (this != &other) *this = ArgP(other);
    return *this;
}

ArgP::~ArgP() = default;

std::string_view ArgP::enum_type() const { return kKindNames[static_cast<std::size_t>(kind_)]; }

ArgP script_p_within(lang::ScriptValue v) {
    // within([1, 2]) gets two operands, and an empty array gives an empty list. A cell that cannot
    // be read takes the other return and becomes the single operand itself.
    if (auto content = content_of(v); content && content->is_array())
        return ArgP::list(ArgP::Kind::WithIn, content->as_array());
    return ArgP::list(ArgP::Kind::WithIn, {std::move(v)});
}

ArgP script_p_without(lang::ScriptValue v) {
    // Borrows the list rule of within, then builds a new predicate from those operands with the
    // other kind.
    ArgP p = script_p_within(std::move(v));
    return ArgP::list(ArgP::Kind::WithOut, p.operands());
}

std::string to_string(const ArgP& p) { return value::predicate::render_predicate(dynamic::argp_to_p(p)); }

// The indexing and front() rely on each kind having been built by its own factory: two() for the
// ranges, one() for the kinds that reach the default.
lang::ScriptValue get_value(const ArgP& p) {
    using K = ArgP::Kind;
    const auto& ops = p.operands();
    switch (p.kind()) {
        case K::WithIn: case K::WithOut: return lang::ScriptValue::array(ops);
        case K::Inside: case K::Outside: case K::Between:
            return lang::ScriptValue::custom(ArgPPair{ops[0], ops[1]});
        case K::Regex: case K::NotRegex: return lang::ScriptValue::string(p.text_regex().pattern());
        case K::TypeOf: return lang::ScriptValue::custom(p.gtype());
        case K::And: case K::Or:
            return lang::ScriptValue::custom(
                ArgPPair{lang::ScriptValue::custom(p.left()), lang::ScriptValue::custom(p.right())});
        case K::Not: return lang::ScriptValue::custom(p.left());
        default: return ops.front();
    }
}

std::expected<ArgP, lang::ScriptEvalError> combine(std::string_view step, const ArgP* receiver,
                                                   const lang::ScriptValue& argument, std::uint32_t depth_bound) {
    auto operand = dynamic::predicate_operand(step, argument);
    if (!operand) return std::unexpected(std::move(operand.error()));
    // A null receiver means `not`, whatever the step is called. With a receiver, any step other
    // than "and" builds an Or. The receiver is copied, so the script's own predicate stays
    // unchanged.
    ArgP built = receiver == nullptr ? ArgP::not_(std::move(*operand))
                 : step == "and"     ? ArgP::and_(*receiver, std::move(*operand))
                                     : ArgP::or_(*receiver, std::move(*operand));
    // Copying, rendering and converting walk the tree, so its height stays bounded.
    if (built.depth() > depth_bound) return std::unexpected(dynamic::value_too_deep_error(depth_bound));
    return built;
}

std::expected<ArgP, lang::ScriptEvalError> regex_predicate(ArgP::Kind kind, std::string_view pattern) {
    auto compiled = value::TextRegex::new_(pattern);
    if (!compiled) return std::unexpected(dynamic::script_error(compiled.error()));
    return ArgP::regex(kind, std::move(*compiled));
}

}  // namespace marrowvine::script::tokens::predicate
