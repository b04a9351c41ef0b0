// The scope a script starts with: the 31 DSL globals, then the named
// parameters, each as a variable and all together as the map `params`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "lang/engine.hpp"
#include "script/eval_access.hpp"
#include "script/traversal_value.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::eval {

using NamedParams = absl::flat_hash_map<std::string, value::ElementProperty>;

// The names a named parameter may not take.
inline constexpr std::string_view kReservedParams[] = {
    "g",           "__",    "_g",        "P",     "TextP",    "V",        "UUID",       "Set",         "Column",  "keys",
    "values",      "params", "Scope",    "Cardinality", "Direction", "Merge", "Operator", "Barrier", "WithOptions",
    "Pop",         "T",     "By",        "Order", "Pick",     "GType",    "CastPolicy", "ProfileType", "SchemaMode"};

lang::EngineScope scope_with_access(source::ScriptGraphTraversalSource g, std::shared_ptr<const ScriptAccess> access);
source::ScriptGraphTraversalSource scratch_source(const std::shared_ptr<const ScriptAccess>& access, bool anonymous);
std::expected<void, lang::ScriptEvalError> push_named_params(lang::EngineScope& scope, NamedParams params,
                                                             uint64_t bound);
std::expected<void, lang::ScriptEvalError> check_param_depth(const value::ElementProperty& value, uint64_t bound);
lang::ScriptEvalError param_error(std::string_view name, std::string message);

}  // namespace marrowvine::script::eval
