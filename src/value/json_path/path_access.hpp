#pragma once
// Reading, writing and removing the value a JSON path addresses. Pure functions
// over the values given; the graph store decides what the first segment means.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "error/value_error.hpp"
#include "value/element_property.hpp"
#include "value/json_path/json_path.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::value::json_path {

using Segments = std::span<const JsonPathSegment>;

// The position a possibly negative index stands for in a list of `length`, or none.
std::optional<std::size_t> resolve_index(std::int64_t index, std::size_t length);

// The word naming a property value's kind in write faults ("object", "array", "string" ...).
std::string_view kind_word(const ElementProperty& value);

// The traverser value the segments address, or none. Consumes the value.
std::optional<TraverserValue> walk_json_path(TraverserValue value, Segments segments);

// The property value the segments address inside `value` (borrowed), or null.
const ElementProperty* descend_property(const ElementProperty& value, Segments segments);

// The first segment names the property; null for no segments or an index first.
const ElementProperty* descend_properties(const PropertyMap& map, Segments segments);

// Places `value` at segments[start..] below `root`, creating missing object levels.
// Nothing changes unless the write succeeds.
std::expected<void, error::PathWriteFault> write_below(ElementProperty& root, Segments segments, std::size_t start,
                                                       ElementProperty value);

// The value wrapped in one single-key property map per name segment, innermost last.
ElementProperty build_chain(Segments segments, ElementProperty value);

// Removes the value at segments[start..] below `root`; whether anything was removed.
bool remove_below(ElementProperty& root, Segments segments, std::size_t start);

}  // namespace marrowvine::value::json_path
