/*
 * Records a loop as separate steps, one for the body and one for each modulator. A body or
 * condition is converted to a child traversal first, and a failed conversion returns its error
 * with no step recorded. The order or presence of the other loop steps is not checked here.
 */
#include "script/builder/repeat.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "script/builder/detail.hpp"

namespace marrowvine::script::source {

StepResult repeat(const Source& self, lang::ScriptValue body) {
    auto loop_body = dynamic::try_dynamic_to_gts(std::move(body));
    if (!loop_body) return std::unexpected(std::move(loop_body.error()));
    return add_step(self, step::Repeat{std::move(*loop_body), std::nullopt});
}
// Same as repeat, except that the loop carries a name, where repeat leaves it unset.
StepResult repeat_named(const Source& self, std::string name, lang::ScriptValue body) {
    auto loop_body = dynamic::try_dynamic_to_gts(std::move(body));
    if (!loop_body) return std::unexpected(std::move(loop_body.error()));
    return add_step(self, step::Repeat{std::move(*loop_body), Text(name)});
}
StepResult times(const Source& self, int64_t n) {
    // Held as int64_t so the comparison with n stays signed and the narrowing cast below cannot
    // lose bits: 4294967295 passes, while -1 and 4294967296 are refused.
    constexpr int64_t kMaxTimes = std::numeric_limits<uint32_t>::max();
    if (n < 0 || n > kMaxTimes) {
        return std::unexpected(lang::ScriptEvalError::runtime(
            fmt::format("times() expects a number of iterations from 0 to {}, got {}", kMaxTimes, n)));
    }
    return add_step(self, step::Times{static_cast<uint32_t>(n)});
}
StepResult until(const Source& self, lang::ScriptValue condition) {
    auto c = dynamic::try_dynamic_to_gts(std::move(condition));
    if (!c) return std::unexpected(std::move(c.error()));
    return add_step(self, step::Until{std::move(*c)});
}
// Without a condition the record is left at its default, so no traversal is converted and the call
// cannot be refused here.
Source emit_empty(const Source& self) { return add_step(self, step::Emit{}); }
StepResult emit(const Source& self, lang::ScriptValue condition) {
    auto c = dynamic::try_dynamic_to_gts(std::move(condition));
    if (!c) return std::unexpected(std::move(c.error()));
    return add_step(self, step::Emit{std::move(*c)});
}
Source loops_empty(const Source& self) { return add_step(self, step::Loops{}); }
Source loops(const Source& self, std::string name) { return add_step(self, step::Loops{Text(name)}); }

}  // namespace marrowvine::script::source
