/*
 * Lifts the properties of one node or edge to the types the graph's schema declares for its
 * labels, changing the map in place. The declarations are first copied out by position, so no
 * schema lock is held while values are parsed and converted. Each value whose declaration names
 * types then passes through a JSON step, where an array or object is declared and a text was
 * given, and a conversion to the declared type. The first value that fails ends the work with an
 * error.
 */
#include "io/graphml/declared.hpp"

#include "graph/schema/nested.hpp"
#include "graph/schema/schema.hpp"
#include "io/graphml.hpp"
#include "value/json_reader.hpp"

namespace marrowvine::io {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;

namespace {

// The schema node a GraphML value is lifted to.
class GmlDeclared final : public value::DeclaredType {
 public:
  // Holds a reference, so the adapter must not outlive the declaration; it is built as a temporary
  // for one lift_declared call.
  explicit GmlDeclared(const graph::schema::PropertySchema& node) : node_(node) {}
  std::string non_null_type_name() const override { return node_.non_null_type_name(); }
  std::expected<ElementProperty, std::pair<ElementProperty, std::string_view>> coerce(
      ElementProperty v) const override {
    auto r = graph::schema::coerce::coerce_to_declared(std::move(v), node_);
    if (!r)
      return std::unexpected(
          std::pair<ElementProperty, std::string_view>(std::move(r.error().value), r.error().reason));
    return std::move(*r);
  }
  bool conforms_to(const ElementProperty& v) const override { return graph::schema::coerce::conforms_to(node_, v); }

 private:
  const graph::schema::PropertySchema& node_;
};

// The kinds a declaration admits, union members flattened; none when it, or one member, names no types.
std::optional<std::vector<graph::schema::JsonType>> gml_declared_kinds(const graph::schema::PropertySchema& node) {
  std::vector<graph::schema::JsonType> kinds;
  if (node.any_of) {
    for (const auto& member : *node.any_of) {
      auto more = gml_declared_kinds(member);
      // One member without types leaves the whole union open. Members giving {String} and {Array},
      // with no types beside them, give {String, Array}.
      if (!more) return std::nullopt;
      kinds.insert(kinds.end(), more->begin(), more->end());
    }
    if (!node.types) return kinds;
  }
  if (!node.types) return std::nullopt;
  kinds.insert(kinds.end(), node.types->begin(), node.types->end());
  return kinds;
}

using GmlDeclarations = std::vector<std::pair<std::size_t, graph::schema::PropertySchema>>;

// The declarations of the properties the schema declares, by position in `props`; the schema's
// lock is held only while they are copied out.
GmlDeclarations gml_declarations(const graph::TraversalGraph& graph, bool vertex, std::span<const std::string> labels,
                                 const PropertyMap& props) {
  GmlDeclarations out;
  if (labels.empty() || props.empty()) return out;
  const auto& cell = graph.schema_cell();
  base::SharedGuard guard(cell->lock);
  const auto& schema = cell->schema;
  if (vertex ? schema.vertices().empty() : schema.edges().empty()) return out;
  std::size_t i = 0;
  for (const auto& e : props) {
    for (const auto& label : labels) {
      const graph::schema::PropertySchema* type = nullptr;
      if (vertex) {
        if (const auto* vs = schema.vertex(label)) type = &vs->schema;
      } else if (const auto* es = schema.edge(label)) {
        type = &es->schema;
      }
      if (type == nullptr) continue;
      // The first label that declares the property decides; a label without it leaves the search
      // to the next.
      if (const auto* decl = type->property(e.key.view())) {
        out.emplace_back(i, *decl);
        break;
      }
    }
    // Counts undeclared properties too, as the caller looks the value up by its place in the map.
    ++i;
  }
  return out;
}

}  // namespace

std::expected<void, error::IOError> gml_lift_declared(const graph::TraversalGraph& graph, bool vertex,
                                                      std::span<const std::string> labels, PropertyMap& props) {
  using graph::schema::JsonType;
  const GmlDeclarations decls = gml_declarations(graph, vertex, labels, props);
  if (decls.empty()) return {};
  for (const auto& [position, decl] : decls) {
    // Places stay right because the loop replaces values and adds or removes none.
    auto& e = props.at_mut(position);
    const auto kinds = gml_declared_kinds(decl);
    if (!kinds) continue;
    bool container = false, text = false;
    for (auto k : *kinds) {
      container = container || k == JsonType::Array || k == JsonType::Object;
      text = text || k == JsonType::String;
    }
    const std::string name(e.key.view());
    if (container) {
      // A text could be JSON or the value itself, so a declaration admitting both is refused,
      // whatever the value at hand.
      if (text)
        return std::unexpected(
            error::IOError(error::IOError::AmbiguousContainerImport{name, decl.non_null_type_name()}));
      // A boolean or number is not parsed and goes straight to the conversion below.
      if (auto s = e.value.as_str()) {
        auto parsed = value::read_json(*s, 128);
        if (!parsed)
          return std::unexpected(error::IOError(
              error::IOError::InvalidJsonValue{name, decl.non_null_type_name(), parsed.error().to_string()}));
        e.value = value::physical::lift_untyped(std::move(*parsed));
      }
    }
    auto lifted = value::physical::lift_declared(e.value, GmlDeclared(decl));
    if (!lifted) {
      // The error shows the value as GraphML text; null has none and shows as empty.
      auto shown = physical_text(name, e.value);
      if (!shown) return std::unexpected(std::move(shown.error()));
      return std::unexpected(error::IOError(error::IOError::InvalidAttributeValue{
          name, name, shown->value_or(std::string()), decl.non_null_type_name()}));
    }
    e.value = std::move(*lifted);
  }
  return {};
}

}  // namespace marrowvine::io
