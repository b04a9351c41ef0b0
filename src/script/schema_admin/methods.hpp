// The schema administration methods of the script traversal value.
#pragma once

#include "script/registry.hpp"

namespace marrowvine::script::schema_admin {

void register_all(registry::Registry& reg);

}  // namespace marrowvine::script::schema_admin
