// The terminal result objects a script may return (an execute() result and
// profile() metrics) reach Python through their map forms.
#include "python/convert.hpp"
#include "script/terminal/result.hpp"

namespace marrowvine::python {

std::optional<lang::ScriptValue> terminal_result_map(const lang::ScriptValue& value) {
    if (const auto* metrics = value.try_cast<traversal::metrics::TraversalMetrics>())
        return script::terminal::execution::metrics_to_map(*metrics);
    if (const auto* execution = value.try_cast<script::terminal::ScriptExecution>()) return execution->to_map();
    return std::nullopt;
}

}  // namespace marrowvine::python
