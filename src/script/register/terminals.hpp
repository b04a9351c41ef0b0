// The registration of the traversal value's terminal methods.
#pragma once

#include <span>

#include "lang/engine.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::register_::terminals {

// Called once per registry, after the traversal value's type is registered.
void register_all(registry::Registry& registry);

// The native of iterate(), by which a chain runner knows it.
lang::NativeResult iterate_native(lang::ScriptCallContext& ctx, std::span<lang::ScriptValue> args);

}  // namespace marrowvine::script::register_::terminals
