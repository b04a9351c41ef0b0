// The script text of a token value or namespace object held in a script value
// (Column.keys, P.gt(1), By.Count, Set.of(1), V.Json, Order, ...); nothing for
// plain values such as strings, numbers, arrays and maps.
#pragma once

#include <optional>
#include <string>

#include "lang/value.hpp"

namespace marrowvine::script::tokens {

std::optional<std::string> token_literal(const lang::ScriptValue& value);

}  // namespace marrowvine::script::tokens
