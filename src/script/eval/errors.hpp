// Engine errors in the form the system reports: limits named by configuration
// key, type names shown as scripts know them.
#pragma once

#include "lang/error.hpp"
#include "script/limits.hpp"

namespace marrowvine::script::eval {

lang::ScriptEvalError map_eval_error(lang::ScriptEvalError error, const ScriptLimits& limits);

}  // namespace marrowvine::script::eval
