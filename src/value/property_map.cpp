#include "value/property_map.hpp"

namespace marrowvine::value {

PropertyMap::PropertyMap(std::initializer_list<std::pair<std::string_view, ElementProperty>> init)
    : table_(init.size()) {
  for (const auto& [k, v] : init) insert(SmallString(k), v);
}

std::optional<std::size_t> PropertyMap::position(std::string_view key) const {
  return table_.find(text_key_hash(key), [&](const PropertyEntry& e) { return e.key.view() == key; });
}

const ElementProperty* PropertyMap::get(std::string_view key) const {
  auto pos = position(key);
  return pos ? &table_.entries()[*pos].value : nullptr;
}

ElementProperty* PropertyMap::get_mut(std::string_view key) {
  auto pos = position(key);
  return pos ? &table_.entries_mut()[*pos].value : nullptr;
}

std::optional<ElementProperty> PropertyMap::insert(SmallString key, ElementProperty value) {
  std::uint64_t h = text_key_hash(key.view());
  auto pos = table_.find(h, [&](const PropertyEntry& e) { return e.key.view() == key.view(); });
  if (pos) {
    ElementProperty old = std::move(table_.entries_mut()[*pos].value);
    table_.entries_mut()[*pos].value = std::move(value);
    return old;
  }
  table_.append(h, PropertyEntry{std::move(key), std::move(value)});
  return std::nullopt;
}

std::optional<ElementProperty> PropertyMap::remove(std::string_view key) {
  auto pos = position(key);
  if (!pos) return std::nullopt;
  ElementProperty old = std::move(table_.entries_mut()[*pos].value);
  table_.erase_at(*pos);
  return old;
}

void PropertyMap::insert_at(std::size_t pos, SmallString key, ElementProperty value) {
  std::uint64_t h = text_key_hash(key.view());
  auto found = table_.find(h, [&](const PropertyEntry& e) { return e.key.view() == key.view(); });
  if (found) {
    table_.entries_mut()[*found].value = std::move(value);
    return;
  }
  table_.insert_at(pos, h, PropertyEntry{std::move(key), std::move(value)});
}

bool PropertyMap::eq(const PropertyMap& other) const {
  if (size() != other.size()) return false;
  for (const auto& e : *this) {
    const ElementProperty* v = other.get(e.key.view());
    if (!v || !e.value.eq(*v)) return false;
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
