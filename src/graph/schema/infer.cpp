// Schema inference: per label, which keys occur, how often and with which value
// shapes, and which vertex labels each edge label connects.
#include <algorithm>

#include "graph/schema/operations.hpp"
#include "value/property_map.hpp"
#include "value/value_map.hpp"

namespace marrowvine::graph::schema {

namespace infer_detail {

using value::ElementProperty;
using value::PropertyKind;

// Declared ahead because the two types refer to each other: an object holds an Observed per key,
// and an Observed may hold a nested object. The unique_ptr members are what allow this recursion.
struct Observed;

// What was seen in the objects of one label or one nested position.
struct ObservedObject {
  // Each key with the number of objects it was seen in and the shapes of its values. A vector
  // searched linearly keeps the keys in first-seen order, which becomes the property order of the
  // schema.
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::unique_ptr<Observed>>>> keys;
  // Raised by the callers and not by observe_map, so whoever calls that must count the object too.
  // into_schema() compares it with the key counts to decide what is required.
  std::uint64_t count = 0;

  void observe_map(const value::PropertyMap& map);
  PropertySchema into_schema() &&;
};

// Accumulates the kinds of value met at one position. The flags are only ever set, so the order of
// the values doesn't affect them. All elements of all arrays seen here share the one `item`.
struct Observed {
  bool null = false, boolean = false, integer = false, floating = false, string = false, uuid = false;
  bool array = false;
  std::unique_ptr<Observed> item;
  std::unique_ptr<ObservedObject> object;

  void observe(const ElementProperty& v);
  PropertySchema into_schema() &&;
};

// A value takes part only when it holds no element reference anywhere.
bool typeable(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: return false;
    case PropertyKind::Array:
      for (const auto& e : v.items())
        if (!typeable(e)) return false;
      return true;
    case PropertyKind::PropertyMap:
      for (const auto& e : v.map())
        if (!typeable(e.value)) return false;
      return true;
    case PropertyKind::ValueMap: {
      for (const auto& e : v.vmap())
        if (!typeable(e.value)) return false;
      return true;
    }
    default: return true;
  }
}

void ObservedObject::observe_map(const value::PropertyMap& map) {
  for (const auto& entry : map) {
    // A skipped value doesn't raise the key's count either. If two vertices have `owner` and one
    // of them holds a vertex reference, `owner` is counted once out of two and comes out optional.
    if (!typeable(entry.value)) continue;
    const std::string_view key = entry.key.view();
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
    if (it == keys.end()) {
      keys.emplace_back(std::string(key), std::make_pair(std::uint64_t{0}, std::make_unique<Observed>()));
      it = keys.end() - 1;
    }
    ++it->second.first;
    it->second.second->observe(entry.value);
  }
}

void Observed::observe(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: null = true; break;
    case PropertyKind::Boolean: boolean = true; break;
    case PropertyKind::Uuid: uuid = true; break;
    case PropertyKind::Number: (v.number().is_int() ? integer : floating) = true; break;
    case PropertyKind::String:
    case PropertyKind::Compressed: string = true; break;
    case PropertyKind::PropertyMap:
      if (!object) object = std::make_unique<ObservedObject>();
      ++object->count;
      object->observe_map(v.map());
      break;
    case PropertyKind::ValueMap:
      if (!object) object = std::make_unique<ObservedObject>();
      // The value counts as an object but its keys are not recorded. The count thus runs ahead of
      // the key counts, and no key seen in property maps at this position can still come out as
      // required.
      ++object->count;
      break;
    case PropertyKind::Array:
      array = true;
      // An array without elements creates no `item`, so a position that saw only empty arrays gets
      // an array type with no items node.
      for (const auto& e : v.items()) {
        if (!item) item = std::make_unique<Observed>();
        item->observe(e);
      }
      break;
    default: break;
  }
}

// Builds one member schema per kind seen, then returns the sole member, an anyOf, or a merged type
// list. It moves the nested observations out, which is why it can be called only on an rvalue.
PropertySchema Observed::into_schema() && {
  std::vector<PropertySchema> members;
  if (boolean) members.push_back(PropertySchema::of(JsonType::Boolean));
  if (integer) members.push_back(PropertySchema::of(JsonType::Integer));
  if (floating) members.push_back(PropertySchema::of(JsonType::Number));
  if (string) members.push_back(PropertySchema::of(JsonType::String));
  if (uuid) {
    PropertySchema u = PropertySchema::of(JsonType::String);
    u.format = SchemaFormat::Uuid;
    members.push_back(std::move(u));
  }
  if (array) {
    PropertySchema a = PropertySchema::of(JsonType::Array);
    if (item) a.items = std::make_shared<const PropertySchema>(std::move(*item).into_schema());
    members.push_back(std::move(a));
  }
  if (object) members.push_back(std::move(*object).into_schema());
  if (null) members.push_back(PropertySchema::of(JsonType::Null));
  if (members.size() == 1) return std::move(members[0]);
  PropertySchema out;
  if (string && uuid) {
    // A plain string and a uuid string cannot share one type list.
    out.any_of = std::move(members);
    return out;
  }
  out.types.emplace();
  // Merges the members into one node: integers and nulls give [integer, null]. Nothing is
  // overwritten, because format can come only from the uuid member, items only from the array
  // member, and properties and required only from the object member.
  for (PropertySchema& m : members) {
    for (JsonType t : *m.types) out.types->push_back(t);
    if (m.format) out.format = m.format;
    if (m.items) out.items = std::move(m.items);
    if (!m.properties.empty() || !m.required.empty()) {
      out.properties = std::move(m.properties);
      out.required = std::move(m.required);
    }
  }
  return out;
}

PropertySchema ObservedObject::into_schema() && {
  PropertySchema out = PropertySchema::of(JsonType::Object);
  for (auto& [key, seen] : keys) {
    // Required means present in each object counted: with three vertices of a label and `age` on
    // two of them, 2 != 3 leaves `age` optional.
    if (seen.first == count) out.required.push_back(key);
    out.properties.emplace_back(key, std::move(*seen.second).into_schema());
  }
  return out;
}

}  // namespace infer_detail

// Labels are kept in first-seen order and found by linear search, like the keys of an object. An
// edge label also collects its distinct connections.
struct SchemaInferer::State {
  std::vector<std::pair<std::string, infer_detail::ObservedObject>> vertices;
  std::vector<std::pair<std::string, std::pair<infer_detail::ObservedObject, std::vector<EdgeConnection>>>> edges;
};

SchemaInferer::SchemaInferer() : state_(std::make_unique<State>()) {}
// The destructor and the moves are defined here because they need State to be complete. A
// moved-from inferer has no state left and must be assigned to before it observes again.
SchemaInferer::~SchemaInferer() = default;
SchemaInferer::SchemaInferer(SchemaInferer&&) noexcept = default;
SchemaInferer& SchemaInferer::operator=(SchemaInferer&&) noexcept = default;

void SchemaInferer::observe_vertex(const Labels& labels, const value::PropertyMap& properties) {
  // A vertex with several labels counts in full under each of them, and one without labels leaves
  // no trace.
  for (const std::string& label : labels) {
    auto& vs = state_->vertices;
    auto it = std::find_if(vs.begin(), vs.end(), [&](const auto& e) { return e.first == label; });
    if (it == vs.end()) {
      vs.emplace_back(label, infer_detail::ObservedObject{});
      it = vs.end() - 1;
    }
    ++it->second.count;
    it->second.observe_map(properties);
  }
}

void SchemaInferer::observe_edge(const std::string* label, const Labels& from, const Labels& to,
                                 const value::PropertyMap& properties) {
  if (!label || label->empty()) return;
  auto& es = state_->edges;
  auto it = std::find_if(es.begin(), es.end(), [&](const auto& e) { return e.first == *label; });
  if (it == es.end()) {
    es.emplace_back(*label, std::make_pair(infer_detail::ObservedObject{}, std::vector<EdgeConnection>{}));
    it = es.end() - 1;
  }
  ++it->second.first.count;
  it->second.first.observe_map(properties);
  // Only the first label of each endpoint is recorded: a source labelled {person, admin} yields a
  // connection from person. If either end has no label, the edge's properties still count but no
  // connection is added.
  if (!from.empty() && !to.empty()) {
    EdgeConnection c{from.front(), to.front()};
    auto& conns = it->second.second;
    if (std::find(conns.begin(), conns.end(), c) == conns.end()) conns.push_back(std::move(c));
  }
}

// Consumes the observations, so it is the last call on an inferer. The schema has no meta and mode
// None, the mode under which SchemaDiff::between marks all changes to a proposal as compatible.
GraphSchema SchemaInferer::finish() && {
  GraphSchema::VertexMap vertices;
  for (auto& [label, seen] : state_->vertices) vertices.emplace_back(label, VertexSchema{std::move(seen).into_schema()});
  GraphSchema::EdgeMap edges;
  for (auto& [label, seen] : state_->edges)
    edges.emplace_back(label, EdgeSchema{std::move(seen.second), std::move(seen.first).into_schema()});
  return GraphSchema::from_parts(SchemaMode::None, std::nullopt, std::move(vertices), std::move(edges));
}

}  // namespace marrowvine::graph::schema
