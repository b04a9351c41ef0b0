// The registration of the traversal value's terminal methods.
#pragma once

#include "script/registry.hpp"

namespace marrowvine::script::register_::terminals {

// Called once per registry, after the traversal value's type is registered.
void register_all(registry::Registry& registry);

}  // namespace marrowvine::script::register_::terminals
