// A compression definition: which string values of one label's vertices or edges are kept
// LZ4-compressed, read from and written to its stored payload.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/schema_error.hpp"
#include "graph/schema/schema.hpp"
#include "value/element_property.hpp"
#include "value/json_path/json_path.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::compression {

using value::json_path::JsonPath;

struct CompressionDefinition {
  schema::ElementKind element = schema::ElementKind::Vertex;
  std::string label;
  JsonPath path = JsonPath::from_segments({value::json_path::JsonPathSegment::make_name("value")});
  std::uint32_t min_bytes = 256;
  bool dictionary = true;
  // Payload entries this version does not know, written back after the known fields.
  value::PropertyMap extra;

  // Reads a stored payload; keys in `leave_out` are neither read nor held.
  static std::expected<CompressionDefinition, error::DefinitionError> read_fields(
      const value::PropertyMap& payload, const std::vector<std::string>& leave_out = {});
  value::PropertyMap to_payload() const;
  std::string path_text() const;
  // The path's names, index segments skipped.
  std::vector<std::string> names() const;
  // The checks before storing, after the name's: the first failure.
  std::optional<error::DefinitionError> check(std::string_view name) const;

  friend bool operator==(const CompressionDefinition& a, const CompressionDefinition& b);
};

// Why the path cannot serve as a rule path, or none.
std::optional<std::string> path_problem(const JsonPath& path);
// The same for a path of no segments (which a JsonPath cannot hold).
inline constexpr std::string_view kEmptyPathProblem = "the path is empty; name the property, for example \"cv\"";

std::string_view element_text(schema::ElementKind kind);

}  // namespace marrowvine::graph::compression
