// PropertyMap: insertion-ordered map from property key (SmallString) to ElementProperty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/block_pool.hpp"
#include "base/prefetch.hpp"
#include "value/element_property.hpp"
#include "value/key_table.hpp"

namespace marrowvine::value {

struct PropertyEntry {
  SmallString key;
  // The key's number (kNoKeyId when it has none), in the padding before the value; set by the map.
  KeyId key_id = kNoKeyId;
  ElementProperty value;
};
static_assert(sizeof(PropertyEntry) == 64, "a property entry fills one cache line");

// A key looked up once (key_table::find) and then used for many maps. A key without a number
// is looked up again by each map lookup, since a later write may have numbered it.
class ResolvedKey {
 public:
  explicit ResolvedKey(std::string_view text) : text_(text), id_(key_table::find(text)) {}
  ResolvedKey(std::string_view text, KeyId id) : text_(text), id_(id) {}
  std::string_view text() const noexcept { return text_; }
  KeyId id() const noexcept { return id_; }

 private:
  std::string_view text_;
  KeyId id_;
};

// Keys are unique by bytes; entries keep first-insertion order. Each entry carries its key's
// number, so a lookup compares 32-bit numbers and no text; a map of one entry holds its key,
// number and value inline, and maps above kScanLimit entries add an index over the numbers.
class PropertyMap {
 public:
  // The entries and the maps held on the heap (the store's) come from the block pool, in
  // huge pages: a walk's writes reach the maps of elements anywhere in a large store.
  using Entries = absl::InlinedVector<PropertyEntry, 1, base::block_pool::Allocator<PropertyEntry>>;
  using const_iterator = Entries::const_iterator;
  using iterator = Entries::iterator;
  static constexpr std::size_t kScanLimit = 8;

  PropertyMap() = default;
  explicit PropertyMap(std::size_t capacity) { reserve(capacity); }
  PropertyMap(const PropertyMap& other) : entries_(other.entries_), slots_(copy_slots(other.slots_)) {}
  PropertyMap& operator=(const PropertyMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      slots_ = copy_slots(other.slots_);
    }
    return *this;
  }
  // A moved-from map is empty, its numbers and entries alike.
  PropertyMap(PropertyMap&& other) noexcept
      : entries_(std::move(other.entries_)), slots_(std::move(other.slots_)) {
    other.clear();
  }
  PropertyMap& operator=(PropertyMap&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      slots_ = std::move(other.slots_);
      other.clear();
    }
    return *this;
  }
  ~PropertyMap() = default;
  static void* operator new(std::size_t bytes) { return base::block_pool::Allocator<PropertyMap>().allocate(bytes / sizeof(PropertyMap)); }
  static void operator delete(void* p, std::size_t bytes) noexcept {
    base::block_pool::Allocator<PropertyMap>().deallocate(static_cast<PropertyMap*>(p), bytes / sizeof(PropertyMap));
  }
  static PropertyMap with_capacity(std::size_t n) { return PropertyMap(n); }
  PropertyMap(std::initializer_list<std::pair<std::string_view, ElementProperty>> init);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Entries held before the map grows (at least two, as a new map has room for).
  std::size_t capacity() const noexcept {
    std::size_t c = entries_.capacity() < 2 ? 2 : entries_.capacity();
    if (slots_ && slots_->size() / 2 < c) c = slots_->size() / 2;
    return c;
  }
  void reserve(std::size_t n);

  const ElementProperty* get(std::string_view key) const {
    auto pos = position(key);
    return pos ? &entries_[*pos].value : nullptr;
  }
  const ElementProperty* get(const ResolvedKey& key) const {
    auto pos = position(key);
    return pos ? &entries_[*pos].value : nullptr;
  }
  ElementProperty* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return position(key).has_value(); }
  bool contains(const ResolvedKey& key) const { return position(key).has_value(); }
  std::optional<std::size_t> position(std::string_view key) const { return position_unresolved(key); }
  std::optional<std::size_t> position(const ResolvedKey& key) const {
    if (key.id() == kNoKeyId) return position_unresolved(key.text());
    return position_of(key.id());
  }
  // position() of a key that the caller expects at `guess` (where it lay in the map it looked
  // in last, maps written together mostly holding the same keys in the same order): that
  // entry alone is read when it holds the key, keys being unique. The guess moves to where
  // the key was found.
  std::optional<std::size_t> position_near(const ResolvedKey& key, std::uint32_t& guess) const {
    const KeyId id = key.id();
    if (id != kNoKeyId && !slots_) {
      // The scan written out here: through position() the optional went back and forth over
      // the stack, and the reloads waited on the stores (a miss, as for a key not yet written).
      const PropertyEntry* e = entries_.data();
      const std::size_t n = entries_.size();
      if (guess < n && e[guess].key_id == id) return guess;
      for (std::size_t i = 0; i < n; ++i) {
        if (e[i].key_id == id) {
          guess = static_cast<std::uint32_t>(i);
          return i;
        }
      }
      return std::nullopt;
    }
    if (id != kNoKeyId && guess < entries_.size() && entries_.data()[guess].key_id == id) return guess;
    const auto pos = position(key);
    if (pos) guess = static_cast<std::uint32_t>(*pos);
    return pos;
  }
  // The previous value under the key, or none; an existing key keeps its place.
  std::optional<ElementProperty> insert(SmallString key, ElementProperty value);
  // insert() for a caller that has key_table::intern(key) already (a number never changes, so
  // one kept from an earlier intern of the same text is as good).
  std::optional<ElementProperty> insert_numbered(SmallString key, KeyId id, ElementProperty value);
  // Removes the key; later entries move up one place.
  std::optional<ElementProperty> remove(std::string_view key);
  // Removes the entry at `pos` (below size()), as remove() of its key does.
  ElementProperty remove_at(std::size_t pos);
  // Inserts a new key at `pos` (clamped to the end), shifting later entries; an
  // existing key is replaced in place instead.
  void insert_at(std::size_t pos, SmallString key, ElementProperty value);

  const PropertyEntry& at(std::size_t pos) const { return entries_[pos]; }
  PropertyEntry& at_mut(std::size_t pos) { return entries_[pos]; }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  // Values may be changed in place; keys must not be.
  iterator begin_mut() noexcept { return entries_.begin(); }
  iterator end_mut() noexcept { return entries_.end(); }
  // Consumes the map: owned entries in order.
  Entries into_entries() &&;

  // Equality ignores entry order.
  bool eq(const PropertyMap& other) const;
  friend bool operator==(const PropertyMap& a, const PropertyMap& b) { return a.eq(b); }
  void write_debug(std::string& out) const;

 private:
  void clear() noexcept {
    entries_.clear();
    slots_.reset();
  }
  std::optional<std::size_t> position_of(KeyId id) const {
    if (!slots_) {
      const PropertyEntry* e = entries_.data();
      for (std::size_t i = 0, n = entries_.size(); i < n; ++i)
        if (e[i].key_id == id) return i;
      return std::nullopt;
    }
    return position_indexed(id);
  }
  // A key without a number when resolved may have been numbered since.
  std::optional<std::size_t> position_unresolved(std::string_view key) const;
  std::optional<std::size_t> position_unnumbered(std::string_view key) const;
  std::optional<std::size_t> position_indexed(KeyId id) const;
  std::optional<ElementProperty> insert_taking(SmallString& key, KeyId id, ElementProperty& value);
  static std::size_t slot_hash(KeyId id) noexcept {
    return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void place(KeyId id, std::uint32_t pos);
  void grow_slots(std::size_t n);
  void rebuild();

  using Slots = std::vector<std::uint32_t>;
  static std::unique_ptr<Slots> copy_slots(const std::unique_ptr<Slots>& s) {
    return s ? std::make_unique<Slots>(*s) : nullptr;
  }

  Entries entries_;
  // Above kScanLimit entries: position + 1 of each numbered key by its hash, 0 free.
  std::unique_ptr<Slots> slots_;
};

// Asks for both cache lines a map spans (its entries' size and place first, its index last)
// ahead of a lookup in it.
inline void prefetch_map(const PropertyMap* map) noexcept {
  base::prefetch(map);
  base::prefetch(reinterpret_cast<const char*>(map) + sizeof(PropertyMap) - 1);
}

}  // namespace marrowvine::value

namespace marrowvine::value {
// A new map with the same keys in the same order and each value in logical form.
PropertyMap logical_element(const PropertyMap& map);
}  // namespace marrowvine::value
