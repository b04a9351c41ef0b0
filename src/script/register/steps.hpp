// The registration of every traversal step method into a thread's registry.
#pragma once

#include "script/registry.hpp"

namespace marrowvine::script::register_::steps {

// Called once per registry, after the terminal registrations.
void register_all(registry::Registry& registry);

}  // namespace marrowvine::script::register_::steps
