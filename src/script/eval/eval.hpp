// The evaluation entry points: one script text with its named parameters,
// limits and authorizer, into one script result.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "graph/change.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/eval_access.hpp"
#include "script/eval/scope.hpp"
#include "script/limits.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::eval {

using EvalResult = std::expected<lang::ScriptValue, lang::ScriptEvalError>;

// The graph's "memory.limit" as a script run charges its values against it (none: no watch).
std::optional<std::uint64_t> script_memory_limit(const std::shared_ptr<graph::AnyGraph>& graph);

// The script against the graph directly; each terminal runs as a unit of its own.
EvalResult eval_value_with_limits(std::shared_ptr<graph::AnyGraph> graph, std::string_view script,
                                  NamedParams params, const ScriptLimits& limits,
                                  std::shared_ptr<const Authorizer> authorizer);
// The body of a whole-script unit: the same evaluation, then the result refused
// when it nests too deep or holds a function pointer.
EvalResult eval_in_unit(std::shared_ptr<graph::AnyGraph> unit_graph, std::string_view script, NamedParams params,
                        const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer);

// The whole script as one unit of the graph: every change commits when it
// returns a value, none when it fails.
EvalResult eval_value_atomic(std::shared_ptr<graph::AnyGraph> graph, std::string_view script, NamedParams params,
                             const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer);
// A last look at a materialised result before its unit commits (a caller's
// check that it can hand the value on); an error rolls the unit back.
using ResultCheck = std::function<std::expected<void, lang::ScriptEvalError>(const lang::ScriptValue&)>;
// The same unit, with traversal values left in the result run to their lists
// (and the result's depth checked, then `check` applied) inside the unit, so
// that a failure there rolls back the whole script as well.
EvalResult eval_value_atomic_materialized(std::shared_ptr<graph::AnyGraph> graph, std::string_view script,
                                          NamedParams params, const ScriptLimits& limits,
                                          std::shared_ptr<const Authorizer> authorizer,
                                          const ResultCheck& check = {});
// The whole script as one unit that is always rolled back: the result,
// materialised inside the unit, and the change set the script would have made.
std::expected<std::pair<lang::ScriptValue, graph::ChangeSet>, lang::ScriptEvalError> eval_value_dry_run(
    std::shared_ptr<graph::AnyGraph> graph, std::string_view script, NamedParams params, const ScriptLimits& limits,
    std::shared_ptr<const Authorizer> authorizer);

}  // namespace marrowvine::script::eval
