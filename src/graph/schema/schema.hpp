// The graph schema as the store's writes consult it: the document model (label
// maps of property-node trees), its reader, and the write-time validators.
//
// Mode none checks nothing; open checks declared labels and lets undeclared
// ones pass; closed refuses undeclared labels and checks edge connections.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/graph_error.hpp"
#include "error/schema_error.hpp"
#include "value/element_property.hpp"
#include "value/json_path/json_path.hpp"
#include "value/physical.hpp"

namespace re2 {
class RE2;
}

namespace marrowvine::graph::schema {

// The identifier written under "$schema"; the reader accepts no other text.
inline constexpr std::string_view kSchemaIdentifier = "https://marrowvine.dev/schema/v1";

enum class SchemaMode : std::uint8_t { None, Open, Closed };

constexpr std::string_view display(SchemaMode m) noexcept {
  return m == SchemaMode::None ? "none" : m == SchemaMode::Open ? "open" : "closed";
}

enum class ElementKind : std::uint8_t { Vertex, Edge };

// "vertex" or "edge".
constexpr std::string_view display(ElementKind k) noexcept { return k == ElementKind::Vertex ? "vertex" : "edge"; }

enum class JsonType : std::uint8_t { Null, Boolean, Integer, Number, String, Array, Object };

// "null", "boolean", "integer", "number", "string", "array" or "object", exactly; none otherwise.
std::optional<JsonType> json_type_from_name(std::string_view name);

// A compiled "pattern" with the text it came from; copies share the compiled form.
class SchemaPattern {
 public:
  static std::expected<SchemaPattern, std::string> make(std::string_view source);
  const std::string& source() const noexcept { return *source_; }
  // Unanchored search.
  bool matches(std::string_view text) const;
  friend bool operator==(const SchemaPattern& a, const SchemaPattern& b) { return a.source() == b.source(); }

 private:
  std::shared_ptr<const std::string> source_;
  std::shared_ptr<const re2::RE2> compiled_;
};

struct Constraints {
  std::optional<value::Number> minimum, maximum, exclusive_minimum, exclusive_maximum;
  std::optional<std::uint64_t> min_length, max_length;
  std::optional<SchemaPattern> pattern;
  std::optional<std::uint64_t> min_items, max_items;
  std::optional<std::vector<value::ElementProperty>> enum_values;
  std::optional<value::ElementProperty> const_value;
  bool is_empty() const noexcept {
    return !minimum && !maximum && !exclusive_minimum && !exclusive_maximum && !min_length && !max_length && !pattern &&
           !min_items && !max_items && !enum_values && !const_value;
  }
  friend bool operator==(const Constraints&, const Constraints&) = default;
};

struct Annotations {
  std::optional<std::string> title, description, comment;
  std::optional<std::vector<value::ElementProperty>> examples;
  std::optional<bool> deprecated;
  std::optional<value::ElementProperty> default_value;
  bool is_empty() const noexcept {
    return !title && !description && !comment && !examples && !deprecated && !default_value;
  }
  friend bool operator==(const Annotations&, const Annotations&) = default;
};

enum class SchemaFormat : std::uint8_t { Uuid };

// A kind of value a node admits by type; the format only on the string kind of a uuid node.
struct DeclaredKind {
  JsonType type;
  std::optional<SchemaFormat> format;
  friend bool operator==(const DeclaredKind&, const DeclaredKind&) = default;
};

struct PropertySchema {
  std::optional<std::vector<JsonType>> types;
  std::optional<SchemaFormat> format;
  std::shared_ptr<const PropertySchema> items;
  std::vector<std::pair<std::string, PropertySchema>> properties;
  std::vector<std::string> required;
  std::optional<bool> additional_properties;
  std::optional<std::vector<PropertySchema>> any_of;
  std::optional<Constraints> constraints;
  std::optional<Annotations> annotations;

  static PropertySchema of(JsonType t) {
    PropertySchema s;
    s.types = std::vector<JsonType>{t};
    return s;
  }
  // The array node whose items are `item`.
  static PropertySchema array(PropertySchema item) {
    PropertySchema s = of(JsonType::Array);
    s.items = std::make_shared<const PropertySchema>(std::move(item));
    return s;
  }
  // The kinds listed by "type" (or, without it, by every "anyOf" member); none when the
  // node does not restrict the kind.
  std::optional<std::vector<DeclaredKind>> declared_kinds() const;
  // Whether both "type" and "anyOf" (where present) let a value of this JSON kind through.
  bool admits_kind(JsonType kind) const;
  const PropertySchema* property(std::string_view key) const {
    for (const auto& [k, v] : properties)
      if (k == key) return &v;
    return nullptr;
  }
  bool requires_key(std::string_view key) const {
    for (const auto& k : required)
      if (k == key) return true;
    return false;
  }
  // The type words of the values this node admits ("int64", "array<string>", "union<string|null>").
  std::string type_name() const;
  // The node as written in the schema document.
  value::ElementProperty to_value() const;
  // Reads one node from its document form, outside any label schema: "$defs", "$id" and
  // "$schema" are refused, every "$ref" is undefined, and the root may be of any type.
  static std::expected<PropertySchema, error::SchemaError> from_value(const value::ElementProperty& v);
  // The same, leaving out null where the node merely allows it next to other types.
  std::string non_null_type_name() const;
  friend bool operator==(const PropertySchema& a, const PropertySchema& b);
};

struct EdgeConnection {
  std::string from;
  std::string to;
  friend bool operator==(const EdgeConnection&, const EdgeConnection&) = default;
};

struct VertexSchema {
  PropertySchema schema = PropertySchema::of(JsonType::Object);
  friend bool operator==(const VertexSchema&, const VertexSchema&) = default;
};

struct EdgeSchema {
  std::vector<EdgeConnection> connections;
  PropertySchema schema = PropertySchema::of(JsonType::Object);
  friend bool operator==(const EdgeSchema&, const EdgeSchema&) = default;
};

class GraphSchema {
 public:
  using VertexMap = std::vector<std::pair<std::string, VertexSchema>>;
  using EdgeMap = std::vector<std::pair<std::string, EdgeSchema>>;

  GraphSchema() = default;
  // Out of line: inline, each would instantiate the label schemas' in every includer.
  GraphSchema(const GraphSchema&);
  GraphSchema& operator=(const GraphSchema&);
  GraphSchema(GraphSchema&&) noexcept;
  GraphSchema& operator=(GraphSchema&&) noexcept;
  ~GraphSchema();

  static GraphSchema default_() { return GraphSchema{}; }
  // Reads a schema document (a map value); the first problem is the refusal.
  static std::expected<GraphSchema, error::SchemaError> from_property(const value::ElementProperty& document);
  // Reads a schema document given as a plain JSON value.
  static std::expected<GraphSchema, error::SchemaError> from_physical(const value::PhysicalValue& document);
  // Reads a schema document written as JSON text.
  static std::expected<GraphSchema, error::SchemaError> from_json(std::string_view text);

  SchemaMode mode() const noexcept { return mode_; }
  const std::optional<value::ElementProperty>& meta() const noexcept { return meta_; }
  const VertexMap& vertices() const noexcept { return vertices_; }
  const EdgeMap& edges() const noexcept { return edges_; }
  const VertexSchema* vertex(std::string_view label) const {
    for (const auto& [k, v] : vertices_)
      if (k == label) return &v;
    return nullptr;
  }
  const EdgeSchema* edge(std::string_view label) const {
    for (const auto& [k, v] : edges_)
      if (k == label) return &v;
    return nullptr;
  }
  // The node that the root of the first of `labels` (in their order) declaring `key` gives it;
  // undeclared labels are skipped, nested keys are not looked at.
  const PropertySchema* declared_property(ElementKind kind, const std::vector<std::string>& labels,
                                          std::string_view key) const;
  void set_mode(SchemaMode m) noexcept { mode_ = m; }
  static GraphSchema from_parts(SchemaMode mode, std::optional<value::ElementProperty> meta, VertexMap vertices,
                                EdgeMap edges) {
    GraphSchema s;
    s.mode_ = mode;
    s.meta_ = std::move(meta);
    s.vertices_ = std::move(vertices);
    s.edges_ = std::move(edges);
    return s;
  }
  // A schema in mode none that carries only the given meta value.
  static GraphSchema with_meta(value::ElementProperty meta) {
    GraphSchema s;
    s.meta_ = std::move(meta);
    return s;
  }

  // The empty schema: mode none, no meta, no label schemas.
  bool is_default() const noexcept {
    return mode_ == SchemaMode::None && !meta_ && vertices_.empty() && edges_.empty();
  }
  // The schema document: $schema, meta when set, mode, vertices, edges.
  value::ElementProperty to_value() const;
  // The document as compact JSON text. A value with no JSON form (a float that is not finite,
  // possible in "meta" or "const" of a schema given as a map) is refused rather than written
  // as something that would read back as another schema.
  std::expected<std::string, value::PhysicalError> to_json() const;
  friend bool operator==(const GraphSchema& a, const GraphSchema& b);

 private:
  friend struct SchemaReader;
  friend struct SchemaAssembly;
  SchemaMode mode_ = SchemaMode::None;
  std::optional<value::ElementProperty> meta_;
  VertexMap vertices_;
  EdgeMap edges_;
};

// "none", "open" or "closed"; anything else is refused at "/mode".
std::expected<SchemaMode, error::SchemaError> parse_mode(std::string_view text);

using Labels = std::vector<std::string>;
using Result = std::expected<void, error::GraphError>;

// The labels joined with ":" ("Person:Employee").
std::string join_labels(const Labels& labels);
// Every (label, key) whose label requires the key and the properties lack it, in declaration order.
std::vector<std::pair<std::string, std::string>> missing_required(const GraphSchema&, ElementKind, const Labels&,
                                                                  const value::PropertyMap&);

// Write-time validation.
struct SchemaValidator {
  static Result validate_vertex(const GraphSchema&, const Labels&, value::PropertyMap&);
  static Result validate_edge(const GraphSchema&, const std::string* label, const Labels& from, const Labels& to,
                              value::PropertyMap&);
  static std::expected<value::ElementProperty, error::GraphError> validate_element_property(
      const GraphSchema&, ElementKind, const Labels&, std::string_view key, value::ElementProperty v);
  static Result check_element_property(const GraphSchema&, ElementKind, const Labels&, std::string_view,
                                       const value::ElementProperty&);
  static Result check_removal(const GraphSchema&, ElementKind, const Labels&, std::string_view);
  static Result check_vertex(const GraphSchema&, const Labels&, const value::PropertyMap&);
  // The declaration an edge of this label is checked against; null when there is nothing to check.
  using EdgeDeclaration = EdgeSchema;
  static std::expected<const EdgeDeclaration*, error::GraphError> edge_declarations(const GraphSchema&,
                                                                                    std::string_view label);
  static Result check_properties(const EdgeDeclaration&, std::string_view label, ElementKind,
                                 const value::PropertyMap&, SchemaMode);
  static std::expected<value::ElementProperty, error::GraphError> coerce_path_leaf(
      const GraphSchema&, ElementKind, const Labels&, const value::json_path::JsonPath&, value::ElementProperty leaf);
  static Result check_topology(const GraphSchema&, const std::string* label, const Labels&, const Labels&);
};

}  // namespace marrowvine::graph::schema
