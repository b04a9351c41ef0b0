// ValueType (the schema value type: null, boolean, int64, float64, string, uuid, array<T>, object,
// union<...>) with its display text, and value_type_name of a property value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "value/element_property.hpp"

namespace marrowvine::value {

struct ValueType {
  enum class Kind : std::uint8_t { Null, Boolean, Int64, Float64, String, Uuid, Array, Object, Union };
  Kind kind = Kind::Null;
  std::shared_ptr<const ValueType> item;  // Array
  std::vector<ValueType> members;         // Union

  static ValueType of(Kind k) { return ValueType{k, nullptr, {}}; }
  static ValueType array_of(ValueType item) {
    return ValueType{Kind::Array, std::make_shared<const ValueType>(std::move(item)), {}};
  }
  static ValueType union_of(std::vector<ValueType> members) { return ValueType{Kind::Union, nullptr, std::move(members)}; }

  // "int64", "array<string>", "union<int64|string>", ...
  std::string display() const;
  friend bool operator==(const ValueType& a, const ValueType& b);
};

namespace types {
// The schema type of a stored value; none for a vertex or edge reference and for a
// container holding one at any depth. The empty array is array<union<>>.
std::optional<ValueType> type_of(const ElementProperty& value);
// Adds a type to union members: nested unions are flattened, repeats skipped.
void flatten_union(std::vector<ValueType>& members, ValueType type);
// The type word of a value for messages: its type's display, else "array", "vertex",
// "edge" or "object".
std::string value_type_name(const ElementProperty& value);
}  // namespace types

}  // namespace marrowvine::value
