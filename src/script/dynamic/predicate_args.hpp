// Predicate arguments: a predicate or a plain value, and predicates into engine predicates.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"
#include "value/predicate/predicate.hpp"

namespace marrowvine::script::dynamic {

// A predicate as given, or eq(value) for a number, boolean, string or UUID.
Converted<tokens::predicate::ArgP> try_dynamic_to_argp(const lang::ScriptValue& value);
// The predicate argument of not/and/or; `step` names the refusal.
Converted<tokens::predicate::ArgP> predicate_operand(std::string_view step, lang::ScriptValue value);

// Plain values, or exactly one predicate (eq and within collapse into plain values).
using TokenArgs = std::variant<std::vector<lang::ScriptValue>, tokens::predicate::ArgP>;
Converted<TokenArgs> split_token_args(std::string_view step, std::vector<lang::ScriptValue> args);

value::predicate::P argp_to_p(const tokens::predicate::ArgP& predicate);
value::predicate::PValue dynamic_to_pvalue(const lang::ScriptValue& value);
std::vector<value::predicate::PValue> vec_dynamic_to_pvalue(const std::vector<lang::ScriptValue>& values);

}  // namespace marrowvine::script::dynamic
