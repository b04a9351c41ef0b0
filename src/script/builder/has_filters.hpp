// Step methods of the has-family filters: has in its one-, two- and
// three-argument forms and with a T token, has_p, has_not, has_id, has_key,
// has_label and has_value in their forms, and has_value_p.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/tokens/by.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

Source has_property(const Source& self, lang::ScriptValue key);
Source has_not(const Source& self, lang::ScriptValue key);
// has(key, x): a predicate records has_p, any other value has(key, value).
StepResult has(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue key, lang::ScriptValue x);
StepResult has_p(const Source& self, lang::ScriptValue key, lang::ScriptValue x);
// has(T.id, x) and has(T.label, x).
StepResult has_t(const Source& self, tokens::by::ArgBy token, lang::ScriptValue x);
// has(label, key, x): has_label(label), then has(key, x); both or neither.
StepResult has_labeled(lang::ScriptCallContext& ctx, const Source& self, std::string label, lang::ScriptValue key,
                       lang::ScriptValue x);

// The worker of every has_id form: plain ids, P.eq/P.within, or one other predicate.
StepResult has_id_at(const Source& self, std::vector<lang::ScriptValue> args, uint64_t bound);
StepResult has_id_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue x);
StepResult has_id(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> args);
StepResult has_key_single(const Source& self, lang::ScriptValue x);
StepResult has_key(const Source& self, std::vector<lang::ScriptValue> args);
Source has_any_label(const Source& self);
StepResult has_label_single(const Source& self, lang::ScriptValue x);
StepResult has_label(const Source& self, std::vector<lang::ScriptValue> args);
StepResult has_value(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue x);
StepResult has_value_multi(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> values);
StepResult has_value_p(const Source& self, lang::ScriptValue x);

}  // namespace marrowvine::script::source
