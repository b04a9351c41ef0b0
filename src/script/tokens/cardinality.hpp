// A value tagged with a property cardinality: Cardinality.single(30).
#pragma once

#include <string>

#include "lang/value.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::tokens::cardinality {

struct CardinalityValue {
    lang::ScriptValue value;  // stored unchanged
    value::Cardinality cardinality = value::Cardinality::single;

    // "Cardinality.single(30)".
    std::string token_literal() const;
};

}  // namespace marrowvine::script::tokens::cardinality

namespace marrowvine::script::tokens {
using cardinality::CardinalityValue;
}
