/*
 * Looks up, fills, compares and hashes an insertion-ordered map whose entries live in an
 * OrderedTable. Lookups all go through find, which yields a position in the entry list, and
 * from_iter and extend both add through insert.
 */
#include "value/stream_map.hpp"

namespace marrowvine::value {

std::optional<std::size_t> StreamMap::find(const TraverserValue& key) const {
  if (table_.empty()) return std::nullopt;
  // A single entry is compared directly, which saves hashing the key.
  if (table_.size() == 1) {
    if (table_.entries()[0].key.eq(key)) return 0;
    return std::nullopt;
  }
  return table_.find(key.hash_value(), [&](const StreamEntry& e) { return e.key.eq(key); });
}

const TraverserValue* StreamMap::get(const TraverserValue& key) const {
  auto pos = find(key);
  return pos ? &table_.entries()[*pos].value : nullptr;
}

TraverserValue* StreamMap::get_mut(const TraverserValue& key) {
  auto pos = find(key);
  return pos ? &table_.entries_mut()[*pos].value : nullptr;
}

std::optional<TraverserValue> StreamMap::insert(TraverserValue key, TraverserValue value) {
  return insert_entry(table_, std::move(key), std::move(value));
}

StreamMap StreamMap::from_iter(std::vector<TraverserValue> values) {
  StreamMap m;
  for (auto& v : values) {
    if (auto* e = v.as<tv::Entry>()) m.insert(std::move(e->pair->key), std::move(e->pair->value));
  }
  return m;
}

void StreamMap::extend(std::vector<std::pair<TraverserValue, TraverserValue>> pairs) {
  if (pairs.empty()) return;
  // A filled table reserves for half the pairs, as some may replace existing keys: 10 entries plus
  // 5 pairs reserve 13.
  table_.reserve(table_.size() + (table_.empty() ? pairs.size() : (pairs.size() + 1) / 2));
  for (auto& [k, v] : pairs) insert(std::move(k), std::move(v));
}

bool StreamMap::eq(const StreamMap& other) const { return same_entries(*this, other); }

void StreamMap::hash_entries(FnvHasher& h) const {
  std::uint64_t sum = 0;
  for (const auto& e : *this) {
    FnvHasher fresh;
    e.key.hash(fresh);
    e.value.hash(fresh);
    // Addition ignores order, so maps filled in different orders get the same hash.
    sum += fresh.state;
  }
  h.word(size());
  h.word(sum);
}

void StreamMap::write_debug(std::string& out) const { write_entries_debug(*this, out); }

}  // namespace marrowvine::value
