// The execute and profile terminals: a run with its profile, its error and
// whether it changed the graph, as an "Execution" object that never raises, or
// the run's per-step metrics.
#pragma once

#include <string>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/terminal/methods.hpp"
#include "script/terminal/result.hpp"

namespace marrowvine::script::terminal {

// Runs with profiling on or off; the run's failure is kept in the result.
ScriptExecution execute_with_options(const ScriptGraphTraversalSource& traversal, bool profile,
                                     ProfileType profile_type);
// Reads the options map of execute(options) and runs; an options error is
// kept in the result and nothing runs.
ScriptExecution execute_dynamic(const ScriptGraphTraversalSource& traversal, lang::ScriptValue options);
// The run's metrics, or its error as a script error.
ScriptResult<TraversalMetrics> profile_with(const ScriptGraphTraversalSource& traversal, ProfileType profile_type);

namespace execution {
// The options error of execute(): the key gets the "execute." prefix.
BoxedTraverserError parse_execute_options(std::string key, std::string reason);
}  // namespace execution

}  // namespace marrowvine::script::terminal
