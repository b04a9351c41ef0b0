// Set values of scripts (Set.of(1, 2), Set.of_list([...])), which seed set side effects.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::tokens::set {

// The values in argument order; each is null, a string, a number, a boolean or a UUID.
// Repeated values stay: only the side effect it seeds keeps each value once.
struct ScriptSet {
    std::vector<value::ElementProperty> values;

    // "Set.of(1, "a")", cut after 16 values.
    std::string token_literal() const;
};

// Refuses any value that is not unit, a boolean, a string, a number or a UUID
// value, with the argument mismatch of step "Set.of".
std::expected<ScriptSet, lang::ScriptEvalError> script_set_from(std::vector<lang::ScriptValue> values);

}  // namespace marrowvine::script::tokens::set

namespace marrowvine::script::tokens {
using set::ScriptSet;
}
