// Step methods of constant, the path steps, select in its forms and the step
// labels as(), from() and to().
#pragma once

#include <vector>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

StepResult constant(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue value);
Source path(const Source& self);
Source simple_path(const Source& self);
Source cyclic_path(const Source& self);
// select(k1, ...) / select([..]): plain keys, or a Pop first then labels or one traversal.
StepResult select(const Source& self, std::vector<lang::ScriptValue> args);
StepResult select_single(const Source& self, lang::ScriptValue x);
Source select_column(const Source& self, value::Column column);
Source as_single(const Source& self, lang::ScriptValue label);
Source as_(const Source& self, std::vector<lang::ScriptValue> labels);
StepResult from_single(const Source& self, lang::ScriptValue x);
StepResult to_single(const Source& self, lang::ScriptValue x);

}  // namespace marrowvine::script::source
