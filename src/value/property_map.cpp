/*
 * Keeps an ordered list of entries in step with a compact record of their keys, so that lookups
 * seldom compare text. Lookups go by key number: a scan behind a summary while the map is small, a
 * hash index once it outgrows kScanLimit or was reserved beyond it. Keys without a number are in
 * neither the index nor the number scan and are found by comparing text. Every change to the
 * entries must be followed by the matching change to keys_, since a stale summary or index makes
 * present keys look absent.
 */
#include "value/property_map.hpp"

#include <algorithm>

namespace marrowvine::value {

// A key repeated in the list keeps its first place and takes its last value.
PropertyMap::PropertyMap(std::initializer_list<std::pair<std::string_view, ElementProperty>> init) {
  reserve(init.size());
  for (const auto& [k, v] : init) insert(SmallString(k), v);
}

void PropertyMap::reserve(std::size_t n) {
  entries_.reserve(n);
  // Builds the index even while the map is empty, so appends up to n entries need not remake it.
  if (n > kScanLimit) grow_slots(n);
}

std::optional<std::size_t> PropertyMap::position_unresolved(std::string_view key) const {
  if (empty()) return std::nullopt;
  if (const KeyId id = key_table::find(key); id != kNoKeyId) return position_of(id);
  return position_unnumbered(key);
}

std::optional<std::size_t> PropertyMap::position_unnumbered(std::string_view key) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].key_id == kNoKeyId && entries_[i].key.view() == key) return i;
  return std::nullopt;
}

// Linear probing from the hashed slot. It ends because the index has at least two slots per entry,
// so a free slot is always met; the mask works because the slot count is a power of two.
std::optional<std::size_t> PropertyMap::position_indexed(KeyId id) const {
  const KeyIndex::Slots& slots = *keys_.slots();
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = slot_hash(id) & mask;; i = (i + 1) & mask) {
    const std::uint32_t s = slots[i];
    if (s == 0) return std::nullopt;
    if (entries_[s - 1].key_id == id) return s - 1;
  }
}

void PropertyMap::place(KeyId id, std::uint32_t pos) {
  if (id == kNoKeyId) return;
  KeyIndex::Slots& slots = *keys_.slots();
  const std::size_t mask = slots.size() - 1;
  std::size_t i = slot_hash(id) & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  // Stored as position + 1, since 0 marks a free slot: the entry at position 0 is written as 1.
  slots[i] = pos + 1;
}

// Sizes the index for n entries and places every current entry afresh. For n = 9, 16 is below 18,
// so it takes 32 slots.
void PropertyMap::grow_slots(std::size_t n) {
  std::size_t want = 16;
  while (want < 2 * n) want *= 2;
  keys_.index(want);
  for (std::size_t i = 0; i < entries_.size(); ++i) place(entries_[i].key_id, static_cast<std::uint32_t>(i));
}

void PropertyMap::rebuild() {
  if (entries_.size() <= kScanLimit) {
    keys_.summarise(entries_, [](const PropertyEntry& e) { return e.key_id; });
    return;
  }
  grow_slots(entries_.size());
}

ElementProperty* PropertyMap::get_mut(std::string_view key) {
  auto pos = position(key);
  return pos ? &entries_[*pos].value : nullptr;
}

// Both inserts: moves `key` and `value` into the map.
inline std::optional<ElementProperty> PropertyMap::insert_taking(SmallString& key, KeyId id, ElementProperty& value) {
  // An unnumbered key is compared only with unnumbered entries. On a match the entry keeps its own
  // key, and only the value is swapped.
  if (auto pos = id != kNoKeyId ? position_of(id) : position_unnumbered(key.view())) {
    ElementProperty old = std::move(entries_[*pos].value);
    entries_[*pos].value = std::move(value);
    return old;
  }
  append_taking(key, id, value);
  return std::nullopt;
}

inline void PropertyMap::append_taking(SmallString& key, KeyId id, ElementProperty& value) {
  // Made in place: a temporary entry would be moved and destroyed once more.
  entries_.emplace_back(std::move(key), id, std::move(value));
  keys_.add(id);
  const std::size_t n = entries_.size();
  // A reserved map has its index already: every entry must enter it.
  if (n > kScanLimit || keys_.indexed()) {
    // At 17 entries a 32-slot index falls short of 34, so it is remade with 64. grow_slots()
    // already places the new entry, hence the else: placing it twice would leave a second slot for
    // the same key.
    if (!keys_.indexed() || keys_.slots()->size() < 2 * n) grow_slots(n);
    else place(id, static_cast<std::uint32_t>(n - 1));
  }
}

std::optional<ElementProperty> PropertyMap::insert(SmallString key, ElementProperty value) {
  return insert_taking(key, key_table::intern(key.view()), value);
}

std::optional<ElementProperty> PropertyMap::insert_numbered(SmallString key, KeyId id, ElementProperty value) {
  return insert_taking(key, id, value);
}

// Nothing checks that the key is absent. A key already present would get a second entry, which
// lookups by position would not agree on after removals.
void PropertyMap::append_absent(SmallString key, KeyId id, ElementProperty value) {
  append_taking(key, id, value);
}

std::optional<ElementProperty> PropertyMap::remove(std::string_view key) {
  auto pos = position(key);
  if (!pos) return std::nullopt;
  return remove_at(*pos);
}

ElementProperty PropertyMap::remove_at(std::size_t pos) {
  ElementProperty old = std::move(entries_[pos].value);
  erase_at(pos);
  return old;
}

void PropertyMap::erase_at(std::size_t pos) {
  // Read before the erase, which destroys the entry or shifts another into its place.
  const KeyId id = entries_[pos].key_id;
  const bool indexed = keys_.indexed();
  // The last entry (a key written last and dropped first, mostly) moves nothing.
  if (pos + 1 == entries_.size()) {
    entries_.pop_back();
  } else {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  // A summary lets go of the key alone; an index is made again (or turns into a summary).
  if (indexed) rebuild();
  else keys_.remove(id);
}

void PropertyMap::insert_at(std::size_t pos, SmallString key, ElementProperty value) {
  const KeyId id = key_table::intern(key.view());
  if (auto found = id != kNoKeyId ? position_of(id) : position_unnumbered(key.view())) {
    entries_[*found].value = std::move(value);
    return;
  }
  // With 3 entries, a pos of 10 becomes 3 and the entry is appended.
  if (pos > entries_.size()) pos = entries_.size();
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos), PropertyEntry{std::move(key), id, std::move(value)});
  keys_.add(id);
  // Later entries have shifted, so positions in an index are stale and it has to be remade. The
  // ninth entry turns a summary into an index here; an index reserved early for 8 entries or fewer
  // falls back to a summary.
  if (keys_.indexed() || entries_.size() > kScanLimit) rebuild();
}

PropertyMap::Entries PropertyMap::into_entries() && {
  Entries out = std::move(entries_);
  clear();
  return out;
}

// Since sizes match and keys are unique within each map, finding each key of this map in the other
// with an equal value is enough; no reverse pass is needed.
bool PropertyMap::eq(const PropertyMap& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const PropertyEntry& e = entries_[i];
    const auto pos = e.key_id != kNoKeyId ? other.position_of(e.key_id) : other.position_unnumbered(e.key.view());
    if (!pos || !entries_[i].value.eq(other.entries_[*pos].value)) return false;
  }
  return true;
}

void PropertyMap::write_debug(std::string& out) const {
  out.push_back('{');
  bool first = true;
  for (const auto& e : *this) {
    if (!first) out.append(", ");
    first = false;
    write_escaped_key(out, e.key.view());
    out.append(": ");
    e.value.write_debug(out);
  }
  out.push_back('}');
}

PropertyMap logical_element(const PropertyMap& map) {
  PropertyMap out(map.size());
  for (const auto& e : map) out.insert(e.key, e.value.to_logical());
  return out;
}

}  // namespace marrowvine::value
