// Preparing a script result for the boundary: function pointers refused in
// units, traversal values run into their result lists, traversal values of a
// unit pointed back at the shared graph.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::eval {

// The location of the first function pointer ("the result", "result[1]", "result.a.b"), or none.
std::optional<std::string> returned_closure(const lang::ScriptValue& value, std::string_view label);
std::expected<lang::ScriptValue, lang::ScriptEvalError> materialize_traversals(lang::ScriptValue value,
                                                                               uint64_t max_value_depth);
std::expected<lang::ScriptValue, lang::ScriptEvalError> materialize_checked(lang::ScriptValue value);
lang::ScriptValue retarget_graph(lang::ScriptValue value, const std::shared_ptr<graph::AnyGraph>& unit_graph,
                                 const std::shared_ptr<graph::AnyGraph>& outer);
lang::ScriptEvalError body_ran_twice();

}  // namespace marrowvine::script::eval
