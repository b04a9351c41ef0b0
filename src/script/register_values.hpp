// Registrations of value types (JsonPath), of the schema rendering format and
// of the terminals of the traversal value.
#pragma once

#include <string>

#include "script/registry.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::register_ {

void register_values(registry::Registry& reg);
void register_schema(registry::Registry& reg);
void register_terminals(registry::Registry& reg);

// "GraphTraversalSource" for a traversal over a graph; the script text of an anonymous one.
std::string traversal_text(const source::ScriptGraphTraversalSource& traversal);

}  // namespace marrowvine::script::register_
