#pragma once
// Script-source renderings of property values: () for null, quoted strings,
// numbers, UUID.from_string(..), [..] arrays and #{..} maps cut after 16 entries,
// v[id] and e[id] for element references.

#include <span>
#include <string>
#include <string_view>

#include "value/element_property.hpp"
#include "value/literal/source_text.hpp"
#include "value/uuid.hpp"

namespace marrowvine::value::literal {

void write_literal(std::string& out, const ElementProperty& value);
std::string script_literal(const ElementProperty& value);
// The literal cut after `max_chars` characters with "…", for values shown in error messages.
std::string literal_preview(const ElementProperty& value, std::size_t max_chars);
// Literals joined with ", ", cut after 16 with the item note; no brackets.
std::string script_literals(std::span<const ElementProperty> values);
// letter "v" or "e", then the id of the reference between brackets.
void write_element(std::string& out, char letter, const ElementProperty& reference);
void write_uuid(std::string& out, Uuid uuid);

}  // namespace marrowvine::value::literal
