// The graph schema as the store's writes consult it.
//
// Only the schema mode "none" exists so far: every write is allowed and no value
// is coerced. The validators keep the signatures the writes call them with. A
// schema may carry its document, which units of work, change sets and replay
// store, compare and copy whole.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/graph_error.hpp"
#include "value/element_property.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::graph::schema {

enum class SchemaMode : std::uint8_t { None, Open, Closed };

enum class ElementKind : std::uint8_t { Vertex, Edge };

// "vertex" or "edge".
constexpr std::string_view display(ElementKind k) noexcept { return k == ElementKind::Vertex ? "vertex" : "edge"; }

class GraphSchema {
 public:
  static GraphSchema default_() { return GraphSchema{}; }
  // A schema in mode none that carries the given document.
  static GraphSchema with_document(value::ElementProperty document) {
    GraphSchema s;
    s.document_ = std::move(document);
    return s;
  }
  SchemaMode mode() const noexcept { return mode_; }
  // The empty schema: mode none, no meta, no label schemas.
  bool is_default() const noexcept { return mode_ == SchemaMode::None && document_.is_null(); }
  // The schema document; an empty map for the default schema.
  value::ElementProperty to_value() const {
    return document_.is_null() ? value::ElementProperty::property_map(value::PropertyMap()) : document_;
  }
  friend bool operator==(const GraphSchema& a, const GraphSchema& b) {
    return a.mode_ == b.mode_ && a.document_ == b.document_;
  }

 private:
  SchemaMode mode_ = SchemaMode::None;
  value::ElementProperty document_;
};

using Labels = std::vector<std::string>;
using Result = std::expected<void, error::GraphError>;

// Write-time validation. In mode none every check passes and values stay as they are.
struct SchemaValidator {
  static Result validate_vertex(const GraphSchema&, const Labels&, value::PropertyMap&) { return {}; }
  static Result validate_edge(const GraphSchema&, const std::string* /*label*/, const Labels& /*from*/,
                              const Labels& /*to*/, value::PropertyMap&) {
    return {};
  }
  static std::expected<value::ElementProperty, error::GraphError> validate_element_property(
      const GraphSchema&, ElementKind, const Labels&, std::string_view /*key*/, value::ElementProperty v) {
    return v;
  }
  static Result check_element_property(const GraphSchema&, ElementKind, const Labels&, std::string_view,
                                       const value::ElementProperty&) {
    return {};
  }
  static Result check_removal(const GraphSchema&, ElementKind, const Labels&, std::string_view) { return {}; }
  static Result check_vertex(const GraphSchema&, const Labels&, const value::PropertyMap&) { return {}; }
  // The declaration an edge of this label is checked against; null when there is nothing to check.
  struct EdgeDeclaration {};
  static std::expected<const EdgeDeclaration*, error::GraphError> edge_declarations(const GraphSchema&,
                                                                                    std::string_view /*label*/) {
    return nullptr;
  }
  static Result check_properties(const EdgeDeclaration&, ElementKind, const value::PropertyMap&, SchemaMode) {
    return {};
  }
  static std::expected<value::ElementProperty, error::GraphError> coerce_path_leaf(
      const GraphSchema&, ElementKind, const Labels&, const value::json_path::JsonPath&, value::ElementProperty leaf) {
    return leaf;
  }
  static Result check_topology(const GraphSchema&, const std::string* /*label*/, const Labels&, const Labels&) {
    return {};
  }
};

}  // namespace marrowvine::graph::schema
