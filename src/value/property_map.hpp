// PropertyMap: insertion-ordered map from property key (SmallString) to ElementProperty.
#pragma once

#include <algorithm>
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

// What a map knows of its keys without reading its entries. Up to PropertyMap::kScanLimit entries
// it is a summary of the keys held: bit 1 + n for key number n below kExact, bit 63 for every other
// key (a higher number, or none); a key whose bit is clear is absent, so a write of a new key or a
// test for one reads no entry line. Above the limit it is the map's index instead: position + 1 of
// each numbered key by its hash, 0 free. Bit 0 tells the two forms apart (an index's address is
// even), so the word is as wide as the index pointer it replaces.
class KeyIndex {
 public:
  using Slots = std::vector<std::uint32_t>;
  static constexpr KeyId kExact = 62;

  KeyIndex() noexcept = default;
  KeyIndex(const KeyIndex& o) : word_(o.indexed() ? address(new Slots(*o.slots())) : o.word_) {}
  KeyIndex(KeyIndex&& o) noexcept : word_(std::exchange(o.word_, kNone)) {}
  KeyIndex& operator=(const KeyIndex& o) {
    if (this != &o) *this = KeyIndex(o);
    return *this;
  }
  KeyIndex& operator=(KeyIndex&& o) noexcept {
    if (this != &o) {
      drop_index();
      word_ = std::exchange(o.word_, kNone);
    }
    return *this;
  }
  ~KeyIndex() { drop_index(); }

  bool indexed() const noexcept { return (word_ & 1) == 0; }
  Slots* slots() const noexcept { return indexed() ? reinterpret_cast<Slots*>(word_) : nullptr; }
  // Whether the summary says the map holds no key numbered `id` (never, for an index).
  bool lacks(KeyId id) const noexcept { return (word_ & (1 | bit(id))) == 1; }
  // The summary takes in a key the map now holds; an index needs no word of it.
  void add(KeyId id) noexcept {
    if (!indexed()) word_ |= bit(id);
  }
  // The summary lets go of a key the map no longer holds. Below kExact its bit is its own, keys
  // being unique; the shared bit stays set until the summary is made again.
  void remove(KeyId id) noexcept {
    if (!indexed() && id < kExact) word_ &= ~bit(id);
  }
  // An index of `want` free places (kept when it has as many already).
  Slots& index(std::size_t want) {
    if (!indexed()) word_ = address(new Slots());
    Slots& s = *slots();
    if (want > s.size()) s.assign(want, 0);
    else std::fill(s.begin(), s.end(), 0);
    return s;
  }
  // The summary of the keys numbered `ids`, in place of an index.
  template <class Range, class Id>
  void summarise(const Range& entries, Id id_of) noexcept {
    drop_index();
    word_ = kNone;
    for (const auto& e : entries) word_ |= bit(id_of(e));
  }
  void clear() noexcept {
    drop_index();
    word_ = kNone;
  }

 private:
  static constexpr std::uintptr_t kNone = 1;  // a summary of no key
  static constexpr std::uintptr_t bit(KeyId id) noexcept {
    return id < kExact ? std::uintptr_t{2} << id : std::uintptr_t{1} << 63;
  }
  static std::uintptr_t address(Slots* s) noexcept { return reinterpret_cast<std::uintptr_t>(s); }
  void drop_index() noexcept {
    if (indexed()) delete slots();
  }

  std::uintptr_t word_ = kNone;
};
static_assert(sizeof(std::uintptr_t) == 8 && alignof(KeyIndex::Slots) > 1);

// Keys are unique by bytes; entries keep first-insertion order. Each entry carries its key's
// number, so a lookup compares 32-bit numbers and no text; a map of one entry holds its key,
// number and value inline, and maps above kScanLimit entries add an index over the numbers
// (below it, a summary of the keys held; KeyIndex).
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
  PropertyMap(const PropertyMap& other) = default;
  PropertyMap& operator=(const PropertyMap& other) = default;
  // A moved-from map is empty, its numbers and entries alike.
  PropertyMap(PropertyMap&& other) noexcept : entries_(std::move(other.entries_)), keys_(std::move(other.keys_)) {
    other.clear();
  }
  PropertyMap& operator=(PropertyMap&& other) noexcept {
    if (this != &other) {
      keys_ = std::move(other.keys_);
      entries_ = std::move(other.entries_);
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
    if (const KeyIndex::Slots* s = keys_.slots(); s && s->size() / 2 < c) c = s->size() / 2;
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
    const std::size_t pos = index_near(key, guess);
    if (pos == npos) return std::nullopt;
    return pos;
  }
  // position_near() as an index, npos for an absent key: an optional made in a function that is
  // not inlined went back and forth over the stack, each reload waiting on a store of one byte.
  static constexpr std::size_t npos = ~std::size_t{0};
  std::size_t index_near(const ResolvedKey& key, std::uint32_t& guess) const {
    const KeyId id = key.id();
    if (id != kNoKeyId && !keys_.indexed()) {
      if (keys_.lacks(id)) return npos;
      const PropertyEntry* e = entries_.data();
      const std::size_t n = entries_.size();
      if (guess < n && e[guess].key_id == id) return guess;
      for (std::size_t i = 0; i < n; ++i) {
        if (e[i].key_id == id) {
          guess = static_cast<std::uint32_t>(i);
          return i;
        }
      }
      return npos;
    }
    if (id != kNoKeyId && guess < entries_.size() && entries_.data()[guess].key_id == id) return guess;
    const auto pos = position(key);
    if (!pos) return npos;
    guess = static_cast<std::uint32_t>(*pos);
    return *pos;
  }
  // Whether the map surely holds no key numbered `id`, known from the map object alone (no entry
  // read); false when it may hold it.
  bool surely_lacks(KeyId id) const noexcept { return id != kNoKeyId && keys_.lacks(id); }
  // Where the entry a new key would take lies while the map has room for it (as fetching ahead of
  // an append reads it).
  const PropertyEntry* next_entry() const noexcept {
    return entries_.size() < entries_.capacity() ? entries_.data() + entries_.size() : nullptr;
  }
  // The previous value under the key, or none; an existing key keeps its place.
  std::optional<ElementProperty> insert(SmallString key, ElementProperty value);
  // insert() for a caller that has key_table::intern(key) already (a number never changes, so
  // one kept from an earlier intern of the same text is as good).
  std::optional<ElementProperty> insert_numbered(SmallString key, KeyId id, ElementProperty value);
  // insert_numbered() of a key the caller has just found absent (by an exact lookup of `id`):
  // the entry is appended with no second lookup.
  void append_absent(SmallString key, KeyId id, ElementProperty value);
  // Removes the key; later entries move up one place.
  std::optional<ElementProperty> remove(std::string_view key);
  // Removes the entry at `pos` (below size()), as remove() of its key does.
  ElementProperty remove_at(std::size_t pos);
  // The same, its value dropped (one the caller has moved out already, mostly).
  void erase_at(std::size_t pos);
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
    keys_.clear();
  }
  std::optional<std::size_t> position_of(KeyId id) const {
    if (!keys_.indexed()) {
      if (keys_.lacks(id)) return std::nullopt;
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
  void append_taking(SmallString& key, KeyId id, ElementProperty& value);
  static std::size_t slot_hash(KeyId id) noexcept {
    return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void place(KeyId id, std::uint32_t pos);
  void grow_slots(std::size_t n);
  // After entries were taken out or put in at a place: the index made again, or the summary.
  void rebuild();

  // The summary after the inline entry, in the map's second line, as the index pointer lay before
  // it: a lookup reads both lines, and the lines after the map, where the pool mostly put its
  // first entries (taken just after it), come in with the second. With the summary first a
  // lookup read the first line alone and then waited on its entries; a key's reads over a large
  // store took 1.6 times as long.
  Entries entries_;
  KeyIndex keys_;
};

// Asks for both cache lines a map spans (its entries' size and place first, its key summary or
// index last) ahead of a lookup in it.
inline void prefetch_map(const PropertyMap* map) noexcept {
  base::prefetch(map);
  base::prefetch(reinterpret_cast<const char*>(map) + sizeof(PropertyMap) - 1);
}

}  // namespace marrowvine::value

namespace marrowvine::value {
// A new map with the same keys in the same order and each value in logical form.
PropertyMap logical_element(const PropertyMap& map);
}  // namespace marrowvine::value
