/*
 * Reads a saved query's parameter documents into QueryParam values, writes them back, and checks
 * whole payloads and single arguments. validate_query runs every parameter through parse_param
 * before it tests any other field, and hands each default to default_problem, which applies
 * check_value, the same coercion and schema walk an argument gets. A refusal is returned as a
 * value and the first one found ends the check, so the order of the tests decides which error a
 * caller sees.
 */
#include "graph/definition/query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "graph/definition/payload.hpp"
#include "graph/schema/nested.hpp"

namespace marrowvine::graph::definition {

namespace {

using error::DefinitionError;
using error::SchemaError;
using value::ElementProperty;
using value::PropertyMap;

constexpr std::size_t kMaxDialectBytes = 64;
constexpr std::size_t kMaxMetaBytes = 65536;

// The short form of a parameter document may be one of these. The refusal in parse_param spells
// the same list out by hand, so a change here has to be made there too.
constexpr std::string_view kTypeNames[] = {"integer", "number", "string", "boolean", "array", "object", "null", "uuid"};

// Expects a name already found in kTypeNames, as other text would go unchecked into "type".
// "integer" gives {"type": "integer"}, while "uuid" gives {"type": "string", "format": "uuid"}.
ElementProperty schema_of_type_name(std::string_view t) {
  PropertyMap m;
  if (t == "uuid") {
    m.insert(value::SmallString("type"), ElementProperty::string("string"));
    m.insert(value::SmallString("format"), ElementProperty::string("uuid"));
  } else {
    m.insert(value::SmallString("type"), ElementProperty::string(t));
  }
  return ElementProperty::property_map(std::move(m));
}

DefinitionError invalid_param(std::string_view name, std::string reason) {
  return DefinitionError(DefinitionError::InvalidParameter{std::string(name), std::move(reason)});
}

}  // namespace

ElementProperty QueryParam::to_value() const {
  PropertyMap m;
  m.insert(value::SmallString("schema"), schema.to_value());
  if (default_value) m.insert(value::SmallString("default"), *default_value);
  // Keys already written win, so an extra entry cannot replace the schema or a default that is
  // set.
  for (const auto& e : extra)
    if (m.get(e.key.view()) == nullptr) m.insert(e.key, e.value);
  return ElementProperty::property_map(std::move(m));
}

std::expected<QueryParam, DefinitionError> parse_param(std::string_view name, const ElementProperty& document,
                                                       bool strict) {
  ElementProperty built;
  // Points at the caller's document or at `built`, which is declared outside the branch so that it
  // outlives the pointer. "integer" becomes {"schema": {"type": "integer"}}, and both forms then
  // take the same path.
  const ElementProperty* doc = &document;
  if (auto type = field_text(&document)) {
    if (std::find(std::begin(kTypeNames), std::end(kTypeNames), *type) == std::end(kTypeNames))
      return std::unexpected(invalid_param(
          name, fmt::format("'{}' is not a type name (integer, number, string, boolean, array, object, null, uuid)", *type)));
    PropertyMap m;
    m.insert(value::SmallString("schema"), schema_of_type_name(*type));
    built = ElementProperty::property_map(std::move(m));
    doc = &built;
  }
  const PropertyMap* m = doc->map_if();
  if (m == nullptr)
    return std::unexpected(invalid_param(name, R"(a parameter is an object {"schema": .., "default": ..} or a type name)"));
  const ElementProperty* schema_doc = m->get("schema");
  if (schema_doc == nullptr) return std::unexpected(invalid_param(name, "'schema' is missing"));
  auto schema = schema::PropertySchema::from_value(*schema_doc);
  if (!schema) {
    if (const auto* invalid = schema.error().as<SchemaError::InvalidSchema>())
      return std::unexpected(invalid_param(name, fmt::format("invalid schema at {}: {}", invalid->path, invalid->reason)));
    return std::unexpected(invalid_param(name, fmt::format("invalid schema: {}", schema.error().message())));
  }
  // The parsed schema is moved out here, so the default below must be coerced against p.schema and
  // no longer against *schema.
  QueryParam p{std::move(*schema), std::nullopt, {}};
  if (const ElementProperty* d = m->get("default")) {
    // An unconvertible default is kept as given; storing it is refused by the checks.
    auto coerced = schema::coerce::coerce_to_declared(*d, p.schema);
    p.default_value = coerced ? std::move(*coerced) : *d;
  }
  for (const auto& e : *m) {
    const std::string_view k = e.key.view();
    if (k == "schema" || k == "default") continue;
    // Reached only after the schema has parsed, so a bad schema is reported ahead of an unknown
    // key.
    if (strict)
      return std::unexpected(invalid_param(
          name, fmt::format(R"(unknown key '{}' (a parameter has "schema" and "default"; a description belongs into the schema))",
                            k)));
    p.extra.insert(e.key, e.value);
  }
  return p;
}

// Works in two stages: coercion to the declared type, then a walk of the coerced value against the
// whole schema. Success returns the coerced value, which may differ from the one passed in.
std::expected<ElementProperty, SchemaError> check_value(std::string_view query, std::string_view parameter,
                                                        const QueryParam& param, ElementProperty value) {
  auto coerced = schema::coerce::coerce_to_declared(std::move(value), param.schema);
  // `value` has been moved from by now, so the preview is taken from the copy the coercion error
  // carries.
  if (!coerced)
    return std::unexpected(SchemaError(SchemaError::CoercionFailed{
        "query", std::string(query), std::string(parameter), param.schema.non_null_type_name(),
        schema::value_preview(coerced.error().value), coerced.error().reason}));
  const schema::WalkContext ctx{"query", query, true, true};
  // The path starts at the parameter's name, which places nested refusals below it.
  schema::PathSegments path{value::json_path::JsonPathSegment::make_name(parameter)};
  schema::WalkSink sink;
  schema::nested::walk(ctx, path, param.schema, *coerced, sink);
  // The sink may hold several errors; the first is reported and the others are dropped.
  if (!sink.errors.empty()) return std::unexpected(std::move(sink.errors.front()));
  return std::move(*coerced);
}

// Gives only a verdict: the coerced result is discarded and the parameter stays as it was. A
// default that parse_param kept because it would not convert fails the coercion again here.
std::optional<std::string> default_problem(std::string_view query, std::string_view parameter, const QueryParam& param) {
  if (!param.default_value) return std::nullopt;
  if (!storable(*param.default_value))
    return "the default must be a data value (not a vertex, an edge or a map with non-string keys)";
  if (auto checked = check_value(query, parameter, param, *param.default_value); !checked)
    return "the default does not satisfy the schema: " + checked.error().message();
  return std::nullopt;
}

std::optional<DefinitionError> validate_query(std::string_view name, const PropertyMap& payload) {
  using namespace error::catalog_limits;
  const std::string n(name);
  auto field = [&](std::string_view f, std::string reason) {
    return DefinitionError(DefinitionError::InvalidField{n, std::string(f), std::move(reason)});
  };
  // The parameters are read first, as reading the payload does; a stored document may hold keys
  // this build does not know.
  std::vector<std::pair<std::string, QueryParam>> params;
  // An absent "params" means a query without parameters.
  if (const ElementProperty* object = payload.get("params")) {
    const PropertyMap* pm = object->map_if();
    if (pm == nullptr) return malformed("/params", "must be an object");
    for (const auto& e : *pm) {
      auto p = parse_param(e.key.view(), e.value, false);
      if (!p) return std::move(p.error());
      params.emplace_back(e.key.str(), std::move(*p));
    }
  }
  // An empty folder passes, whereas an empty dialect below is refused.
  if (auto folder = field_text(payload.get("folder")); folder && !folder->empty())
    if (auto p = folder_problem(*folder)) return DefinitionError(DefinitionError::InvalidFolder{n, *folder, *p});
  if (auto d = field_text(payload.get("description")); d && d->size() > kMaxDescriptionBytes)
    return field("description", length_reason(d->size(), kMaxDescriptionBytes));
  if (auto dialect = field_text(payload.get("dialect"))) {
    if (dialect->empty()) return field("dialect", "it is empty");
    if (dialect->size() > kMaxDialectBytes) return field("dialect", length_reason(dialect->size(), kMaxDialectBytes));
  }
  // A missing source, one that is not text and one of whitespace alone all end in the same
  // refusal. The limit applies to the untrimmed text, so surrounding whitespace counts towards it.
  const std::string source = field_text(payload.get("source")).value_or("");
  if (trim_space(source).empty()) return field("source", "it is empty");
  if (source.size() > kMaxSourceBytes) return field("source", length_reason(source.size(), kMaxSourceBytes));
  // The limit itself is allowed: 65536 bytes pass and 65537 are refused.
  if (auto meta = field_text(payload.get("meta")); meta && meta->size() > kMaxMetaBytes)
    return field("meta", length_reason(meta->size(), kMaxMetaBytes));
  // Unknown keys are gathered into one map so that a single storable call covers them, which is
  // why that refusal names no key.
  PropertyMap extra;
  for (const auto& e : payload) {
    const std::string_view k = e.key.view();
    if (k == "source" || k == "folder" || k == "description" || k == "dialect" || k == "meta" || k == "params") continue;
    if (k == "kind" || k == "name" || k == "flags")
      return field("payload", fmt::format("the payload key '{}' is reserved: 'kind', 'name' and 'flags' are the "
                                          "envelope keys of the exchange form and never payload keys",
                                          k));
    extra.insert(e.key, e.value);
  }
  if (!storable(ElementProperty::property_map(std::move(extra))))
    return field("payload", "an unknown key holds a vertex, an edge or a map with non-string keys");
  // Names the first parameter past the limit; the index is valid because the size is greater than
  // it. Testing this before the loop also bounds the pairwise name comparison there.
  if (params.size() > kMaxParameters)
    return DefinitionError(DefinitionError::InvalidParameter{
        params[kMaxParameters].first, fmt::format("a saved query has at most {} parameters", kMaxParameters)});
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& [pname, param] = params[i];
    if (auto p = identifier_problem(pname)) return invalid_param(pname, "the name is invalid: " + *p);
    if (std::find(std::begin(kScriptGlobals), std::end(kScriptGlobals), pname) != std::end(kScriptGlobals))
      return invalid_param(pname, "the name is a global of the DSL (g, __, P, T, ...), which a parameter may not shadow");
    // Compares with earlier names only: the third parameter (i = 2) is tested against 0 and 1, so
    // a repeat is reported at its later place.
    for (std::size_t j = 0; j < i; ++j)
      if (params[j].first == pname) return invalid_param(pname, "the name is declared twice");
    if (auto p = default_problem(name, pname, param)) return invalid_param(pname, std::move(*p));
  }
  return std::nullopt;
}

}  // namespace marrowvine::graph::definition
