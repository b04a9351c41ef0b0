// StreamMap: insertion-ordered map from TraverserValue to TraverserValue with a stored hash per key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "value/ordered_table.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::value {

struct StreamEntry {
  TraverserValue key;
  TraverserValue value;
};

class StreamMap {
 public:
  using Table = OrderedTable<StreamEntry, 1>;
  using const_iterator = Table::Entries::const_iterator;
  using iterator = Table::Entries::iterator;

  StreamMap() = default;
  static StreamMap with_capacity(std::size_t n) {
    StreamMap m;
    m.table_.reserve(n);
    return m;
  }
  // Entries of the list taken in order (a later equal key replaces the value in
  // place); values that are not Entry are dropped.
  static StreamMap from_iter(std::vector<TraverserValue> values);

  std::size_t size() const noexcept { return table_.size(); }
  bool empty() const noexcept { return table_.empty(); }

  const TraverserValue* get(const TraverserValue& key) const;
  TraverserValue* get_mut(const TraverserValue& key);
  std::optional<TraverserValue> insert(TraverserValue key, TraverserValue value);
  void extend(std::vector<std::pair<TraverserValue, TraverserValue>> pairs);

  const StreamEntry& at(std::size_t pos) const { return table_.entries()[pos]; }
  std::uint64_t hash_at(std::size_t pos) const { return table_.hash_at(pos); }
  const_iterator begin() const noexcept { return table_.entries().begin(); }
  const_iterator end() const noexcept { return table_.entries().end(); }
  // Values may be changed in place; keys must not be.
  iterator begin_mut() noexcept { return table_.entries_mut().begin(); }
  iterator end_mut() noexcept { return table_.entries_mut().end(); }
  Table::Entries into_entries() && { return table_.take_entries(); }

  bool eq(const StreamMap& other) const;
  friend bool operator==(const StreamMap& a, const StreamMap& b) { return a.eq(b); }
  // Feeds the entry count and the order-independent sum of per-entry hashes.
  void hash_entries(FnvHasher& h) const;
  void write_debug(std::string& out) const;

 private:
  std::optional<std::size_t> find(const TraverserValue& key) const;
  Table table_;
};

}  // namespace marrowvine::value
