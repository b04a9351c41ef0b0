// The checks every storage write runs before its first change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph::write_checks {

// InvalidLabel when the label contains "::" (vertex labels only).
GraphResult<void> check_label(std::string_view label);
// The labels with repeats dropped (first occurrence kept), or InvalidLabel for the first label containing "::".
GraphResult<std::vector<std::string>> normalize_vertex_labels(std::vector<std::string> labels);
// InvalidPropertyValue when a vertex, an edge or a map with a non-string key sits anywhere in the value.
GraphResult<void> check_property_value(std::string_view key, const ElementProperty& value);
// The same over every value in map order; the first offending entry decides.
GraphResult<void> check_properties(const PropertyMap& properties);

using value::json_path::JsonPath;

// The property a path writes: its first segment's name, or InvalidPropertyPath (FirstSegmentNotName)
// for an empty path or one starting with an index.
GraphResult<std::string_view> path_property_name(const JsonPath& path);
// The name of a path of exactly one name segment.
std::optional<std::string_view> single_segment_name(const JsonPath& path);
// The property name and the whole new property value with `leaf` written at the path, built on a
// copy of `current` (null when the property is absent).
GraphResult<std::pair<std::string, ElementProperty>> write_path(const ElementProperty* current, const JsonPath& path,
                                                               ElementProperty leaf);
// The same write applied in place to the map's property named by the first segment; a fault leaves
// the map as it was.
GraphResult<void> write_path_in(PropertyMap& map, const JsonPath& path, ElementProperty leaf);
// The property name and a copy of `current` with the addressed element removed; none when there is
// nothing to remove.
std::optional<std::pair<std::string, ElementProperty>> remove_path(const ElementProperty* current,
                                                                   const JsonPath& path);

// The value of an id that is an unsigned decimal number: an optional "+", then one or more ASCII
// digits, at most 18446744073709551615. Ids of this form raise the auto-id counters.
std::optional<std::uint64_t> decimal_id(std::string_view id);

}  // namespace marrowvine::graph::write_checks
