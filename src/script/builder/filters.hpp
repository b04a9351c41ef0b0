// Step methods of the value filters (is, all, any, none), the traversal filters
// (not, filter), the connectives and/or, fail, discard, dedup(), barrier and the
// slicing steps limit, skip, tail, range and sample, with and without a Scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

StepResult is(const Source& self, lang::ScriptValue x);
StepResult all(const Source& self, lang::ScriptValue x);
StepResult any(const Source& self, lang::ScriptValue x);
StepResult none(const Source& self, lang::ScriptValue x);
StepResult not_(const Source& self, lang::ScriptValue t);
StepResult filter_t(const Source& self, lang::ScriptValue t);
// and(t) / and([t1, t2, ...]); or likewise.
StepResult and_one(const Source& self, lang::ScriptValue x);
StepResult or_one(const Source& self, lang::ScriptValue x);
Source and_infix(const Source& self);
Source or_infix(const Source& self);
Source fail(const Source& self);
Source fail_with(const Source& self, std::string message);
Source discard(const Source& self);
Source dedup(const Source& self);
Source barrier(const Source& self);
// barrier(Barrier.normSack) or barrier(n) with 1 <= n <= 4294967295.
StepResult barrier_sized(const Source& self, lang::ScriptValue x);

Source limit(const Source& self, int64_t n);
Source skip(const Source& self, int64_t n);
Source tail(const Source& self, int64_t n);
Source tail_empty(const Source& self);
Source range(const Source& self, int64_t low, int64_t high);
Source limit_scoped(const Source& self, value::Scope scope, int64_t n);
Source skip_scoped(const Source& self, value::Scope scope, int64_t n);
Source tail_scoped(const Source& self, value::Scope scope, int64_t n);
Source tail_scoped_default(const Source& self, value::Scope scope);
Source range_scoped(const Source& self, value::Scope scope, int64_t low, int64_t high);
// A negative count is recorded as 0.
Source sample(const Source& self, int64_t n);
Source sample_scoped(const Source& self, value::Scope scope, int64_t n);
Source order_scoped(const Source& self, value::Scope scope);

}  // namespace marrowvine::script::source
