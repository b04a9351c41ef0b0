// The whole script vocabulary, registered in its fixed order.
#pragma once

#include "script/registry.hpp"

namespace marrowvine::script::register_ {

void register_all(registry::Registry& reg);

}  // namespace marrowvine::script::register_
