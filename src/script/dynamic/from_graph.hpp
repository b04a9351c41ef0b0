// Graph values back into script values; total, no depth bound.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"
#include "value/compressed.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::dynamic {

lang::ScriptValue element_property_to_dynamic(value::ElementProperty value);
// The script value of a stored number; inline, as long result lists are mostly numbers.
inline lang::ScriptValue number_to_dynamic(const value::Number& n) {
    return n.is_int() ? lang::ScriptValue::integer(n.as_int()) : lang::ScriptValue::floating(n.as_float());
}
// The script value of a null, boolean, number or text; none for any other kind.
std::optional<lang::ScriptValue> scalar_to_dynamic(const value::ElementProperty& value);
lang::ScriptValue compressed_to_dynamic(const value::CompressedText& value);
std::pair<std::string, lang::ScriptValue> element_to_map(std::string_view key, value::ElementProperty value);

}  // namespace marrowvine::script::dynamic
