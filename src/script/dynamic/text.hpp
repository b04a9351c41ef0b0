// Script values as text: the short text shown in messages, script-literal text,
// text arguments of steps, and library errors carried into scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/traverser_error.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"
#include "value/prop_key.hpp"
#include "value/small_string.hpp"

namespace marrowvine::script::dynamic {

// Arrays as [..], maps as #{..} with script keys, strings quoted; `budget`
// container levels are written in full, deeper ones as […] / #{…}.
void write_dynamic_literal(std::string& out, const lang::ScriptValue& value, uint64_t budget);
// Containers as literals, custom values as their display type name, anything
// else as the engine's display text (a string without quotes).
std::string dynamic_text(const lang::ScriptValue& value);

// A string's text, a UUID's canonical text, else dynamic_text.
value::SmallString dynamic_to_compact_string(lang::ScriptValue value);
std::string dynamic_to_string(lang::ScriptValue value);
std::vector<value::SmallString> vec_dynamic_to_compact_string(std::vector<lang::ScriptValue> values);
// Unit gives none; a string its text; anything else an argument mismatch naming `step`.
Converted<std::optional<value::SmallString>> nullable_string(std::string_view step, lang::ScriptValue value);
// The keys of value_map(..) and its include-tokens flag (a boolean first argument).
Converted<std::pair<std::vector<value::PropKey>, bool>> value_map_keys(std::string_view step,
                                                                      std::vector<lang::ScriptValue> args);

// A library error as the runtime error scripts see: its diagnostic text, no position.
lang::ScriptEvalError script_error(const error::BoxedTraverserError& error);
lang::ScriptEvalError script_error(const error::TraverserError& error);

}  // namespace marrowvine::script::dynamic
