// Write-time checks of the schema, the type words of schema nodes, the document
// writer and structural equality.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "graph/schema/nested.hpp"
#include "graph/schema/schema.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema {

namespace {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;
using Err = error::SchemaError;

std::string_view word(JsonType t) {
  switch (t) {
    case JsonType::Null: return "null";
    case JsonType::Boolean: return "boolean";
    case JsonType::Integer: return "int64";
    case JsonType::Number: return "float64";
    case JsonType::String: return "string";
    case JsonType::Array: return "array";
    case JsonType::Object: return "object";
  }
  return "object";
}

// Only integer and number differ between the words shown to users and those of JSON Schema; the
// rest fall back to word.
std::string_view doc_word(JsonType t) {
  switch (t) {
    case JsonType::Integer: return "integer";
    case JsonType::Number: return "number";
    default: return word(t);
  }
}

const std::string kUnlabeled = "<unlabeled>";

// (label, root node) pairs of the labels that apply to one element.
using Declarations = std::vector<std::pair<const std::string*, const PropertySchema*>>;

std::vector<std::string> label_list(const GraphSchema& s, bool vertices) {
  std::vector<std::string> out;
  if (vertices)
    for (const auto& [k, v] : s.vertices()) out.push_back(k);
  else
    for (const auto& [k, v] : s.edges()) out.push_back(k);
  return out;
}

// Absent in mode none; closed mode refuses an undeclared label or a vertex without one.
std::expected<std::optional<Declarations>, Err> vertex_declarations(const GraphSchema& s, const Labels& labels) {
  // Callers tell three results apart: an error refuses the element, no value means there is
  // nothing to check, and a list lets the checks run. The list is empty when, outside closed mode,
  // the element has labels but none is declared; check_property then accepts every key.
  if (s.mode() == SchemaMode::None) return std::nullopt;
  if (labels.empty() && s.mode() == SchemaMode::Closed)
    return std::unexpected(Err(Err::UnknownVertexLabel{kUnlabeled, label_list(s, true)}));
  Declarations out;
  for (const auto& l : labels) {
    // The pair points at the caller's label and at the schema's node, so both must outlive the
    // list.
    if (const VertexSchema* vs = s.vertex(l)) {
      out.emplace_back(&l, &vs->schema);
    } else if (s.mode() == SchemaMode::Closed) {
      return std::unexpected(Err(Err::UnknownVertexLabel{l, label_list(s, true)}));
    }
  }
  if (out.empty() && labels.empty()) return std::nullopt;
  return out;
}

// Does the same for the one label of an edge, treating a null and an empty label alike. Outside
// closed mode an edge without a label yields an empty list and not an absent one; the property
// checks let either pass.
std::expected<std::optional<Declarations>, Err> edge_decls(const GraphSchema& s, const std::string* label) {
  if (s.mode() == SchemaMode::None) return std::nullopt;
  Declarations out;
  const EdgeSchema* es = label && !label->empty() ? s.edge(*label) : nullptr;
  if (es) {
    out.emplace_back(label, &es->schema);
  } else if (s.mode() == SchemaMode::Closed) {
    return std::unexpected(
        Err(Err::UnknownEdgeLabel{label && !label->empty() ? *label : kUnlabeled, label_list(s, false)}));
  }
  return out;
}

std::expected<std::optional<Declarations>, Err> declarations(const GraphSchema& s, ElementKind kind,
                                                             const Labels& labels) {
  if (kind == ElementKind::Vertex) return vertex_declarations(s, labels);
  return edge_decls(s, labels.empty() ? nullptr : &labels[0]);
}

// Whether a label's root admits a key it does not declare.
bool admits_undeclared(const PropertySchema& root, bool open) {
  // Settled in this order: the root's own flag, the mode, then the type. In closed mode a root
  // typed as object refuses unknown keys, while one without a type list, or with only other types,
  // admits them.
  if (root.additional_properties) return *root.additional_properties;
  if (open) return true;
  const bool object_typed = root.types && !root.types->empty() &&
                            std::find(root.types->begin(), root.types->end(), JsonType::Object) != root.types->end();
  return !object_typed;
}

// Every label that declares the key must accept the value, and the first failure is returned. If
// Person declares age and Employee does not, only Person's node is consulted. For a key that no
// label declares, one root that admits it is enough; otherwise the error names the first label.
std::expected<void, Err> check_property(const Declarations& decls, ElementKind kind, std::string_view key,
                                        const ElementProperty& value, bool admit_undeclared) {
  if (decls.empty()) return {};
  bool declared = false;
  for (const auto& [label, root] : decls) {
    const PropertySchema* node = root->property(key);
    if (!node) continue;
    declared = true;
    WalkContext ctx{display(kind), *label, admit_undeclared, true};
    PathSegments path{value::json_path::JsonPathSegment::make_name(key)};
    WalkSink sink;
    nested::walk(ctx, path, *node, value, sink);
    if (!sink.errors.empty()) return std::unexpected(std::move(sink.errors.front()));
  }
  if (declared) return {};
  for (const auto& [label, root] : decls)
    if (admits_undeclared(*root, admit_undeclared)) return {};
  return std::unexpected(Err(Err::UndeclaredProperty{display(kind), *decls.front().first, std::string(key)}));
}

// The first label that declares the key converts the value, and later ones are not tried because
// the value has been moved into the conversion. They still count in check_property, which the
// validating methods run on the result. An undeclared key passes through unchanged.
std::expected<ElementProperty, Err> coerce_property(const Declarations& decls, ElementKind kind, std::string_view key,
                                                    ElementProperty value) {
  for (const auto& [label, root] : decls) {
    const PropertySchema* node = root->property(key);
    if (!node) continue;
    auto converted = coerce::coerce_to_declared(std::move(value), *node);
    if (converted) return std::move(*converted);
    return std::unexpected(Err(Err::CoercionFailed{display(kind), *label, std::string(key), node->non_null_type_name(),
                                                   value_preview(converted.error().value),
                                                   converted.error().reason}));
  }
  return value;
}

// Values are checked before required keys, so an element with a bad value and a missing key
// reports the bad value. The required list of every label must be met.
std::expected<void, Err> check_properties_of(const Declarations& decls, ElementKind kind, const PropertyMap& props,
                                             SchemaMode mode) {
  const bool open = mode != SchemaMode::Closed;
  for (const auto& entry : props)
    if (auto ok = check_property(decls, kind, entry.key.view(), entry.value, open); !ok) return ok;
  for (const auto& [label, root] : decls)
    for (const std::string& key : root->required)
      if (!props.contains(key)) return std::unexpected(Err(Err::MissingRequiredProperty{display(kind), *label, key}));
  return {};
}

// Each value is moved out of its entry and the result put back, while keys stay untouched. The
// first failure ends the loop, with the entries before it already converted.
std::expected<void, Err> coerce_all(const Declarations& decls, ElementKind kind, PropertyMap& props) {
  for (auto it = props.begin_mut(); it != props.end_mut(); ++it) {
    auto converted = coerce_property(decls, kind, it->key.view(), std::move(it->value));
    if (!converted) return std::unexpected(std::move(converted.error()));
    it->value = std::move(*converted);
  }
  return {};
}

// The wildcard also matches an element without labels; any other name must be among them.
bool end_matches(const std::string& want, const Labels& have) {
  if (want == "*") return true;
  return std::find(have.begin(), have.end(), want) != have.end();
}

error::GraphError boxed(Err e) { return error::GraphError(std::move(e)); }

// Passes a success through and wraps a failure as a GraphError, the error type of the public
// methods. The void case needs its own branch because there is no value to move out.
template <class T>
std::expected<T, error::GraphError> lift(std::expected<T, Err> r) {
  if (!r) return std::unexpected(boxed(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

std::string join_labels(const Labels& labels) { return fmt::format("{}", fmt::join(labels, ":")); }

// Collects every gap, where check_properties_of stops at the first. An absent key required by two
// labels is listed once for each, and a label the schema refuses gives an empty list, not an
// error.
std::vector<std::pair<std::string, std::string>> missing_required(const GraphSchema& s, ElementKind kind,
                                                                  const Labels& labels, const PropertyMap& props) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decls = declarations(s, kind, labels);
  if (!decls || !*decls) return out;
  for (const auto& [label, root] : **decls)
    for (const std::string& key : root->required)
      if (!props.contains(key)) out.emplace_back(*label, key);
  return out;
}

// Conversion comes before the checks, so types and limits are tested on the values that will be
// kept. props is changed in place, but a refused label returns before it is touched.
Result SchemaValidator::validate_vertex(const GraphSchema& s, const Labels& labels, PropertyMap& props) {
  auto decls = vertex_declarations(s, labels);
  if (!decls) return std::unexpected(boxed(std::move(decls.error())));
  if (!*decls) return {};
  if (auto ok = coerce_all(**decls, ElementKind::Vertex, props); !ok) return lift(std::move(ok));
  return lift(check_properties_of(**decls, ElementKind::Vertex, props, s.mode()));
}

// The ends are checked before the properties, so an edge between the wrong labels is refused while
// props is still as the caller passed it.
Result SchemaValidator::validate_edge(const GraphSchema& s, const std::string* label, const Labels& from,
                                      const Labels& to, PropertyMap& props) {
  auto decls = edge_decls(s, label);
  if (!decls) return std::unexpected(boxed(std::move(decls.error())));
  if (!*decls) return {};
  if (auto ok = check_topology(s, label, from, to); !ok) return ok;
  if (auto ok = coerce_all(**decls, ElementKind::Edge, props); !ok) return lift(std::move(ok));
  return lift(check_properties_of(**decls, ElementKind::Edge, props, s.mode()));
}

// Handles a write of one key: convert, check, and hand the converted value back for storing.
// Required keys are not looked at, since setting one property cannot make another go missing.
std::expected<ElementProperty, error::GraphError> SchemaValidator::validate_element_property(
    const GraphSchema& s, ElementKind kind, const Labels& labels, std::string_view key, ElementProperty v) {
  auto decls = declarations(s, kind, labels);
  if (!decls) return std::unexpected(boxed(std::move(decls.error())));
  if (!*decls) return v;
  auto converted = coerce_property(**decls, kind, key, std::move(v));
  if (!converted) return std::unexpected(boxed(std::move(converted.error())));
  if (auto ok = check_property(**decls, kind, key, *converted, s.mode() != SchemaMode::Closed); !ok)
    return std::unexpected(boxed(std::move(ok.error())));
  return std::move(*converted);
}

Result SchemaValidator::check_element_property(const GraphSchema& s, ElementKind kind, const Labels& labels,
                                               std::string_view key, const ElementProperty& v) {
  auto decls = declarations(s, kind, labels);
  if (!decls) return std::unexpected(boxed(std::move(decls.error())));
  if (!*decls) return {};
  return lift(check_property(**decls, kind, key, v, s.mode() != SchemaMode::Closed));
}

Result SchemaValidator::check_removal(const GraphSchema& s, ElementKind kind, const Labels& labels,
                                      std::string_view key) {
  auto decls = declarations(s, kind, labels);
  // A label the schema refuses does not stop a removal.
  if (!decls || !*decls) return {};
  // One label that requires the key is enough to refuse, whatever the others declare.
  for (const auto& [label, root] : **decls)
    if (root->requires_key(key))
      return std::unexpected(boxed(Err(Err::RequiredPropertyRemoval{display(kind), *label, std::string(key)})));
  return {};
}

// The read-only counterpart of validate_vertex: the same checks, but the properties are tested as
// they stand because nothing converts them.
Result SchemaValidator::check_vertex(const GraphSchema& s, const Labels& labels, const PropertyMap& props) {
  auto decls = vertex_declarations(s, labels);
  if (!decls) return std::unexpected(boxed(std::move(decls.error())));
  if (!*decls) return {};
  return lift(check_properties_of(**decls, ElementKind::Vertex, props, s.mode()));
}

// Resolves a label once, so that check_properties can work from the result without another lookup.
// Null means there is nothing to check: mode none, or a label that is not declared outside closed
// mode. The pointer refers into the schema and must not outlive it.
std::expected<const SchemaValidator::EdgeDeclaration*, error::GraphError> SchemaValidator::edge_declarations(
    const GraphSchema& s, std::string_view label) {
  const std::string l(label);
  auto decls = edge_decls(s, &l);
  if (!decls) return std::unexpected(boxed(std::move(decls.error())));
  if (!*decls || (*decls)->empty()) return nullptr;
  return s.edge(l);
}

Result SchemaValidator::check_properties(const EdgeDeclaration& decl, std::string_view label, ElementKind kind,
                                         const PropertyMap& props, SchemaMode mode) {
  // The list below stores a pointer to the label, hence a local string that lives until the check
  // is done.
  const std::string l(label);
  const Declarations decls{{&l, &decl.schema}};
  return lift(check_properties_of(decls, kind, props, mode));
}

// Converts a value meant for a place inside a property; it does not check it. The first label that
// declares the top key decides alone: if it declares nothing at the path, the leaf comes back as
// it was and later labels are not tried.
std::expected<ElementProperty, error::GraphError> SchemaValidator::coerce_path_leaf(
    const GraphSchema& s, ElementKind kind, const Labels& labels, const value::json_path::JsonPath& path,
    ElementProperty leaf) {
  auto decls = declarations(s, kind, labels);
  if (!decls) return std::unexpected(boxed(std::move(decls.error())));
  // An empty path, or one that starts with an index, names no property, so the leaf is returned
  // unconverted.
  if (!*decls || path.size() == 0 || path[0].is_index()) return leaf;
  const std::string_view key = path[0].name.view();
  for (const auto& [label, root] : **decls) {
    const PropertySchema* top = root->property(key);
    if (!top) continue;
    WalkContext ctx{display(kind), *label, s.mode() != SchemaMode::Closed, true};
    // Segment 0 has already led to top, so the descent starts at index 1. For address.zip, top is
    // the node of address and the search goes on with zip.
    auto node = nested::declared_node_at(ctx, path.segments(), *top, 1, leaf);
    if (!node) return std::unexpected(boxed(std::move(node.error())));
    if (!*node) return leaf;
    auto converted = coerce::coerce_to_declared(std::move(leaf), **node);
    if (converted) return std::move(*converted);
    std::string where;
    value::json_path::write_segments(where, path.segments(), false);
    return std::unexpected(boxed(Err(Err::CoercionFailed{display(kind), *label, std::move(where),
                                                         (*node)->non_null_type_name(),
                                                         value_preview(converted.error().value),
                                                         converted.error().reason})));
  }
  return leaf;
}

// Only closed mode restricts the ends, and a declaration without connections allows any. Both ends
// must match in the same connection: with A to B and C to D declared, an edge from A to D is
// refused although each end occurs in the list.
Result SchemaValidator::check_topology(const GraphSchema& s, const std::string* label, const Labels& from,
                                       const Labels& to) {
  if (s.mode() != SchemaMode::Closed || !label) return {};
  const EdgeSchema* es = s.edge(*label);
  if (!es || es->connections.empty()) return {};
  for (const auto& c : es->connections)
    if (end_matches(c.from, from) && end_matches(c.to, to)) return {};
  std::vector<std::string> allowed;
  for (const auto& c : es->connections) allowed.push_back(fmt::format("(:{})-[:{}]->(:{})", c.from, *label, c.to));
  return std::unexpected(boxed(Err(Err::InvalidEdgeTopology{join_labels(from), *label, join_labels(to), std::move(allowed)})));
}

// A type list takes precedence over any_of, and a node with neither is called any. One member
// stands alone and several form a union: integer with null gives union<int64|null>, an array of
// strings gives array<string>.
std::string PropertySchema::type_name() const {
  std::vector<std::string> members;
  if (types) {
    for (JsonType t : *types) {
      if (t == JsonType::String && format) members.emplace_back("uuid");
      else if (t == JsonType::Array) members.push_back(items ? "array<" + items->type_name() + ">" : std::string("array"));
      else members.emplace_back(word(t));
    }
  } else if (any_of) {
    for (const auto& m : *any_of) members.push_back(m.type_name());
  } else {
    return "any";
  }
  if (members.size() == 1) return members[0];
  return fmt::format("union<{}>", fmt::join(members, "|"));
}

// Leaves null out because the renderings state nullability separately: integer with null gives
// int64. A node whose only type is null keeps that name, as stripping it would leave nothing to
// name. The removal is done on a copy, so the node is unchanged.
std::string PropertySchema::non_null_type_name() const {
  if (types) {
    const bool has_null = std::find(types->begin(), types->end(), JsonType::Null) != types->end();
    if (types->size() < 2 || !has_null) return type_name();
    PropertySchema copy = *this;
    copy.types->erase(std::remove(copy.types->begin(), copy.types->end(), JsonType::Null), copy.types->end());
    return copy.type_name();
  }
  if (any_of && !any_of->empty()) {
    std::vector<std::string> names;
    std::size_t dropped = 0;
    // Only a member that is exactly null is dropped; one that is itself string or null keeps its
    // full name, union<string|null>. If nothing was dropped, or nothing is left, the plain type
    // name is used.
    for (const PropertySchema& m : *any_of) {
      if (m.types && m.types->size() == 1 && (*m.types)[0] == JsonType::Null) {
        ++dropped;
        continue;
      }
      names.push_back(m.type_name());
    }
    if (dropped == 0 || names.empty()) return type_name();
    if (names.size() == 1) return names[0];
    return fmt::format("union<{}>", fmt::join(names, "|"));
  }
  return type_name();
}

// Properties are matched by name, not by position, and the equal sizes tested first rule out extra
// keys in b. Items are compared by content, so separate but equal nodes count as the same.
bool operator==(const PropertySchema& a, const PropertySchema& b) {
  auto same_items = (!a.items && !b.items) || (a.items && b.items && *a.items == *b.items);
  if (!(a.types == b.types && a.format == b.format && same_items && a.required == b.required &&
        a.additional_properties == b.additional_properties && a.any_of == b.any_of && a.constraints == b.constraints &&
        a.annotations == b.annotations && a.properties.size() == b.properties.size()))
    return false;
  for (const auto& [k, v] : a.properties) {
    const PropertySchema* o = b.property(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

// The moves below are declared noexcept, so an exception from a member's move would end the
// program. This holds an optional property value to that promise at compile time.
static_assert(std::is_nothrow_move_constructible_v<std::optional<value::ElementProperty>> &&
              std::is_nothrow_move_assignable_v<std::optional<value::ElementProperty>>);
GraphSchema::GraphSchema(const GraphSchema&) = default;
GraphSchema& GraphSchema::operator=(const GraphSchema&) = default;
GraphSchema::GraphSchema(GraphSchema&&) noexcept = default;
GraphSchema& GraphSchema::operator=(GraphSchema&&) noexcept = default;
GraphSchema::~GraphSchema() = default;

bool operator==(const GraphSchema& a, const GraphSchema& b) {
  if (a.mode_ != b.mode_ || a.meta_ != b.meta_ || a.vertices_.size() != b.vertices_.size() ||
      a.edges_.size() != b.edges_.size())
    return false;
  for (const auto& [k, v] : a.vertices_)
    if (const VertexSchema* o = b.vertex(k); !o || !(*o == v)) return false;
  for (const auto& [k, v] : a.edges_)
    if (const EdgeSchema* o = b.edge(k); !o || !(*o == v)) return false;
  return true;
}

namespace {

ElementProperty str(std::string_view s) { return ElementProperty::string(s); }

ElementProperty number_value(const value::Number& n) {
  return n.is_int() ? ElementProperty::integer(n.as_int()) : ElementProperty::floating(n.as_float());
}

// Writes a node and, through items, properties and any_of, those beneath it. A flag is written
// only when it is set, so unset and false stay distinct: additionalProperties false appears, an
// unset one does not.
ElementProperty write_node(const PropertySchema& s) {
  PropertyMap m;
  auto put = [&](std::string_view k, ElementProperty v) { m.insert(value::SmallString(k), std::move(v)); };
  const Annotations* a = s.annotations ? &*s.annotations : nullptr;
  const Constraints* c = s.constraints ? &*s.constraints : nullptr;
  if (a && a->title) put("title", str(*a->title));
  if (a && a->description) put("description", str(*a->description));
  if (a && a->comment) put("$comment", str(*a->comment));
  if (s.types) {
    // JSON Schema takes one type as a plain string and several as an array, so integer alone gives
    // "integer", and with null it gives ["integer", "null"].
    if (s.types->size() == 1) {
      put("type", str(doc_word((*s.types)[0])));
    } else {
      value::PropertyArray arr;
      for (JsonType t : *s.types) arr.push_back(str(doc_word(t)));
      put("type", ElementProperty::array(std::move(arr)));
    }
  }
  if (s.format) put("format", str("uuid"));
  if (c) {
    auto num = [&](std::string_view k, const std::optional<value::Number>& n) {
      if (n) put(k, number_value(*n));
    };
    auto cnt = [&](std::string_view k, const std::optional<std::uint64_t>& n) {
      // Counts are unsigned but the stored integer is signed 64-bit, so a count above the signed
      // range is written as 9223372036854775807 and does not turn negative.
      if (n) put(k, ElementProperty::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(*n, INT64_MAX))));
    };
    if (c->enum_values) put("enum", ElementProperty::array(*c->enum_values));
    if (c->const_value) put("const", *c->const_value);
    num("minimum", c->minimum);
    num("exclusiveMinimum", c->exclusive_minimum);
    num("maximum", c->maximum);
    num("exclusiveMaximum", c->exclusive_maximum);
    cnt("minLength", c->min_length);
    cnt("maxLength", c->max_length);
    if (c->pattern) put("pattern", str(c->pattern->source()));
    cnt("minItems", c->min_items);
    cnt("maxItems", c->max_items);
  }
  if (s.items) put("items", write_node(*s.items));
  if (!s.properties.empty()) {
    PropertyMap p;
    for (const auto& [k, v] : s.properties) p.insert(value::SmallString(k), write_node(v));
    put("properties", ElementProperty::property_map(std::move(p)));
  }
  if (!s.required.empty()) {
    value::PropertyArray arr;
    for (const auto& k : s.required) arr.push_back(str(k));
    put("required", ElementProperty::array(std::move(arr)));
  }
  if (s.additional_properties) put("additionalProperties", ElementProperty::boolean(*s.additional_properties));
  // An any_of that is present but empty is still written, as an empty array, whereas empty
  // properties and required lists are left out.
  if (s.any_of) {
    value::PropertyArray arr;
    for (const auto& n : *s.any_of) arr.push_back(write_node(n));
    put("anyOf", ElementProperty::array(std::move(arr)));
  }
  if (a && a->default_value) put("default", *a->default_value);
  if (a && a->examples) put("examples", ElementProperty::array(*a->examples));
  if (a && a->deprecated) put("deprecated", ElementProperty::boolean(*a->deprecated));
  return ElementProperty::property_map(std::move(m));
}

}  // namespace

ElementProperty PropertySchema::to_value() const { return write_node(*this); }

// Builds the document that to_json_pretty prints. Each label's node sits under its own schema key,
// which leaves room for an edge's connections beside it.
ElementProperty GraphSchema::to_value() const {
  PropertyMap doc;
  doc.insert(value::SmallString("$schema"), str(kSchemaIdentifier));
  if (meta_) doc.insert(value::SmallString("meta"), *meta_);
  doc.insert(value::SmallString("mode"), str(display(mode_)));
  PropertyMap vs;
  for (const auto& [k, v] : vertices_) {
    PropertyMap e;
    e.insert(value::SmallString("schema"), write_node(v.schema));
    vs.insert(value::SmallString(k), ElementProperty::property_map(std::move(e)));
  }
  PropertyMap es;
  for (const auto& [k, v] : edges_) {
    PropertyMap e;
    // Without connections the key is left out, in line with check_topology, which then allows any
    // ends.
    if (!v.connections.empty()) {
      value::PropertyArray conns;
      for (const auto& c : v.connections) {
        PropertyMap cm;
        cm.insert(value::SmallString("from"), str(c.from));
        cm.insert(value::SmallString("to"), str(c.to));
        conns.push_back(ElementProperty::property_map(std::move(cm)));
      }
      e.insert(value::SmallString("connections"), ElementProperty::array(std::move(conns)));
    }
    e.insert(value::SmallString("schema"), write_node(v.schema));
    es.insert(value::SmallString(k), ElementProperty::property_map(std::move(e)));
  }
  doc.insert(value::SmallString("vertices"), ElementProperty::property_map(std::move(vs)));
  doc.insert(value::SmallString("edges"), ElementProperty::property_map(std::move(es)));
  return ElementProperty::property_map(std::move(doc));
}

}  // namespace marrowvine::graph::schema
