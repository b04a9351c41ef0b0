// The GraphSource functions: new graphs of the script's own, as a namespace,
// as global functions and as methods of a GraphSource value.
#pragma once

#include "script/registry.hpp"

namespace marrowvine::script::register_ {

void register_graph_source(registry::Registry& reg);

}  // namespace marrowvine::script::register_
