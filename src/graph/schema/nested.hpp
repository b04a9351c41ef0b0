// Checking one property value against one schema node, all the way down, and
// converting written values toward their declared types.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/schema_error.hpp"
#include "graph/schema/schema.hpp"
#include "value/element_property.hpp"
#include "value/json_path/json_path.hpp"
#include "value/physical.hpp"

namespace marrowvine::graph::schema {

// The settings of one walk, passed unchanged down the tree.
struct WalkContext {
  std::string_view element;
  std::string_view label;
  // Set when the mode is not closed: nested objects without additionalProperties admit undeclared keys.
  bool admit_undeclared = true;
  // Clear: types only (no constraints, no undeclared or required nested keys).
  bool full = true;
};

// Where a walk puts its problems: fail-fast keeps the first and stops, collect-all keeps every one.
struct WalkSink {
  bool fail_fast = true;
  std::vector<error::SchemaError> errors;
  // Whether the walk stops.
  bool record(error::SchemaError e) {
    if (!fail_fast || errors.empty()) errors.push_back(std::move(e));
    return fail_fast;
  }
};

using PathSegments = std::vector<value::json_path::JsonPathSegment>;

// The schema type word of a value ("int64", "array<string>", "vertex", ...).
std::string schema_value_type_name(const value::ElementProperty& v);
// A value as a script literal, cut at 96 characters.
std::string value_preview(const value::ElementProperty& v);

namespace nested {

// Walks `value` at `path` against `node`; true when a fail-fast walk stopped.
bool walk(const WalkContext& ctx, PathSegments& path, const PropertySchema& node, const value::ElementProperty& value,
          WalkSink& sink);
std::expected<void, error::SchemaError> check_constraints(std::string_view label, std::string_view position,
                                                          const Constraints& c, const value::ElementProperty& value);
// The node declared at the path (from `start`), none when nothing is declared there.
std::expected<const PropertySchema*, error::SchemaError> declared_node_at(const WalkContext& ctx,
                                                                         std::span<const value::json_path::JsonPathSegment> path,
                                                                         const PropertySchema& node, std::size_t start,
                                                                         const value::ElementProperty& value);
// The key alone for one top-level key; the JSON path text otherwise.
std::string render(std::span<const value::json_path::JsonPathSegment> path);
error::SchemaError mismatch(const WalkContext& ctx, std::span<const value::json_path::JsonPathSegment> path,
                            std::string expected, const value::ElementProperty& value);
std::string number_text(const value::Number& n);
bool json_equal(const value::PhysicalValue& a, const value::PhysicalValue& b);

}  // namespace nested

namespace coerce {

struct CoerceFailure {
  value::ElementProperty value;
  std::string_view reason;
};

inline constexpr std::string_view kInexactFloat = "integer cannot be represented exactly as float64";
inline constexpr std::string_view kNotCanonicalUuid = "not a canonical UUID (8-4-4-4-12 lowercase hex)";

bool conforms_to(const PropertySchema& node, const value::ElementProperty& value);
std::expected<value::ElementProperty, CoerceFailure> coerce_to_declared(value::ElementProperty value,
                                                                        const PropertySchema& node);

}  // namespace coerce

}  // namespace marrowvine::graph::schema
