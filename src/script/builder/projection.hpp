// Step methods of the projections values, properties, element_map, value_map,
// project, key and value, and of the selection by a Column.
#pragma once

#include <string_view>
#include <vector>

#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

Source values_empty(const Source& self);
Source values_single(const Source& self, lang::ScriptValue key);
Source values(const Source& self, std::vector<lang::ScriptValue> keys);
Source properties_empty(const Source& self);
Source properties_single(const Source& self, lang::ScriptValue key);
Source properties(const Source& self, std::vector<lang::ScriptValue> keys);
Source element_map_empty(const Source& self);
Source element_map_single(const Source& self, lang::ScriptValue key);
Source element_map(const Source& self, std::vector<lang::ScriptValue> keys);
Source project_single(const Source& self, lang::ScriptValue key);
Source project(const Source& self, std::vector<lang::ScriptValue> keys);
Source value_map_empty(const Source& self);
// `name` is the script name of the call ("value_map" or "valueMap"), for refusals.
StepResult value_map_single(const Source& self, std::string_view name, lang::ScriptValue x);
StepResult value_map_list(const Source& self, std::string_view name, std::vector<lang::ScriptValue> args);
Source key(const Source& self);
Source value(const Source& self);

}  // namespace marrowvine::script::source
