/*
 * Looks up, inserts and converts map entries by handing hashes and match predicates to the ordered
 * table, which yields positions into its entry list.
 */
#include "value/value_map.hpp"

namespace marrowvine::value {

namespace {
// Must give the same hash as ElementProperty::hash_value does for a plain string key; otherwise
// get_str would miss entries that get finds.
std::uint64_t plain_string_key_hash(std::string_view text) {
  FnvHasher h;
  h.byte(1);
  h.text(text);
  return h.state;
}
}  // namespace

const ElementProperty* ValueMap::get(const ElementProperty& key) const {
  auto pos = table_.find(key.hash_value(), [&](const ValueEntry& e) { return e.key.eq(key); });
  return pos ? &table_.entries()[*pos].value : nullptr;
}

const ElementProperty* ValueMap::get_str(std::string_view key) const {
  auto pos = table_.find(plain_string_key_hash(key), [&](const ValueEntry& e) {
    return e.key.is_string() && e.key.str().view() == key;
  });
  return pos ? &table_.entries()[*pos].value : nullptr;
}

std::optional<ElementProperty> ValueMap::insert(ElementProperty key, ElementProperty value) {
  return insert_entry(table_, std::move(key), std::move(value));
}

ElementProperty ValueMap::into_property() && {
  // All keys are checked before anything is moved, so the value-map result still receives the
  // whole table. An empty map passes and becomes a property map.
  for (const auto& e : table_.entries())
    if (!e.key.is_string()) return ElementProperty::value_map(std::move(*this));
  // The size is read before take_entries empties the table.
  PropertyMap out(table_.size());
  auto entries = table_.take_entries();
  for (auto& e : entries) out.insert(e.key.str(), std::move(e.value));
  return ElementProperty::property_map(std::move(out));
}

bool ValueMap::eq(const ValueMap& other) const { return same_entries(*this, other); }

void ValueMap::write_debug(std::string& out) const { write_entries_debug(*this, out); }

}  // namespace marrowvine::value
