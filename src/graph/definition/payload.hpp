// Small helpers the catalog's checks and payload readers share: the identifier rule for names,
// which values a payload may keep, and the error for a payload field that cannot be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/schema_error.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph::definition {

// "it is {} bytes long, at most {} are allowed".
std::string length_reason(std::size_t length, std::size_t limit);
// Why the text is not an identifier (1 to 128 bytes, ASCII letters, digits and '_', a letter
// before the first digit, not a reserved word of the script language), or none.
std::optional<std::string> identifier_problem(std::string_view text);
// Whether a value may be kept in a definition payload: no element references and no value maps.
bool storable(const value::ElementProperty& value);
// The error for a payload field that cannot be read ("{field}: {reason}", the reason alone for no field).
error::DefinitionError malformed(std::string_view field, std::string_view reason);

}  // namespace marrowvine::graph::definition
