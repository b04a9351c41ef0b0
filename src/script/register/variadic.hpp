// Adapters that let a step take 2 to 10 separate values: each gathers its
// arguments into one list and records the step the list form records. One
// adapter per step family and argument count; nothing runs until a terminal.
#pragma once

#include <cstddef>
#include <string>

#include "lang/script_module.hpp"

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

// Has-filters: the values as has_id([..]), has_key([..]), has_label([..]) and
// has_value_any([..]) take them.
lang::NativeCallable has_id_args(std::size_t count);
lang::NativeCallable has_key_args(std::size_t count);
lang::NativeCallable has_label_args(std::size_t count);
lang::NativeCallable has_value_args(std::size_t count);

// Connectives and branches: the values are the child traversals, as in the
// one-list form; dedup takes an optional Scope, then step labels.
lang::NativeCallable and_args(std::size_t count);
lang::NativeCallable or_args(std::size_t count);
lang::NativeCallable coalesce_args(std::size_t count);
lang::NativeCallable union_args(std::size_t count);
lang::NativeCallable dedup_args(std::size_t count);

// Projections: every value one key or label, as in the one-list form.
lang::NativeCallable values_args(std::size_t count);
lang::NativeCallable properties_args(std::size_t count);
lang::NativeCallable element_map_args(std::size_t count);
lang::NativeCallable project_args(std::size_t count);
lang::NativeCallable as_args(std::size_t count);
lang::NativeCallable cap_args(std::size_t count);
// value_map reports the name it is registered under.
lang::NativeCallable value_map_args(std::size_t count, std::string name);
lang::NativeCallable select_args(std::size_t count);
lang::NativeCallable concat_args(std::size_t count);

}  // namespace marrowvine::script::register_::variadic
