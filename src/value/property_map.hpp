// PropertyMap: insertion-ordered map from property key (SmallString) to ElementProperty.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "value/element_property.hpp"
#include "value/ordered_table.hpp"

namespace marrowvine::value {

struct PropertyEntry {
  SmallString key;
  ElementProperty value;
};

// Keys are unique by bytes; entries keep first-insertion order. Lookups by text
// hash the given text (FNV-1a of its bytes and 0xFF) and build no key.
class PropertyMap {
 public:
  using Table = OrderedTable<PropertyEntry, 2>;
  using const_iterator = Table::Entries::const_iterator;
  using iterator = Table::Entries::iterator;

  PropertyMap() = default;
  explicit PropertyMap(std::size_t capacity) : table_(capacity) {}
  static PropertyMap with_capacity(std::size_t n) { return PropertyMap(n); }
  PropertyMap(std::initializer_list<std::pair<std::string_view, ElementProperty>> init);

  std::size_t size() const noexcept { return table_.size(); }
  bool empty() const noexcept { return table_.empty(); }
  std::size_t capacity() const noexcept { return table_.capacity(); }
  void reserve(std::size_t n) { table_.reserve(n); }

  const ElementProperty* get(std::string_view key) const;
  ElementProperty* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  std::optional<std::size_t> position(std::string_view key) const;
  // The previous value under the key, or none; an existing key keeps its place.
  std::optional<ElementProperty> insert(SmallString key, ElementProperty value);
  // Removes the key; later entries move up one place.
  std::optional<ElementProperty> remove(std::string_view key);
  // Inserts a new key at `pos` (clamped to the end), shifting later entries; an
  // existing key is replaced in place instead.
  void insert_at(std::size_t pos, SmallString key, ElementProperty value);

  const PropertyEntry& at(std::size_t pos) const { return table_.entries()[pos]; }
  PropertyEntry& at_mut(std::size_t pos) { return table_.entries_mut()[pos]; }
  const_iterator begin() const noexcept { return table_.entries().begin(); }
  const_iterator end() const noexcept { return table_.entries().end(); }
  // Values may be changed in place; keys must not be.
  iterator begin_mut() noexcept { return table_.entries_mut().begin(); }
  iterator end_mut() noexcept { return table_.entries_mut().end(); }
  // Consumes the map: owned entries in order.
  Table::Entries into_entries() && { return table_.take_entries(); }

  // Equality ignores entry order.
  bool eq(const PropertyMap& other) const;
  friend bool operator==(const PropertyMap& a, const PropertyMap& b) { return a.eq(b); }
  void write_debug(std::string& out) const;

 private:
  Table table_;
};

}  // namespace marrowvine::value

namespace marrowvine::value {
// A new map with the same keys in the same order and each value in logical form.
PropertyMap logical_element(const PropertyMap& map);
}  // namespace marrowvine::value
