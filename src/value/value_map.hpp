// ValueMap: insertion-ordered map from ElementProperty to ElementProperty (keys by value equality).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "value/element_property.hpp"
#include "value/ordered_table.hpp"

namespace marrowvine::value {

struct ValueEntry {
  ElementProperty key;
  ElementProperty value;
};

class ValueMap {
 public:
  using Table = OrderedTable<ValueEntry, 1>;
  using const_iterator = Table::Entries::const_iterator;

  ValueMap() = default;
  static ValueMap with_capacity(std::size_t n) {
    ValueMap m;
    m.table_.reserve(n);
    return m;
  }

  std::size_t size() const noexcept { return table_.size(); }
  bool empty() const noexcept { return table_.empty(); }
  void reserve(std::size_t n) { table_.reserve(n); }

  const ElementProperty* get(const ElementProperty& key) const;
  // Only plain-string keys with exactly this text match; no key value is built.
  const ElementProperty* get_str(std::string_view key) const;
  std::optional<ElementProperty> insert(ElementProperty key, ElementProperty value);

  const ValueEntry& at(std::size_t pos) const { return table_.entries()[pos]; }
  const_iterator begin() const noexcept { return table_.entries().begin(); }
  const_iterator end() const noexcept { return table_.entries().end(); }

  // A property map when every key is a plain string, else a value map.
  ElementProperty into_property() &&;
  Table::Entries into_entries() && { return table_.take_entries(); }

  bool eq(const ValueMap& other) const;
  friend bool operator==(const ValueMap& a, const ValueMap& b) { return a.eq(b); }
  void write_debug(std::string& out) const;

 private:
  Table table_;
};

}  // namespace marrowvine::value
