// Short texts of arbitrary script values for messages and object texts: the
// script source text of tokens, and a debug text bounded in depth and items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "script/tokens/script_map.hpp"

namespace marrowvine::script::render {

using ItemLimit = tokens::map::ItemLimit;

// The script text of a token value, a namespace object or a traversal value
// made to carry one predicate or token argument; nothing for anything else.
std::optional<std::string> token_literal(const lang::ScriptValue& value);

// Token literals as above, arrays and maps down to `depth` levels and cut to the
// limit's item count (setting its cut mark), everything else as the engine's
// debug text. `ctx`, when given, lets custom objects render through their own
// to_debug function.
std::string debug_at_depth(const lang::ScriptValue& value, ItemLimit& limit, std::uint64_t depth,
                           lang::ScriptCallContext* ctx = nullptr);

// A string in double quotes with backslash escapes; other non-printable
// characters as \u{hex}.
std::string quoted_text(std::string_view text);

}  // namespace marrowvine::script::render
