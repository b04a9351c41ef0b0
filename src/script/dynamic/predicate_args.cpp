/*
 * Turns script arguments into predicates and predicate operands. The argument checks come first
 * and yield an ArgP, plain values or a mismatch error, still holding script values. argp_to_p then
 * walks an accepted ArgP recursively and builds the engine predicate, converting operands through
 * dynamic_to_pvalue. That second stage has no error result, so refusals belong in the first.
 */
#include "script/dynamic/predicate_args.hpp"

#include "script/cells.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/tokens/predicate.hpp"
#include "script/tokens/uuid.hpp"

namespace marrowvine::script::dynamic {

using tokens::predicate::ArgP;
using value::predicate::P;
using value::predicate::PValue;

Converted<ArgP> try_dynamic_to_argp(const lang::ScriptValue& value) {
    if (const auto* p = readable_as<ArgP>(value)) return *p;
    const lang::ScriptValue* r = readable(value);
    if (r && (r->is_int() || r->is_float() || r->is_bool() || r->is_string()))
        return ArgP::one(ArgP::Kind::Eq, *r);
    if (r && r->try_cast<tokens::uuid::ScriptUuid>()) return ArgP::one(ArgP::Kind::Eq, *r);
    return std::unexpected(type_mismatch("a predicate (P.eq(1), ...) or a value", value));
}

Converted<ArgP> predicate_operand(std::string_view step, lang::ScriptValue value) {
    if (const auto* p = readable_as<ArgP>(value)) return *p;
    return std::unexpected(choose_mismatch(std::string(step), "a predicate (P.gt(1), TextP.containing(\"a\"), ...)",
                                           value));
}

Converted<TokenArgs> split_token_args(std::string_view step, std::vector<lang::ScriptValue> args) {
    size_t predicates = 0;
    for (const auto& a : args)
        if (readable_as<ArgP>(a)) ++predicates;
    // Counting first tells a lone predicate from a mix: (1, 2) returns as values, (P.gt(1)) goes
    // on, and (P.gt(1), 2) or two predicates are refused.
    if (predicates == 0) return TokenArgs(std::move(args));
    if (args.size() == 1) {
        auto p = try_dynamic_to_argp(args.front());
        if (!p) return std::unexpected(std::move(p.error()));
        // Eq and within carry plain operands, so callers see one form: P.eq(5) gives the list [5],
        // the same as passing 5 itself.
        if (p->kind() == ArgP::Kind::Eq) return TokenArgs(std::vector<lang::ScriptValue>{p->operands().front()});
        if (p->kind() == ArgP::Kind::WithIn) return TokenArgs(p->operands());
        return TokenArgs(std::move(*p));
    }
    return std::unexpected(argument_mismatch(std::string(step), "values, or a single predicate",
                                             "a predicate mixed with other arguments"));
}

PValue dynamic_to_pvalue(const lang::ScriptValue& value) {
    const lang::ScriptValue* r = readable(value);
    if (r) {
        switch (r->kind()) {
            case lang::ValueKind::Unit: return PValue::null();
            case lang::ValueKind::Bool: return PValue::boolean(r->as_bool());
            case lang::ValueKind::Int: return PValue::integer(r->as_int());
            case lang::ValueKind::Float: {
                double f = r->as_float();
                if (f == 0.0) f = 0.0;  // negative zero compares as positive zero
                return PValue::floating(f);
            }
            case lang::ValueKind::String: return PValue::string(r->as_string());
            default: break;
        }
        if (const auto* u = r->try_cast<tokens::uuid::ScriptUuid>()) return PValue::uuid(u->value);
    }
    // Whatever has no case above is compared by its text, so the array [1, 2] becomes the string
    // "[1, 2]"; the conversion therefore needs no error result.
    return PValue::string(dynamic_text(value));
}

std::vector<PValue> vec_dynamic_to_pvalue(const std::vector<lang::ScriptValue>& values) {
    std::vector<PValue> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(dynamic_to_pvalue(v));
    return out;
}

P argp_to_p(const ArgP& predicate) {
    using K = ArgP::Kind;
    const auto& ops = predicate.operands();
    // The number is carried over unchanged, so both Kind enums must give the same numbers to the
    // range and comparison kinds; reordering one alone would silently change the predicate.
    const auto kind = static_cast<P::Kind>(static_cast<uint8_t>(predicate.kind()));
    switch (predicate.kind()) {
        case K::WithIn: return P::within(vec_dynamic_to_pvalue(ops));
        case K::WithOut: return P::without(vec_dynamic_to_pvalue(ops));
        case K::Inside:
        case K::Outside:
        case K::Between: {
            // at() throws std::out_of_range if an operand is absent, so a range ArgP must hold at
            // least two, low first.
            PValue low = dynamic_to_pvalue(ops.at(0));
            PValue high = dynamic_to_pvalue(ops.at(1));
            return P::range(kind, std::move(low), std::move(high));
        }
        case K::Regex: return P::regex(predicate.text_regex());
        case K::NotRegex: return P::not_regex(predicate.text_regex());
        case K::TypeOf: return P::type_of(predicate.gtype());
        case K::And: {
            // The named local converts the left side before the right; two calls as arguments
            // would leave the order open to the compiler.
            P left = argp_to_p(predicate.left());
            return P::and_(std::move(left), argp_to_p(predicate.right()));
        }
        case K::Or: {
            P left = argp_to_p(predicate.left());
            return P::or_(std::move(left), argp_to_p(predicate.right()));
        }
        case K::Not: return P::not_(argp_to_p(predicate.left()));
        // A kind without its own case lands here as a one-operand comparison, so a new kind with
        // other operands needs a case above.
        default: return P::compare(kind, dynamic_to_pvalue(ops.at(0)));
    }
}

}  // namespace marrowvine::script::dynamic
