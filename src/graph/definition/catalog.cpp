/*
 * Keeps one graph's definitions in a map of maps, by kind number and then name, and gives a single
 * definition its checks and its document form. The kind number picks the branch in the Definition
 * methods, and a kind without its own branch gets only name and size limits. Catalog::insert does
 * not call validate(), so a caller who wants the checks runs them first. Two process-wide counters
 * mark change: insert() stamps each definition it stores, and changed() gives the catalog a new
 * version. Methods that change a catalog edit the maps first and call changed() afterwards,
 * because readers may watch the version without the lock.
 */
#include "graph/definition/catalog.hpp"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "graph/definition/payload.hpp"
#include "graph/definition/query.hpp"

namespace marrowvine::graph::definition {

using error::DefinitionError;
using value::ElementProperty;
using value::PropertyMap;

std::string display(DefinitionKind kind) {
  switch (static_cast<std::uint8_t>(kind)) {
    case 1: return "query";
    case 2: return "property_index";
    case 3: return "compression";
    default: return fmt::format("kind {}", static_cast<unsigned>(kind));
  }
}

// Flags start at 0, and the stamp stays 0 until Catalog::insert stores the result.
Definition Definition::compression(std::string_view name, const compression::CompressionDefinition& body) {
  return Definition{DefinitionKind::Compression, std::string(name), ElementProperty::property_map(body.to_payload()), 0};
}

// A document that is not a map is read as an empty payload, which leaves it to read_fields to
// judge the absent fields.
std::expected<compression::CompressionDefinition, DefinitionError> Definition::compression_body() const {
  if (kind != DefinitionKind::Compression) return std::unexpected(malformed("", "not a compression definition"));
  const PropertyMap empty;
  const PropertyMap* map = document.map_if();
  return compression::CompressionDefinition::read_fields(map ? *map : empty);
}

namespace {

// The stored size of an opaque payload: its bytes when it holds them as text, else its entries' estimate.
std::size_t opaque_payload_bytes(const ElementProperty& document) {
  if (const PropertyMap* m = document.map_if()) {
    // The size test limits this to maps whose sole entry is the payload text; with a second entry
    // the estimate has to cover both.
    if (const ElementProperty* p = m->get("payload"); p != nullptr && p->is_string() && m->size() == 1)
      return p->str().view().size();
  }
  return document.estimated_heap_bytes();
}

}  // namespace

std::optional<DefinitionError> Definition::validate() const {
  switch (static_cast<std::uint8_t>(kind)) {
    case 1: {
      if (auto p = identifier_problem(name)) return DefinitionError(DefinitionError::InvalidName{"query", name, *p});
      // Opaque bytes are not interpreted, so for them the name is the only thing checked.
      if (opaque) return std::nullopt;
      const PropertyMap empty;
      const PropertyMap* m = document.map_if();
      auto read = query_fields(m ? *m : empty);
      if (!read) return std::move(read.error());
      return validate_query(name, *read);
    }
    case 3: {
      if (auto p = identifier_problem(name))
        return DefinitionError(DefinitionError::InvalidName{"compression", name, *p});
      auto body = compression_body();
      if (!body) return std::move(body.error());
      return body->check(name);
    }
    // Kind 2 lands here together with the unknown numbers: its name need not be an identifier,
    // only non-empty and within the byte limit.
    default:
      if (name.empty()) return DefinitionError(DefinitionError::InvalidName{display(kind), name, "it is empty"});
      if (name.size() > kMaxOpaqueNameBytes)
        return DefinitionError(
            DefinitionError::InvalidName{display(kind), name, length_reason(name.size(), kMaxOpaqueNameBytes)});
      // A payload of exactly the limit passes. Opaque bytes are counted as stored, before the hex
      // form of to_value() doubles them.
      if (const std::size_t n = opaque ? opaque->size() : opaque_payload_bytes(document); n > kMaxOpaquePayloadBytes)
        return DefinitionError(
            DefinitionError::InvalidField{name, "payload", length_reason(n, kMaxOpaquePayloadBytes)});
      return std::nullopt;
  }
}

ElementProperty Definition::to_value() const {
  PropertyMap m;
  const std::uint8_t k = static_cast<std::uint8_t>(kind);
  // Kinds 1 and 3 are written as words and the rest as plain integers, so kind 7 gives 7 and not
  // the "kind 7" of display().
  m.insert(value::SmallString("kind"),
           k == 1 || k == 3 ? ElementProperty::string(display(kind)) : ElementProperty::integer(k));
  m.insert(value::SmallString("name"), ElementProperty::string(name));
  if (flags != 0) m.insert(value::SmallString("flags"), ElementProperty::integer(flags));
  if (opaque) {
    // The stored bytes of a kind this build does not read, two lowercase hex digits a byte.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(opaque->size() * 2);
    for (const char c : *opaque) {
      // A plain char may be signed, and a negative value would index outside kHex. Byte 0xaf gives
      // 10 and 15, hence "af".
      const auto b = static_cast<unsigned char>(c);
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    m.insert(value::SmallString("payload"), ElementProperty::string(hex));
    return ElementProperty::property_map(std::move(m));
  }
  if (const PropertyMap* payload = document.map_if()) {
    if (k == 3) {
      // A compression payload is shown in its written form, fields in their fixed order.
      if (auto body = compression_body()) {
        for (auto& e : body->to_payload()) m.insert(e.key, e.value);
        return ElementProperty::property_map(std::move(m));
      }
    }
    for (const auto& e : *payload) m.insert(e.key, e.value);
  }
  return ElementProperty::property_map(std::move(m));
}

// Edits only this object, leaving its stamp alone; a catalog and its readers learn of the change
// when the result is passed to Catalog::insert.
bool Definition::set_query_text(std::string_view key, std::optional<std::string_view> text) {
  const PropertyMap* m = document.map_if();
  if (kind != DefinitionKind::Query || opaque || m == nullptr) return false;
  const ElementProperty* source = m->get("source");
  if (source == nullptr || !source->is_text()) return false;
  // Rebuilt so the fields keep the document order: envelope keys, folder, description, then the rest.
  PropertyMap out;
  for (std::string_view k : {"kind", "name", "flags"})
    if (const ElementProperty* v = m->get(k)) out.insert(value::SmallString(k), *v);
  for (std::string_view k : {"folder", "description"}) {
    if (k == key) {
      // An empty text adds nothing, which is how a field is cleared. A new field still gets its
      // fixed place: setting the folder on source, params gives folder, source, params.
      if (text && !text->empty()) out.insert(value::SmallString(k), ElementProperty::string(*text));
    } else if (const ElementProperty* v = m->get(k)) {
      out.insert(value::SmallString(k), *v);
    }
  }
  for (const auto& e : *m) {
    const std::string_view k = e.key.view();
    if (k != "kind" && k != "name" && k != "flags" && k != "folder" && k != "description") out.insert(e.key, e.value);
  }
  // m points into the document, so the document is replaced only after everything has been copied
  // out of it.
  document = ElementProperty::property_map(std::move(out));
  return true;
}

namespace {

// Relaxed order is enough for unique numbers; the release store in changed() is what orders the
// map edits before the new version.
std::uint64_t next_catalog_version() noexcept {
  static std::atomic<std::uint64_t> versions{0};
  return versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Catalog::Catalog() noexcept : version_(next_catalog_version()) {}
// Copied definitions keep their stamps, as only insert() hands out new ones, while the copy itself
// gets its own version.
Catalog::Catalog(const Catalog& other)
    : by_kind_(other.by_kind_), count_(other.count_), version_(next_catalog_version()) {}
Catalog::Catalog(Catalog&& other) noexcept
    : by_kind_(std::move(other.by_kind_)), count_(std::exchange(other.count_, 0)), version_(next_catalog_version()) {
  // A moved-from map is only guaranteed to be valid, not empty, so it is cleared to agree with the
  // count of 0.
  other.by_kind_.clear();
  other.changed();
}

Catalog& Catalog::operator=(const Catalog& other) {
  if (this == &other) return *this;
  by_kind_ = other.by_kind_;
  count_ = other.count_;
  changed();
  return *this;
}

Catalog& Catalog::operator=(Catalog&& other) noexcept {
  // Without this test a self-move would end with a cleared map and the old count.
  if (this == &other) return *this;
  by_kind_ = std::move(other.by_kind_);
  count_ = std::exchange(other.count_, 0);
  other.by_kind_.clear();
  changed();
  other.changed();
  return *this;
}

// Stored after the change it follows: a reader that finds the new value finds the change too.
void Catalog::changed() noexcept { version_.store(next_catalog_version(), std::memory_order_release); }

// The pointer leads into the map. Storing other names leaves it valid, but removing this
// definition or assigning to the catalog does not, and storing the same name again overwrites what
// it points to.
const Definition* Catalog::get(DefinitionKind kind, std::string_view name) const {
  auto k = by_kind_.find(static_cast<std::uint8_t>(kind));
  if (k == by_kind_.end()) return nullptr;
  auto it = k->second.find(name);
  return it == k->second.end() ? nullptr : &it->second;
}

std::optional<Definition> Catalog::insert(Definition definition) {
  static std::atomic<std::uint64_t> stamps{0};
  // One counter serves all catalogs, and any stamp the caller passed in is overwritten. Storing an
  // equal definition again therefore still yields a new stamp.
  definition.stamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
  auto& names = by_kind_[static_cast<std::uint8_t>(definition.kind)];
  auto it = names.find(std::string_view(definition.name));
  if (it != names.end()) {
    // Replacing moves the old definition out before its slot is overwritten, and count_ stays as
    // it is.
    std::optional<Definition> old(std::move(it->second));
    it->second = std::move(definition);
    changed();
    return old;
  }
  std::string key = definition.name;
  names.emplace(std::move(key), std::move(definition));
  ++count_;
  changed();
  return std::nullopt;
}

std::optional<Definition> Catalog::remove(DefinitionKind kind, std::string_view name) {
  auto k = by_kind_.find(static_cast<std::uint8_t>(kind));
  if (k == by_kind_.end()) return std::nullopt;
  auto it = k->second.find(name);
  if (it == k->second.end()) return std::nullopt;
  std::optional<Definition> old(std::move(it->second));
  k->second.erase(it);
  // Kinds left without names are dropped, so the outer map holds no empty entries after a removal.
  if (k->second.empty()) by_kind_.erase(k);
  --count_;
  changed();
  return old;
}

std::vector<Definition> Catalog::all(std::optional<DefinitionKind> kind) const {
  std::vector<Definition> out;
  for_each([&](const Definition& d) {
    if (!kind || d.kind == *kind) out.push_back(d);
  });
  return out;
}

}  // namespace marrowvine::graph::definition
