// Script values as a JSON document (the property_json step).
#pragma once

#include <cstdint>

#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"
#include "value/physical.hpp"

namespace marrowvine::script::dynamic {

// Object members in ascending key order; NaN and infinities become null.
Converted<value::PhysicalValue> dynamic_to_json_value(lang::ScriptValue value, uint64_t depth, uint64_t bound);

}  // namespace marrowvine::script::dynamic
