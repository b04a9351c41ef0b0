// An engine per evaluation, built from the calling thread's frozen registrations:
// it only takes shares of the registered modules.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lang/engine.hpp"
#include "script/eval_access.hpp"
#include "script/limits.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::engine {

std::unique_ptr<lang::ScriptEngine> engine_with_options(
    const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer,
    std::vector<std::pair<std::string, value::ElementProperty>> options);
std::unique_ptr<lang::ScriptEngine> engine_with_limits(const ScriptLimits& limits,
                                                       std::shared_ptr<const Authorizer> authorizer);
// Every plain function name a script can call, sorted, each once.
std::vector<std::string> registered_step_names();

}  // namespace marrowvine::script::engine
