// Step methods that start a traversal, map each traverser, reduce the stream or
// convert values: v/e/inject, id/label/identity/sack, count/fold/cap and the
// reducers (also with a Scope), the conversions with and without a policy, coin,
// math and fold with a seed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "value/tokens/cast_policy.hpp"
#include "value/tokens/gtype.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

Source v_empty(const Source& self);
StepResult v_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue id);
// v(id) of one id text, as v_single() records it for a text.
StepResult v_id(const Source& self, std::string_view id);
StepResult v(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> ids);
// v(list) and e(list): the same steps as the argument forms, the list read without a copy.
StepResult v_list(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue list);
Source e_empty(const Source& self);
StepResult e_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue id);
StepResult e(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> ids);
StepResult e_list(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue list);

Source inject_empty(const Source& self);
StepResult inject_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue value);

Source count(const Source& self);
Source label(const Source& self);
Source labels(const Source& self);
Source id(const Source& self);
Source identity(const Source& self);
Source sack(const Source& self);
Source fold(const Source& self);
Source unfold(const Source& self);
Source max(const Source& self);
Source mean(const Source& self);
Source median(const Source& self);
Source min(const Source& self);
Source sum(const Source& self);
// infer_schema() on a traversal that already holds steps.
Source infer_schema_step(const Source& self);

Source cap_empty(const Source& self);
Source cap_single(const Source& self, lang::ScriptValue key);
Source cap(const Source& self, std::vector<lang::ScriptValue> keys);

// fold(seed, operator): the operator must be an Operator token.
StepResult fold_with(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue seed,
                     lang::ScriptValue op);

Source count_scoped(const Source& self, value::Scope scope);
Source sum_scoped(const Source& self, value::Scope scope);
Source min_scoped(const Source& self, value::Scope scope);
Source max_scoped(const Source& self, value::Scope scope);
Source mean_scoped(const Source& self, value::Scope scope);

Source as_string(const Source& self);
Source as_bool(const Source& self);
Source as_number(const Source& self);
Source as_string_with(const Source& self, value::CastPolicy policy);
Source as_string_scoped(const Source& self, value::Scope scope);
Source as_bool_with(const Source& self, value::CastPolicy policy);
Source as_number_t(const Source& self, value::GType type);
Source as_number_with(const Source& self, value::GType type, value::CastPolicy policy);
Source cast(const Source& self, value::GType type);
Source cast_with(const Source& self, value::GType type, value::CastPolicy policy);

// coin(p): p narrowed to the nearest 32-bit float; no range check.
Source coin(const Source& self, double probability);
Source coin_int(const Source& self, int64_t probability);
// math(expression): recorded as written, parsed when lowered.
Source math(const Source& self, std::string expression);

}  // namespace marrowvine::script::source
