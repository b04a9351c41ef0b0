/*
 * Derives a schema type from a stored value, compares types and prints them. type_of walks
 * containers recursively and lets one vertex or edge reference at any depth void the whole result;
 * array item types are merged through flatten_union, which relies on the equality defined here.
 * value_type_name builds on type_of and display, with a plain word for values that have no type.
 */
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
    // An array type without an item type prints as array<null>.
    case Kind::Array: return "array<" + (item ? item->display() : std::string("null")) + ">";
    case Kind::Union: {
      std::string s = "union<";
      // No members gives "union<>", the item text of an empty array.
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
    // With either item missing, the pointers are compared, so the types are equal only if both are
    // missing.
    if (!a.item || !b.item) return a.item == b.item;
    return *a.item == *b.item;
  }
  // Member order counts: union<int64|string> differs from union<string|int64>.
  if (a.kind == ValueType::Kind::Union) return a.members == b.members;
  return true;
}

namespace types {

// Recursion unpacks unions within unions, and an empty union adds nothing. First-seen order is
// kept, which both display and equality depend on.
void flatten_union(std::vector<ValueType>& members, ValueType type) {
  if (type.kind == ValueType::Kind::Union) {
    for (auto& m : type.members) flatten_union(members, std::move(m));
    return;
  }
  if (std::find(members.begin(), members.end(), type) == members.end()) members.push_back(std::move(type));
}

std::optional<ValueType> type_of(const ElementProperty& value) {
  using K = ValueType::Kind;
  switch (value.kind()) {
    case PropertyKind::Null: return ValueType::of(K::Null);
    case PropertyKind::Boolean: return ValueType::of(K::Boolean);
    case PropertyKind::Number: return ValueType::of(value.number().is_int() ? K::Int64 : K::Float64);
    case PropertyKind::String:
    case PropertyKind::Compressed: return ValueType::of(K::String);
    case PropertyKind::Uuid: return ValueType::of(K::Uuid);
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: return std::nullopt;
    case PropertyKind::PropertyMap:
      // Value types are worked out only to detect references; the result is a bare object that
      // records no fields.
      for (const auto& e : value.map())
        if (!type_of(e.value)) return std::nullopt;
      return ValueType::of(K::Object);
    case PropertyKind::ValueMap:
      for (const auto& e : value.vmap())
        if (!type_of(e.value)) return std::nullopt;
      return ValueType::of(K::Object);
    case PropertyKind::Array: {
      // Distinct item types in first-seen order; no items or several make a union.
      std::vector<ValueType> members;
      for (const auto& item : value.items()) {
        auto t = type_of(item);
        if (!t) return std::nullopt;
        flatten_union(members, std::move(*t));
      }
      // The items 1, "a", 2 leave two members and give array<union<int64|string>>; the items 1, 2
      // leave one and give array<int64>.
      if (members.size() == 1) return ValueType::array_of(std::move(members[0]));
      return ValueType::array_of(ValueType::union_of(std::move(members)));
    }
  }
  return std::nullopt;
}

std::string value_type_name(const ElementProperty& value) {
  if (auto t = type_of(value)) return t->display();
  // Reached only for references and for containers holding one, so the default stands for the two
  // map kinds.
  switch (value.kind()) {
    case PropertyKind::Array: return "array";
    case PropertyKind::VertexRef: return "vertex";
    case PropertyKind::EdgeRef: return "edge";
    default: return "object";
  }
}

}  // namespace types
}  // namespace marrowvine::value
