/*
 * Wraps plain C++ strings, integers, lists and key-value pairs as script values, so that
 * conversion tests can write nested input inline.
 */
#pragma once
// Short constructors of script values for the conversion tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lang/value.hpp"

namespace marrowvine::script::test_values {

using lang::ScriptValue;

inline ScriptValue arr(std::vector<ScriptValue> v) { return ScriptValue::array(std::move(v)); }
inline ScriptValue map(std::vector<std::pair<std::string, ScriptValue>> entries) {
    lang::ScriptObjectMap m;
    // A key given twice keeps its last value: a=1 then a=2 gives a=2.
    for (auto& [k, v] : entries) m.insert_or_assign(k, std::move(v));
    return std::move(m).into_value();
}
inline ScriptValue str(std::string s) { return ScriptValue::string(std::move(s)); }
inline ScriptValue num(int64_t i) { return ScriptValue::integer(i); }

}  // namespace marrowvine::script::test_values
