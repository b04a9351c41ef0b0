#pragma once
// The script-source form of a property-key argument.

#include <string>

#include "value/prop_key.hpp"

namespace marrowvine::value::literal {

// A key name as a quoted script string; a JSON-path key as its jpath("..") call.
std::string script_prop_key(const PropKey& key);

}  // namespace marrowvine::value::literal
