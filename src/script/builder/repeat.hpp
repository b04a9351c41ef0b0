// Step methods of repeat and its loop modulators times, until, emit and loops;
// the lowering joins them into one loop.
#pragma once

#include <cstdint>
#include <string>

#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

StepResult repeat(const Source& self, lang::ScriptValue body);
StepResult repeat_named(const Source& self, std::string name, lang::ScriptValue body);
// 0 to 4294967295 iterations.
StepResult times(const Source& self, int64_t n);
StepResult until(const Source& self, lang::ScriptValue condition);
Source emit_empty(const Source& self);
StepResult emit(const Source& self, lang::ScriptValue condition);
Source loops_empty(const Source& self);
Source loops(const Source& self, std::string name);

}  // namespace marrowvine::script::source
