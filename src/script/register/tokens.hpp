// The registration of the whole token vocabulary into a thread's registry:
// namespace objects with their getters and methods, one static module per
// namespace, the predicate functions and the global modules.
#pragma once

#include <expected>
#include <string_view>

#include "lang/error.hpp"
#include "script/registry.hpp"
#include "script/tokens/predicate.hpp"

namespace marrowvine::script::register_::tokens {

// Called once per registry, after the GraphSource registrations.
void register_all(registry::Registry& registry);

// Every way of building a set value, then the Set display names and static module.
void register_set(registry::Registry& registry);
// The non-string-key map type: display name, functions and iteration.
void register_script_map(registry::Registry& registry);

// The predicate share of register_all: P, TextP, and the bare predicate functions.
void register_p(registry::Registry& registry);
void register_text_p(registry::Registry& registry);
void register_global_predicates(registry::Registry& registry);

// TypeOf of the GType a Java-style type name denotes ("String", "Long", ...),
// or the argument mismatch of step "typeOf".
std::expected<script::tokens::ArgP, lang::ScriptEvalError> type_of_name(std::string_view name);

}  // namespace marrowvine::script::register_::tokens
