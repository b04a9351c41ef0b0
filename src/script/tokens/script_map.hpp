// ScriptMap: a graph map whose keys need not be strings (the results of
// group() and group_count()), read-only from scripts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "error/script_error.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script::tokens::map {

struct ScriptMap {
    value::ValueMap map;
};

// The item limit a debug rendering carries down into nested values.
struct ItemLimit {
    std::optional<std::size_t> limit;
    std::size_t count = 0;
    bool cut = false;
};

// A string key as its JSON text ("29" quoted), any other key by its display text.
std::string map_key_text(const value::ElementProperty& key);
// "{29: 1, 27: 1}", cut to the record's limit with a last item "…".
std::string script_map_text(const ScriptMap& map, ItemLimit& limit);
// The error's diagnostic text as a runtime error without position.
lang::ScriptEvalError script_error_from_script(error::ScriptError error);

}  // namespace marrowvine::script::tokens::map

namespace marrowvine::script::tokens {
using map::ScriptMap;
}
