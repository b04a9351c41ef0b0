// Script values into graph values, bounded by the evaluation's value-depth bound.
#pragma once

#include <cstdint>
#include <optional>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::dynamic {

// A float as a property stores it: negative zero as positive zero.
inline value::ElementProperty stored_float(double f) { return value::ElementProperty::floating(f == 0.0 ? 0.0 : f); }
// No value: some array or map nests deeper than `depth` levels.
std::optional<value::ElementProperty> convert_bounded(lang::ScriptValue value, uint64_t depth);
// True exactly when convert_bounded with this depth would answer too deep.
bool dynamic_exceeds_depth(const lang::ScriptValue& value, uint64_t depth);
// The "script.max_value_depth" resource-limit error, as a runtime error without position.
lang::ScriptEvalError value_too_deep_error(uint64_t bound);

}  // namespace marrowvine::script::dynamic
