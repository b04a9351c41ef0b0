// OrderedTable: dense insertion-ordered entries with a stored hash per entry and an
// open-addressing position index, shared by PropertyMap, ValueMap and StreamMap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"

namespace marrowvine::value {

template <class Entry, std::size_t kInline>
class OrderedTable {
 public:
  using Entries = absl::InlinedVector<Entry, kInline>;
  // Small tables are scanned (by stored hash first); the index exists above this size.
  static constexpr std::size_t kScanLimit = 8;

  OrderedTable() = default;
  explicit OrderedTable(std::size_t capacity) { reserve(capacity); }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const Entries& entries() const noexcept { return entries_; }
  Entries& entries_mut() noexcept { return entries_; }
  std::uint64_t hash_at(std::size_t pos) const noexcept { return hashes_[pos]; }
  std::size_t capacity() const noexcept {
    std::size_t c = entries_.capacity();
    if (!slots_.empty() && slots_.size() / 2 < c) c = slots_.size() / 2;
    return c;
  }

  void reserve(std::size_t n) {
    entries_.reserve(n);
    hashes_.reserve(n);
    if (n > kScanLimit) grow_slots(n);
  }

  template <class Eq>
  std::optional<std::size_t> find(std::uint64_t h, Eq&& eq) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (hashes_[i] == h && eq(entries_[i])) return i;
      return std::nullopt;
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
      std::uint32_t s = slots_[i];
      if (s == 0) return std::nullopt;
      std::size_t pos = s - 1;
      if (hashes_[pos] == h && eq(entries_[pos])) return pos;
    }
  }

  // Appends an entry whose key is known to be absent.
  void append(std::uint64_t h, Entry entry) {
    entries_.push_back(std::move(entry));
    hashes_.push_back(h);
    std::size_t n = entries_.size();
    // A reserved table has its index already: every entry must enter it.
    if (n > kScanLimit || !slots_.empty()) {
      if (slots_.size() < 2 * n) {
        grow_slots(n);
      } else {
        place(h, static_cast<std::uint32_t>(n - 1));
      }
    }
  }

  void insert_at(std::size_t pos, std::uint64_t h, Entry entry) {
    if (pos > entries_.size()) pos = entries_.size();
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(entry));
    hashes_.insert(hashes_.begin() + static_cast<std::ptrdiff_t>(pos), h);
    rebuild();
  }

  // Hands out the entries and leaves the table empty.
  Entries take_entries() {
    Entries out = std::move(entries_);
    entries_.clear();
    hashes_.clear();
    slots_.clear();
    return out;
  }

  void clear() {
    entries_.clear();
    hashes_.clear();
    slots_.clear();
  }

 private:
  void place(std::uint64_t h, std::uint32_t pos) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = pos + 1;
  }
  void grow_slots(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) slots_.assign(want, 0);
    else std::fill(slots_.begin(), slots_.end(), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(hashes_[i], static_cast<std::uint32_t>(i));
  }
  void rebuild() {
    if (entries_.size() <= kScanLimit) {
      slots_.clear();
      slots_.shrink_to_fit();
      return;
    }
    grow_slots(entries_.size());
  }

  Entries entries_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;
};

// Equality of two key-value maps built on OrderedTable: same size and every key of
// one maps to an equal value in the other, whatever the order.
template <class Map>
bool same_entries(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& e : a) {
    const auto* v = b.get(e.key);
    if (!v || !e.value.eq(*v)) return false;
  }
  return true;
}

// Sets the value under `key` in a table of key-value entries: in place when an equal key is
// there, handing back the value it had, else as a new last entry.
template <class Entry, std::size_t kInline, class Item>
std::optional<Item> insert_entry(OrderedTable<Entry, kInline>& table, Item&& key, Item&& value) {
  const std::uint64_t h = key.hash_value();
  auto pos = table.find(h, [&](const Entry& e) { return e.key.eq(key); });
  if (pos) {
    Item old = std::move(table.entries_mut()[*pos].value);
    table.entries_mut()[*pos].value = std::move(value);
    return old;
  }
  table.append(h, Entry{std::move(key), std::move(value)});
  return std::nullopt;
}

// "{key: value, ...}" in entry order.
template <class Map>
void write_entries_debug(const Map& map, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const auto& e : map) {
    if (!first) out.append(", ");
    first = false;
    e.key.write_debug(out);
    out.append(": ");
    e.value.write_debug(out);
  }
  out.push_back('}');
}

}  // namespace marrowvine::value
