#include "value/value_type.hpp"

#include <algorithm>

namespace marrowvine::value {

std::string ValueType::display() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Int64: return "int64";
    case Kind::Float64: return "float64";
    case Kind::String: return "string";
    case Kind::Uuid: return "uuid";
    case Kind::Object: return "object";
    case Kind::Array: return "array<" + (item ? item->display() : std::string("null")) + ">";
    case Kind::Union: {
      std::string s = "union<";
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) s.push_back('|');
        s += members[i].display();
      }
      s.push_back('>');
      return s;
    }
  }
  return "null";
}

bool operator==(const ValueType& a, const ValueType& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == ValueType::Kind::Array) {
    if (!a.item || !b.item) return a.item == b.item;
    return *a.item == *b.item;
  }
  if (a.kind == ValueType::Kind::Union) return a.members == b.members;
  return true;
}

namespace types {

namespace {
// The schema type of a value, or none for references and arrays holding values
// without one.
std::optional<std::string> schema_type(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return "null";
    case PropertyKind::Boolean: return "boolean";
    case PropertyKind::Number: return v.number().is_int() ? "int64" : "float64";
    case PropertyKind::String:
    case PropertyKind::Compressed: return "string";
    case PropertyKind::Uuid: return "uuid";
    case PropertyKind::PropertyMap:
    case PropertyKind::ValueMap: return "object";
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: return std::nullopt;
    case PropertyKind::Array: {
      std::vector<std::string> distinct;
      for (const auto& item : v.items()) {
        auto t = schema_type(item);
        if (!t) return std::nullopt;
        if (std::find(distinct.begin(), distinct.end(), *t) == distinct.end()) distinct.push_back(*t);
      }
      if (distinct.empty()) return std::nullopt;
      if (distinct.size() == 1) return "array<" + distinct[0] + ">";
      std::string s = "array<union<";
      for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (i) s.push_back('|');
        s += distinct[i];
      }
      return s + ">>";
    }
  }
  return std::nullopt;
}
}  // namespace

std::string value_type_name(const ElementProperty& value) {
  if (auto t = schema_type(value)) return *t;
  switch (value.kind()) {
    case PropertyKind::Array: return "array";
    case PropertyKind::VertexRef: return "vertex";
    case PropertyKind::EdgeRef: return "edge";
    default: return "object";
  }
}

}  // namespace types
}  // namespace marrowvine::value
