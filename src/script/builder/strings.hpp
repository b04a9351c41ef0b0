// Step methods of the string and list steps: concat, split, conjoin, replace,
// format, substring, the trim and case maps, length, reverse, index, the six
// list functions, and dedup with step labels or a Scope.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

Source concat_empty(const Source& self);
StepResult concat_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue x);
// All constants or all traversals, never a mix.
StepResult concat(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> args);

StepResult split(const Source& self, lang::ScriptValue separator);
StepResult split_scoped(const Source& self, value::Scope scope, lang::ScriptValue separator);
Source conjoin(const Source& self, std::string delimiter);
StepResult replace(const Source& self, lang::ScriptValue search, lang::ScriptValue replacement);
StepResult replace_scoped(const Source& self, value::Scope scope, lang::ScriptValue search,
                          lang::ScriptValue replacement);
Source format(const Source& self, std::string pattern);

// Positions are clamped into the signed 32-bit range.
Source substring_from(const Source& self, int64_t start);
Source substring(const Source& self, int64_t start, int64_t end);
Source substring_scoped_from(const Source& self, value::Scope scope, int64_t start);
Source substring_scoped(const Source& self, value::Scope scope, int64_t start, int64_t end);

Source index(const Source& self);
Source reverse(const Source& self);
Source length(const Source& self);
Source l_trim(const Source& self);
Source r_trim(const Source& self);
Source to_lower(const Source& self);
Source to_upper(const Source& self);
Source trim(const Source& self);
Source length_scoped(const Source& self, value::Scope scope);
Source l_trim_scoped(const Source& self, value::Scope scope);
Source r_trim_scoped(const Source& self, value::Scope scope);
Source to_lower_scoped(const Source& self, value::Scope scope);
Source to_upper_scoped(const Source& self, value::Scope scope);
Source trim_scoped(const Source& self, value::Scope scope);

StepResult list_function(lang::ScriptCallContext& ctx, const Source& self, ListFunctionKind kind,
                         lang::ScriptValue argument);
StepResult combine(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument);
StepResult difference(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument);
StepResult disjunct(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument);
StepResult intersect(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument);
StepResult merge(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument);
StepResult product(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument);

Source dedup_scoped(const Source& self, value::Scope scope);
Source dedup_label(const Source& self, std::string_view label);
// dedup(a1, ..., an): an optional leading Scope, then step labels as strings.
StepResult dedup_scoped_labels(const Source& self, std::vector<lang::ScriptValue> args);

}  // namespace marrowvine::script::source
