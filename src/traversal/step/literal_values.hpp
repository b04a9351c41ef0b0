// Script-source renderings of property values for step texts (inject(), the
// filters of a start step).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/element_property.hpp"

namespace marrowvine::traversal::literal {

// One value as script source: () for null, quoted strings, numbers, booleans,
// UUID.from_string(..), #{key: value} maps, [..] arrays (cut after 16), v[id]
// and e[id] for element references.
void write_literal(std::string& out, const value::ElementProperty& v);
std::string script_literals(std::span<const value::ElementProperty> values);
// Quoted strings joined with ", ", cut after 16 with the item note; no brackets.
std::string join_cut(std::span<const std::string> items);
std::string join_cut(std::span<const std::string_view> items);
std::string script_string(std::string_view text);

}  // namespace marrowvine::traversal::literal
