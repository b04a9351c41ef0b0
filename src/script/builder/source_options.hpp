// Source options (with(key, value), with_bulk) and the source steps with_path,
// with_sack and with_side_effect, with sack(operator), which merges into the
// sack that with_sack configures.
#pragma once

#include <string>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

// Sets source option `key`; records no step.
StepResult with(lang::ScriptCallContext& ctx, const Source& self, std::string key, lang::ScriptValue value);
// The source option "bulk.one" := not flag.
Source with_bulk(const Source& self, bool flag);
Source with_path(const Source& self);
StepResult with_sack(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue initial);
StepResult with_sack_merge(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue initial,
                           lang::ScriptValue merge);
// A set seeds a set side effect; a step-less traversal over a graph makes that
// graph the subgraph() target; any other value is the initial value.
StepResult with_side_effect(lang::ScriptCallContext& ctx, const Source& self, std::string key,
                            lang::ScriptValue value);
StepResult with_side_effect_reduced(lang::ScriptCallContext& ctx, const Source& self, std::string key,
                                    lang::ScriptValue initial, lang::ScriptValue reducer);
StepResult sack_with(const Source& self, lang::ScriptValue op);

}  // namespace marrowvine::script::source
