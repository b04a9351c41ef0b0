// UUID values of scripts (`UUID()`, `UUID.from_string(text)`, UUIDs read from the graph).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lang/error.hpp"
#include "value/uuid.hpp"

namespace marrowvine::script::tokens::uuid {

// One 128-bit number, the same one a graph UUID holds.
struct ScriptUuid {
    value::Uuid value{};

    // 36 lower-case characters, 8-4-4-4-12.
    std::string canonical() const;
    friend bool operator==(const ScriptUuid&, const ScriptUuid&) = default;
};

// A random version-4 UUID from the calling thread's generator.
ScriptUuid script_uuid_random();
// Only the canonical form parses; anything else is the cast error, as a runtime error.
std::expected<ScriptUuid, lang::ScriptEvalError> script_uuid_from_string(std::string_view text);

}  // namespace marrowvine::script::tokens::uuid

namespace marrowvine::script::tokens {
using uuid::ScriptUuid;
}
