// Step methods of the upserts merge_v/merge_e, of subgraph and of the
// with(WithOptions..) modulator.
#pragma once

#include <string>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

// merge_v(): the merge map comes from each incoming traverser.
Source merge_v_empty(const Source& self);
StepResult merge_v(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue arg);
Source merge_e_empty(const Source& self);
StepResult merge_e(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue arg);
Source subgraph(const Source& self, std::string key);
// subgraph() always fails: a subgraph needs a side-effect key.
StepResult subgraph_no_label(const Source& self);
Source with_option_flag(const Source& self, value::WithOptions option);
Source with_option_value(const Source& self, value::WithOptions option, value::WithOptions value);

}  // namespace marrowvine::script::source
