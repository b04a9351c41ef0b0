// An engine per evaluation, built from the calling thread's frozen registrations:
// it only takes shares of the registered modules.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lang/engine.hpp"
#include "script/eval_access.hpp"
#include "script/limits.hpp"
#include "traversal/cancel.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::engine {

std::unique_ptr<lang::ScriptEngine> engine_with_options(
    const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer,
    std::vector<std::pair<std::string, value::ElementProperty>> options);
std::unique_ptr<lang::ScriptEngine> engine_with_limits(const ScriptLimits& limits,
                                                       std::shared_ptr<const Authorizer> authorizer);
// A run's cancellation as its engine checks it: the host's token, and when the run started.
struct RunCancel {
    traversal::CancelToken token;
    std::chrono::steady_clock::time_point started;
    std::optional<lang::ScriptEvalError> check() const;
};

// An engine for one run on this thread, set up as engine_with_limits sets one up, so that a run
// cannot tell it from a new one. The thread keeps one engine between its runs (the modules
// published once); a run that finds it lent out builds its own. When the lease ends the engine is
// cleared (ScriptEngine::clear_run_state), the closures of the run let go of, and kept for the
// next run; one left by an exception is destroyed instead. `kept_tag`, when given, is where the
// caller keeps the engine's default tag between runs of one authorizer and one set of limits:
// the first run makes it there, later ones take it as it is (the tag is never changed by a run,
// which starts from a copy of it).
class EngineLease {
public:
    EngineLease(const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer,
                lang::ScriptValue* kept_tag = nullptr);
    ~EngineLease();
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;
    lang::ScriptEngine& operator*() const { return *engine_; }
    lang::ScriptEngine* operator->() const { return engine_.get(); }

private:
    // Made before the engine and gone after it: the engine's check reads it while it runs.
    std::optional<RunCancel> cancel_;
    std::unique_ptr<lang::ScriptEngine> engine_;
    const void* regs_ = nullptr;
    int exceptions_;
};

// Every plain function name a script can call, sorted, each once.
std::vector<std::string> registered_step_names();

}  // namespace marrowvine::script::engine
