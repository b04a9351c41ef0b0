// Adapters that let a step take 2 to 10 separate values: each gathers its
// arguments into one list and records the step the list form records. One
// adapter per step family and argument count; nothing runs until a terminal.
#pragma once

#include <cstddef>
#include <string>

#include "lang/module.hpp"

namespace marrowvine::script::register_::variadic {

// Start steps: v/V and e/E (ids, nested lists flattened) and inject (one value per argument).
lang::NativeCallable v_args(std::size_t count);
lang::NativeCallable e_args(std::size_t count);
lang::NativeCallable inject_args(std::size_t count);

// Vertex navigation: every argument becomes one edge-label text.
lang::NativeCallable out_args(std::size_t count);
lang::NativeCallable in_args(std::size_t count);
lang::NativeCallable both_args(std::size_t count);
// to(Direction, labels...): `name` is the name the adapter is registered under.
lang::NativeCallable to_args(std::size_t count, std::string name);

// Edge navigation, the same for out_e/in_e/both_e and to_e.
lang::NativeCallable out_e_args(std::size_t count);
lang::NativeCallable in_e_args(std::size_t count);
lang::NativeCallable both_e_args(std::size_t count);
lang::NativeCallable to_e_args(std::size_t count, std::string name);

}  // namespace marrowvine::script::register_::variadic
