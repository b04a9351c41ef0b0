// The argument of the by() modulator.
#pragma once

#include <string>

#include "lang/value.hpp"
#include "script/dynamic/fwd.hpp"

namespace marrowvine::script::dynamic {

Converted<tokens::by::ArgBy> try_dynamic_to_by(lang::ScriptValue value);

}  // namespace marrowvine::script::dynamic
