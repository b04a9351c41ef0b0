// The small queries on schema values that readers, renderings and imports share.
#include "graph/schema/schema.hpp"

#include <algorithm>

namespace marrowvine::graph::schema {

// The match is exact and case-sensitive: "integer" is found, "Integer" gives none.
std::optional<JsonType> json_type_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, JsonType> kNames[] = {
      {"null", JsonType::Null},     {"boolean", JsonType::Boolean}, {"integer", JsonType::Integer},
      {"number", JsonType::Number}, {"string", JsonType::String},   {"array", JsonType::Array},
      {"object", JsonType::Object}};
  for (auto [n, t] : kNames)
    if (n == name) return t;
  return std::nullopt;
}

// None means that the node sets no limit on the kind, which differs from an empty list. A node
// with its own type list answers from that alone and its anyOf is not read.
std::optional<std::vector<DeclaredKind>> PropertySchema::declared_kinds() const {
  if (types) {
    std::vector<DeclaredKind> kinds;
    kinds.reserve(types->size());
    // The format goes with the string entry only: string and null with format Uuid give a string
    // with Uuid and a null without a format.
    for (JsonType t : *types)
      kinds.push_back({t, t == JsonType::String ? format : std::nullopt});
    return kinds;
  }
  if (!any_of) return std::nullopt;
  std::vector<DeclaredKind> kinds;
  for (const PropertySchema& m : *any_of) {
    auto member = m.declared_kinds();
    // One member without a limit makes the whole union unlimited, so the kinds gathered so far are
    // dropped.
    if (!member) return std::nullopt;
    kinds.insert(kinds.end(), member->begin(), member->end());
  }
  return kinds;
}

// The type list and anyOf must both admit the kind, and one that is absent admits everything. An
// anyOf that is present but empty admits nothing.
bool PropertySchema::admits_kind(JsonType kind) const {
  const bool by_type = !types || std::find(types->begin(), types->end(), kind) != types->end();
  if (!any_of) return by_type;
  return by_type && std::any_of(any_of->begin(), any_of->end(), [&](const PropertySchema& m) { return m.admits_kind(kind); });
}

const PropertySchema* GraphSchema::declared_property(ElementKind kind, const std::vector<std::string>& labels,
                                                     std::string_view key) const {
  for (const std::string& label : labels) {
    const PropertySchema* root = nullptr;
    if (kind == ElementKind::Vertex) {
      if (const VertexSchema* v = vertex(label)) root = &v->schema;
    } else if (const EdgeSchema* e = edge(label)) {
      root = &e->schema;
    }
    // An unknown label, or one that lacks the key, passes the search on to the next, so the order
    // of `labels` decides when several declare the key.
    if (root == nullptr) continue;
    if (const PropertySchema* child = root->property(key)) return child;
  }
  return nullptr;
}

std::expected<std::string, value::PhysicalError> GraphSchema::to_json() const {
  return value::physical::to_json_text(to_value());
}

}  // namespace marrowvine::graph::schema
