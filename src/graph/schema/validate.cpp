// Write-time checks of the schema, nested value checks with coercion toward the
// declared types, the type words, the document writer and structural equality.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "graph/schema/schema.hpp"
#include "value/property_map.hpp"
#include "value/uuid.hpp"

namespace marrowvine::graph::schema {

namespace {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;
using Err = error::SchemaError;

constexpr std::int64_t kExactFloatLimit = std::int64_t{1} << 53;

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

std::string_view doc_word(JsonType t) {
  switch (t) {
    case JsonType::Integer: return "integer";
    case JsonType::Number: return "number";
    default: return word(t);
  }
}

// The type word of a stored value.
std::string value_type_name(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return "null";
    case PropertyKind::Boolean: return "boolean";
    case PropertyKind::Number: return v.number().is_int() ? "int64" : "float64";
    case PropertyKind::Uuid: return "uuid";
    case PropertyKind::String:
    case PropertyKind::Compressed: return "string";
    case PropertyKind::Array: {
      std::vector<std::string> members;
      for (const auto& e : v.items()) {
        std::string n = value_type_name(e);
        if (std::find(members.begin(), members.end(), n) == members.end()) members.push_back(std::move(n));
      }
      if (members.size() == 1) return "array<" + members[0] + ">";
      return fmt::format("array<union<{}>>", fmt::join(members, "|"));
    }
    case PropertyKind::VertexRef: return "vertex";
    case PropertyKind::EdgeRef: return "edge";
    default: return "object";
  }
}

struct Ctx {
  ElementKind kind;
  const std::string& label;
  const std::string& key;
};

Err mismatch(const Ctx& c, const PropertySchema& node, const ElementProperty& v) {
  return Err(Err::TypeMismatch{display(c.kind), c.label, c.key, node.type_name(), value_type_name(v)});
}

Err constraint(const Ctx& c, std::string rule, const ElementProperty& v) {
  return Err(Err::ConstraintViolation{c.label, c.key, std::move(rule), v.debug()});
}

bool kind_is(const ElementProperty& v, JsonType t, const PropertySchema& node) {
  switch (t) {
    case JsonType::Null: return v.is_null();
    case JsonType::Boolean: return v.is_bool();
    case JsonType::Integer: return v.is_number() && v.number().is_int();
    case JsonType::Number: return v.is_number();
    case JsonType::String: return v.is_text() || (v.is_uuid() && node.format);
    case JsonType::Array: return v.is_array();
    case JsonType::Object: return v.kind() == PropertyKind::PropertyMap;
  }
  return false;
}

double as_double(const value::Number& n) { return n.is_int() ? static_cast<double>(n.as_int()) : n.as_float(); }

std::expected<void, Err> check_value(const Ctx& c, const PropertySchema& node, ElementProperty& v, SchemaMode mode);

std::expected<void, Err> check_map(const Ctx& c, const PropertySchema& node, PropertyMap& map, SchemaMode mode) {
  for (const auto& k : node.required)
    if (!map.contains(k)) return std::unexpected(Err(Err::MissingRequiredProperty{display(c.kind), c.label, k}));
  const bool closed = node.additional_properties ? !*node.additional_properties : mode == SchemaMode::Closed;
  for (auto it = map.begin_mut(); it != map.end_mut(); ++it) {
    const std::string key(it->key.view());
    const PropertySchema* child = node.property(key);
    if (!child) {
      if (closed) return std::unexpected(Err(Err::UndeclaredProperty{display(c.kind), c.label, key}));
      continue;
    }
    Ctx inner{c.kind, c.label, c.key.empty() ? key : c.key + "." + key};
    if (auto ok = check_value(inner, *child, it->value, mode); !ok) return ok;
  }
  return {};
}

std::expected<void, Err> check_value(const Ctx& c, const PropertySchema& node, ElementProperty& v, SchemaMode mode) {
  if (v.kind() == PropertyKind::VertexRef || v.kind() == PropertyKind::EdgeRef) return std::unexpected(mismatch(c, node, v));
  if (node.types) {
    bool ok = false;
    for (JsonType t : *node.types) ok = ok || kind_is(v, t, node);
    if (!ok) {
      return std::unexpected(mismatch(c, node, v));
    }
    // An integer written where only a float is declared becomes a float while it is exact.
    if (v.is_number() && v.number().is_int()) {
      const bool int_ok = std::find(node.types->begin(), node.types->end(), JsonType::Integer) != node.types->end();
      if (!int_ok) {
        const std::int64_t i = v.number().as_int();
        if (i > kExactFloatLimit || i < -kExactFloatLimit)
          return std::unexpected(Err(Err::CoercionFailed{display(c.kind), c.label, c.key, node.type_name(),
                                                         std::to_string(i),
                                                         "integer beyond 2^53 has no exact float64 form"}));
        v = ElementProperty::floating(static_cast<double>(i));
      }
    }
  }
  if (node.format && v.is_text()) {
    auto u = value::uuid::parse_canonical(v.text()->view());
    if (!u) return std::unexpected(Err(Err::CoercionFailed{display(c.kind), c.label, c.key, "uuid", v.debug(), "not a uuid"}));
    v = ElementProperty::uuid(*u);
  }
  if (node.constraints) {
    const Constraints& k = *node.constraints;
    if (const value::Number* n = v.number_if()) {
      const double d = as_double(*n);
      if (k.minimum && d < as_double(*k.minimum)) return std::unexpected(constraint(c, "minimum " + k.minimum->to_string(), v));
      if (k.maximum && d > as_double(*k.maximum)) return std::unexpected(constraint(c, "maximum " + k.maximum->to_string(), v));
      if (k.exclusive_minimum && d <= as_double(*k.exclusive_minimum))
        return std::unexpected(constraint(c, "exclusiveMinimum " + k.exclusive_minimum->to_string(), v));
      if (k.exclusive_maximum && d >= as_double(*k.exclusive_maximum))
        return std::unexpected(constraint(c, "exclusiveMaximum " + k.exclusive_maximum->to_string(), v));
    }
    std::optional<value::SmallString> t;
    if (v.is_compressed()) {
      // A compressed string that cannot be read has no text to check: the write is refused.
      t = v.compressed_text().try_text();
      if (!t)
        return std::unexpected(Err(Err::CoercionFailed{display(c.kind), c.label, c.key, "string", "a compressed string",
                                                       "its stored bytes do not decode to UTF-8 text"}));
    } else {
      t = v.text();
    }
    if (t) {
      const std::string_view s = t->view();
      std::size_t chars = 0;
      for (unsigned char ch : s) chars += (ch & 0xC0) != 0x80;
      if (k.min_length && chars < *k.min_length) return std::unexpected(constraint(c, fmt::format("minLength {}", *k.min_length), v));
      if (k.max_length && chars > *k.max_length) return std::unexpected(constraint(c, fmt::format("maxLength {}", *k.max_length), v));
      if (k.pattern && !k.pattern->matches(s)) return std::unexpected(constraint(c, "pattern " + k.pattern->source(), v));
    }
    if (v.is_array()) {
      if (k.min_items && v.items().size() < *k.min_items) return std::unexpected(constraint(c, fmt::format("minItems {}", *k.min_items), v));
      if (k.max_items && v.items().size() > *k.max_items) return std::unexpected(constraint(c, fmt::format("maxItems {}", *k.max_items), v));
    }
    if (k.enum_values) {
      bool any = false;
      for (const auto& e : *k.enum_values) any = any || e == v;
      if (!any) return std::unexpected(constraint(c, "enum", v));
    }
    if (k.const_value && !(*k.const_value == v)) return std::unexpected(constraint(c, "const", v));
  }
  if (node.items && v.is_array()) {
    value::PropertyArray items = v.items();
    for (auto& e : items)
      if (auto ok = check_value(c, *node.items, e, mode); !ok) return ok;
    v = ElementProperty::array(std::move(items));
  }
  if (v.kind() == PropertyKind::PropertyMap && (!node.properties.empty() || !node.required.empty() || node.additional_properties)) {
    if (auto ok = check_map(c, node, v.map_mut(), mode); !ok) return ok;
  }
  if (node.any_of) {
    for (const auto& m : *node.any_of) {
      ElementProperty trial = v;
      if (check_value(c, m, trial, mode)) {
        v = std::move(trial);
        return {};
      }
    }
    return std::unexpected(mismatch(c, node, v));
  }
  return {};
}

std::vector<std::string> label_list(const GraphSchema& s, bool vertices) {
  std::vector<std::string> out;
  if (vertices)
    for (const auto& [k, v] : s.vertices()) out.push_back(k);
  else
    for (const auto& [k, v] : s.edges()) out.push_back(k);
  return out;
}

const std::string kUnlabeled = "<unlabeled>";
const std::string kNoKey;

// The declared label schemas that apply to a vertex; an undeclared label in a closed schema is refused.
std::expected<std::vector<std::pair<const std::string*, const PropertySchema*>>, Err> vertex_nodes(
    const GraphSchema& s, const Labels& labels) {
  std::vector<std::pair<const std::string*, const PropertySchema*>> out;
  if (labels.empty() && s.mode() == SchemaMode::Closed)
    return std::unexpected(Err(Err::UnknownVertexLabel{kUnlabeled, label_list(s, true)}));
  for (const auto& l : labels) {
    if (const VertexSchema* vs = s.vertex(l)) {
      out.emplace_back(&l, &vs->schema);
    } else if (s.mode() == SchemaMode::Closed) {
      return std::unexpected(Err(Err::UnknownVertexLabel{l, label_list(s, true)}));
    }
  }
  return out;
}

std::expected<const EdgeSchema*, Err> edge_node(const GraphSchema& s, const std::string* label) {
  if (!label) {
    if (s.mode() == SchemaMode::Closed) return std::unexpected(Err(Err::UnknownEdgeLabel{kUnlabeled, label_list(s, false)}));
    return nullptr;
  }
  if (const EdgeSchema* es = s.edge(*label)) return es;
  if (s.mode() == SchemaMode::Closed) return std::unexpected(Err(Err::UnknownEdgeLabel{*label, label_list(s, false)}));
  return nullptr;
}

bool end_matches(const std::string& want, const Labels& have) {
  if (want == "*") return true;
  return std::find(have.begin(), have.end(), want) != have.end();
}

error::GraphError boxed(Err e) { return error::GraphError(std::move(e)); }

}  // namespace

Result SchemaValidator::validate_vertex(const GraphSchema& s, const Labels& labels, PropertyMap& props) {
  if (s.mode() == SchemaMode::None) return {};
  auto nodes = vertex_nodes(s, labels);
  if (!nodes) return std::unexpected(boxed(std::move(nodes.error())));
  for (auto [label, node] : *nodes) {
    Ctx c{ElementKind::Vertex, *label, kNoKey};
    if (auto ok = check_map(c, *node, props, s.mode()); !ok) return std::unexpected(boxed(std::move(ok.error())));
  }
  return {};
}

Result SchemaValidator::validate_edge(const GraphSchema& s, const std::string* label, const Labels& from,
                                      const Labels& to, PropertyMap& props) {
  if (s.mode() == SchemaMode::None) return {};
  if (auto ok = check_topology(s, label, from, to); !ok) return ok;
  auto es = edge_node(s, label);
  if (!es) return std::unexpected(boxed(std::move(es.error())));
  if (!*es) return {};
  Ctx c{ElementKind::Edge, *label, kNoKey};
  if (auto ok = check_map(c, (*es)->schema, props, s.mode()); !ok) return std::unexpected(boxed(std::move(ok.error())));
  return {};
}

std::expected<ElementProperty, error::GraphError> SchemaValidator::validate_element_property(
    const GraphSchema& s, ElementKind kind, const Labels& labels, std::string_view key, ElementProperty v) {
  if (s.mode() == SchemaMode::None) return v;
  std::vector<const PropertySchema*> nodes;
  std::vector<const std::string*> names;
  if (kind == ElementKind::Vertex) {
    auto n = vertex_nodes(s, labels);
    if (!n) return std::unexpected(boxed(std::move(n.error())));
    for (auto [l, node] : *n) {
      names.push_back(l);
      nodes.push_back(node);
    }
  } else if (!labels.empty()) {
    auto es = edge_node(s, &labels[0]);
    if (!es) return std::unexpected(boxed(std::move(es.error())));
    if (*es) {
      names.push_back(&labels[0]);
      nodes.push_back(&(*es)->schema);
    }
  }
  const std::string k(key);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const PropertySchema* child = nodes[i]->property(k);
    if (!child) {
      const bool closed = nodes[i]->additional_properties ? !*nodes[i]->additional_properties : s.mode() == SchemaMode::Closed;
      if (closed) return std::unexpected(boxed(Err(Err::UndeclaredProperty{display(kind), *names[i], k})));
      continue;
    }
    Ctx c{kind, *names[i], k};
    if (auto ok = check_value(c, *child, v, s.mode()); !ok) return std::unexpected(boxed(std::move(ok.error())));
  }
  return v;
}

Result SchemaValidator::check_element_property(const GraphSchema& s, ElementKind kind, const Labels& labels,
                                               std::string_view key, const ElementProperty& v) {
  auto ok = validate_element_property(s, kind, labels, key, v);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return {};
}

Result SchemaValidator::check_removal(const GraphSchema& s, ElementKind kind, const Labels& labels,
                                      std::string_view key) {
  if (s.mode() == SchemaMode::None) return {};
  for (const auto& l : labels) {
    const PropertySchema* node = nullptr;
    if (kind == ElementKind::Vertex) {
      if (const VertexSchema* vs = s.vertex(l)) node = &vs->schema;
    } else if (const EdgeSchema* es = s.edge(l)) {
      node = &es->schema;
    }
    if (node && node->requires_key(key))
      return std::unexpected(boxed(Err(Err::RequiredPropertyRemoval{display(kind), l, std::string(key)})));
  }
  return {};
}

Result SchemaValidator::check_vertex(const GraphSchema& s, const Labels& labels, const PropertyMap& props) {
  if (s.mode() == SchemaMode::None) return {};
  PropertyMap copy = props;
  return validate_vertex(s, labels, copy);
}

std::expected<const SchemaValidator::EdgeDeclaration*, error::GraphError> SchemaValidator::edge_declarations(
    const GraphSchema& s, std::string_view label) {
  if (s.mode() == SchemaMode::None) return nullptr;
  const std::string l(label);
  auto es = edge_node(s, &l);
  if (!es) return std::unexpected(boxed(std::move(es.error())));
  return *es;
}

Result SchemaValidator::check_properties(const EdgeDeclaration& decl, ElementKind kind, const PropertyMap& props,
                                         SchemaMode mode) {
  PropertyMap copy = props;
  const std::string label;
  Ctx c{kind, label, kNoKey};
  if (auto ok = check_map(c, decl.schema, copy, mode); !ok) return std::unexpected(boxed(std::move(ok.error())));
  return {};
}

std::expected<ElementProperty, error::GraphError> SchemaValidator::coerce_path_leaf(
    const GraphSchema&, ElementKind, const Labels&, const value::json_path::JsonPath&, ElementProperty leaf) {
  // The whole resulting property is checked afterwards by check_element_property.
  return leaf;
}

Result SchemaValidator::check_topology(const GraphSchema& s, const std::string* label, const Labels& from,
                                       const Labels& to) {
  if (s.mode() == SchemaMode::None || !label) return {};
  const EdgeSchema* es = s.edge(*label);
  if (!es || es->connections.empty()) return {};
  for (const auto& c : es->connections)
    if (end_matches(c.from, from) && end_matches(c.to, to)) return {};
  std::vector<std::string> allowed;
  for (const auto& c : es->connections) allowed.push_back(c.from + " -> " + c.to);
  return std::unexpected(boxed(Err(Err::InvalidEdgeTopology{from.empty() ? kUnlabeled : from[0], *label,
                                                            to.empty() ? kUnlabeled : to[0], std::move(allowed)})));
}

std::string PropertySchema::type_name() const {
  std::vector<std::string> members;
  if (types) {
    for (JsonType t : *types) {
      if (t == JsonType::String && format) members.emplace_back("uuid");
      else if (t == JsonType::Array) members.push_back("array<" + (items ? items->type_name() : std::string("union<>")) + ">");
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

ElementProperty write_node(const PropertySchema& s) {
  PropertyMap m;
  auto put = [&](std::string_view k, ElementProperty v) { m.insert(value::SmallString(k), std::move(v)); };
  const Annotations* a = s.annotations ? &*s.annotations : nullptr;
  const Constraints* c = s.constraints ? &*s.constraints : nullptr;
  if (a && a->title) put("title", str(*a->title));
  if (a && a->description) put("description", str(*a->description));
  if (a && a->comment) put("$comment", str(*a->comment));
  if (s.types) {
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
