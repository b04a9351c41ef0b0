// Small helpers the catalog's checks and payload readers share: the identifier rule for names,
// which values a payload may keep, the JSON text of a payload field and its reading, and the
// error for a payload field that cannot be read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/schema_error.hpp"
#include "value/element_property.hpp"
#include "value/physical.hpp"

namespace marrowvine::graph::definition {

// "it is {} bytes long, at most {} are allowed".
std::string length_reason(std::size_t length, std::size_t limit);
// Why the text is not an identifier (1 to 128 bytes, ASCII letters, digits and '_', a letter
// before the first digit, not a reserved word of the script language), or none.
std::optional<std::string> identifier_problem(std::string_view text);
// Whether a value may be kept in a definition payload: no element references and no value maps.
bool storable(const value::ElementProperty& value);
// The value cleaned for JSON: non-finite floats become null, at any depth; key order is kept.
value::PhysicalValue sanitize(value::PhysicalValue value);
// The text of a payload field that is a string (plain or compressed); none for no field or
// another kind.
std::optional<std::string> field_text(const value::ElementProperty* value);
// The compact JSON text of a payload field ("null" should writing fail).
std::string json_text(const value::ElementProperty& value);
// The value the JSON text of a payload field holds; "not valid JSON: ..." otherwise. Objects in
// the typed form are not interpreted: they stay maps.
std::expected<value::ElementProperty, error::DefinitionError> parse_json(std::string_view text);
// The text without leading and trailing Unicode whitespace.
std::string_view trim_space(std::string_view text);
// Why a saved query's folder path is refused (length, leading or trailing '/', segment count,
// empty, padded or control-character segments), or none.
std::optional<std::string> folder_problem(std::string_view folder);
// Reads the fields of a saved query's payload, in either form: "source" (required), "folder",
// "description", "dialect" and "meta" must be texts, and "params" an object or the JSON text of
// one. Gives the payload with "params" as the object (the document form), or the first refusal.
std::expected<value::PropertyMap, error::DefinitionError> query_fields(const value::PropertyMap& payload);
// The same payload with "params" as the JSON text of its object (the stored record form).
value::PropertyMap query_record_fields(const value::PropertyMap& payload);
// The error for a payload field that cannot be read ("{field}: {reason}", the reason alone for no field).
error::DefinitionError malformed(std::string_view field, std::string_view reason);

}  // namespace marrowvine::graph::definition
