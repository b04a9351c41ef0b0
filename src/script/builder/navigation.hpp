// Step methods of the one-hop navigation steps, the direction-token forms of
// to/to_e/to_v, the path-window labels of to()/from() and the branching maps
// that take child traversals (coalesce, union, optional, local, map, flat_map,
// side_effect).
#pragma once

#include <string_view>
#include <vector>

#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

// An array gives its elements (a shared one a copy of them); any other value a list of one.
std::vector<lang::ScriptValue> one_or_many(lang::ScriptValue value);

Source out_empty(const Source& self);
Source out_single(const Source& self, lang::ScriptValue label);
Source out(const Source& self, std::vector<lang::ScriptValue> labels);
Source in_empty(const Source& self);
Source in_single(const Source& self, lang::ScriptValue label);
Source in_(const Source& self, std::vector<lang::ScriptValue> labels);
Source both_empty(const Source& self);
Source both_single(const Source& self, lang::ScriptValue label);
Source both(const Source& self, std::vector<lang::ScriptValue> labels);
Source out_e_empty(const Source& self);
Source out_e_single(const Source& self, lang::ScriptValue label);
Source out_e(const Source& self, std::vector<lang::ScriptValue> labels);
Source in_e_empty(const Source& self);
Source in_e_single(const Source& self, lang::ScriptValue label);
Source in_e(const Source& self, std::vector<lang::ScriptValue> labels);
Source both_e_empty(const Source& self);
Source both_e_single(const Source& self, lang::ScriptValue label);
Source both_e(const Source& self, std::vector<lang::ScriptValue> labels);

Source out_v(const Source& self);
Source in_v(const Source& self);
Source both_v(const Source& self);
Source other_v(const Source& self);
Source element(const Source& self);

Source to_direction(const Source& self, value::Direction direction);
Source to_e(const Source& self, value::Direction direction);
Source to_v(const Source& self, value::Direction direction);
// to(Direction, labels...) and to_e(Direction, labels...): `name` is the script
// name of the call ("to", "to_e", "toE"), used only in the refusal.
StepResult direction_args_step(const Source& self, std::string_view name, std::vector<lang::ScriptValue> args,
                               bool edge);
// The path-window labels: to([labels]) and from([labels]).
Source to(const Source& self, std::vector<lang::ScriptValue> labels);
Source from_step(const Source& self, std::vector<lang::ScriptValue> labels);

StepResult optional(const Source& self, lang::ScriptValue t);
StepResult local(const Source& self, lang::ScriptValue t);
StepResult map(const Source& self, lang::ScriptValue t);
StepResult flat_map(const Source& self, lang::ScriptValue t);
StepResult side_effect(const Source& self, lang::ScriptValue t);
StepResult coalesce_one(const Source& self, lang::ScriptValue x);
StepResult union_one(const Source& self, lang::ScriptValue x);
Source union_empty(const Source& self);

}  // namespace marrowvine::script::source
