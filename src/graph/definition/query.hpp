// Saved queries as the catalog keeps them: the declared parameters (a property schema, an
// optional default and the keys of a stored parameter document this build does not know), the
// checks a saved query passes before it is stored, and the test of an argument against its
// parameter.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/schema_error.hpp"
#include "graph/schema/schema.hpp"
#include "value/element_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::definition {

struct QueryParam {
  schema::PropertySchema schema;
  std::optional<value::ElementProperty> default_value;
  // Keys of a stored parameter document other than "schema" and "default", in document order.
  value::PropertyMap extra;

  // {"schema": .., "default": .. (when set), then the extra keys}.
  value::ElementProperty to_value() const;
};

// The names a parameter may not take: the globals every script sees.
inline constexpr std::string_view kScriptGlobals[] = {
    "g",           "__",    "_g",        "P",     "TextP",    "V",        "UUID",       "Set",         "Column",  "keys",
    "values",      "params", "Scope",    "Cardinality", "Direction", "Merge", "Operator", "Barrier", "WithOptions",
    "Pop",         "T",     "By",        "Order", "Pick",     "GType",    "CastPolicy", "ProfileType", "SchemaMode"};

// One parameter document (a type name, or {"schema": .., "default": ..}) read into a parameter;
// InvalidParameter naming `name` otherwise. `strict` refuses keys other than "schema" and
// "default" (a query defined by a script); otherwise they are kept (a stored document).
std::expected<QueryParam, error::DefinitionError> parse_param(std::string_view name, const value::ElementProperty& document,
                                                              bool strict);
// The argument coerced to the parameter's schema and checked against it, or the schema's refusal.
std::expected<value::ElementProperty, error::SchemaError> check_value(std::string_view query, std::string_view parameter,
                                                                      const QueryParam& param, value::ElementProperty value);
// Why the parameter's default cannot be stored, or none.
std::optional<std::string> default_problem(std::string_view query, std::string_view parameter, const QueryParam& param);

// The checks before a saved query's payload (the document form, "params" as an object) is stored,
// in their fixed order: folder, description, dialect, source, meta, the unknown keys, then the
// parameters. The first failure, or none.
std::optional<error::DefinitionError> validate_query(std::string_view name, const value::PropertyMap& payload);

}  // namespace marrowvine::graph::definition
