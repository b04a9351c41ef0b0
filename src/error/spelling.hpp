// Step-name spelling of messages: Spelling (snake or camel), respell and camel_name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marrowvine::error {

enum class Spelling : std::uint8_t { Snake, Camel };

namespace spelling {

// The mechanical conversion: underscores dropped, an ASCII lowercase letter after them raised.
std::string camel_case(std::string_view name);

// The camelCase name of a step name. Registered camelCase names always equal the mechanical conversion, so
// no table is consulted; a name that is not a plain snake_case identifier comes back unchanged.
std::string camel_name(std::string_view snake_name);

// Rewrites every call name outside double-quoted stretches into camelCase; Snake and texts without "_" come
// back unchanged.
std::string respell(std::string_view text, Spelling spelling);

}  // namespace spelling
}  // namespace marrowvine::error
