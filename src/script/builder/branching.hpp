// Step methods of where, choose, branch, option and the collecting steps
// aggregate, store and tree.
#pragma once

#include <string>
#include <string_view>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

// where(t) with a traversal, else where_p(x).
StepResult where_step(const Source& self, lang::ScriptValue x);
StepResult where_p(const Source& self, lang::ScriptValue x);
StepResult where_label_p(const Source& self, std::string_view label, lang::ScriptValue x);
StepResult where_t(const Source& self, lang::ScriptValue t);
StepResult choose3(const Source& self, lang::ScriptValue condition, lang::ScriptValue on_true,
                   lang::ScriptValue on_false);
// The false branch passes traversers through unchanged.
StepResult choose2(const Source& self, lang::ScriptValue condition, lang::ScriptValue on_true);
StepResult choose_switch(const Source& self, lang::ScriptValue selector);
StepResult branch(const Source& self, lang::ScriptValue selector);
StepResult option(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue key, lang::ScriptValue value);
StepResult option_merge_cardinality(lang::ScriptCallContext& ctx, const Source& self, value::Merge token,
                                    lang::ScriptValue value, value::Cardinality cardinality);
Source aggregate(const Source& self, std::string key);
Source store(const Source& self, std::string key);
Source tree_empty(const Source& self);
Source tree_single(const Source& self, std::string key);

}  // namespace marrowvine::script::source
