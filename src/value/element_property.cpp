/*
 * Implements a tagged 32-byte value: the payload lives in raw_, either in place or as an owning
 * pointer to a heap object, and kind_ tells which type to read there. Factories write the payload
 * first and the kind after it; copy, move and destroy switch on that kind, and the two assignments
 * are built from them. Equality and hashing agree with each other, so a compressed string and a
 * plain one with the same text count as one key. The remaining functions walk nested containers to
 * print, measure or search them, or to read compressed text out.
 */
#include "value/element_property.hpp"

#include <cstdio>

#include "base/quoting.hpp"
#include "value/depth.hpp"

namespace marrowvine::value {

namespace sack {
const ElementProperty NULL_VALUE;
}

ElementProperty::ElementProperty(SmallString text) noexcept {
  new (raw_) SmallString(std::move(text));
  kind_ = PropertyKind::String;
}

ElementProperty::ElementProperty(Number n) noexcept {
  new (raw_) Number(n);
  kind_ = PropertyKind::Number;
}

ElementProperty ElementProperty::boolean(bool b) noexcept {
  ElementProperty v;
  new (v.raw_) bool(b);
  v.kind_ = PropertyKind::Boolean;
  return v;
}

ElementProperty ElementProperty::uuid(Uuid u) noexcept {
  ElementProperty v;
  new (v.raw_) Uuid(u);
  v.kind_ = PropertyKind::Uuid;
  return v;
}

// The map moves to the heap and raw_ keeps the owning pointer, which destroy_payload deletes.
// Until that pointer is stored `v` is null, so a throwing allocation leaves nothing to release.
ElementProperty ElementProperty::property_map(PropertyMap map) {
  ElementProperty v;
  new (v.raw_) PropertyMap*(new PropertyMap(std::move(map)));
  v.kind_ = PropertyKind::PropertyMap;
  return v;
}

// Same heap payload as a property map under another kind. Copying and destroying treat the three
// map-like kinds alike; equality, hashing and debug text tell them apart.
ElementProperty ElementProperty::vertex_ref(PropertyMap map) {
  ElementProperty v = property_map(std::move(map));
  v.kind_ = PropertyKind::VertexRef;
  return v;
}

ElementProperty ElementProperty::edge_ref(PropertyMap map) {
  ElementProperty v = property_map(std::move(map));
  v.kind_ = PropertyKind::EdgeRef;
  return v;
}

ElementProperty ElementProperty::array(PropertyArray items) {
  ElementProperty v;
  new (v.raw_) PropertyArray(std::move(items));
  v.kind_ = PropertyKind::Array;
  return v;
}

ElementProperty ElementProperty::value_map(ValueMap map) {
  ElementProperty v;
  new (v.raw_) ValueMap*(new ValueMap(std::move(map)));
  v.kind_ = PropertyKind::ValueMap;
  return v;
}

ElementProperty ElementProperty::compressed(CompressedText text) {
  ElementProperty v;
  new (v.raw_) CompressedText*(new CompressedText(std::move(text)));
  v.kind_ = PropertyKind::Compressed;
  return v;
}

// Containers ask DeferredDestruction first, because ending one runs the destructors of its
// children, and those come back here for nested containers. When defer returns true nothing more
// happens here, yet the assignments write a new payload into raw_ straight afterwards, so defer
// must have taken the old one over by then.
void ElementProperty::destroy() noexcept {
  if (is_container()) {
    using Deferred = depth::DeferredDestruction<ElementProperty>;
    if (Deferred::defer(*this)) return;
    Deferred::Scope scope;
    destroy_payload();
    return;
  }
  destroy_payload();
}

void ElementProperty::destroy_payload() noexcept {
  switch (kind_) {
    case PropertyKind::String: ptr<SmallString>()->~SmallString(); break;
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: delete *ptr<PropertyMap*>(); break;
    case PropertyKind::Array: ptr<PropertyArray>()->~PropertyArray(); break;
    case PropertyKind::ValueMap: delete *ptr<ValueMap*>(); break;
    case PropertyKind::Compressed: delete *ptr<CompressedText*>(); break;
    default: break;
  }
  // With the kind back at null, a later destructor run finds nothing to release a second time.
  kind_ = PropertyKind::Null;
}

// Fills storage that must hold no live payload, since raw_ is overwritten without being released.
// The pointer kinds get a heap object of their own, so two values don't end up deleting the same
// one.
void ElementProperty::copy_from(const ElementProperty& other) {
  switch (other.kind_) {
    case PropertyKind::Null: break;
    case PropertyKind::String: new (raw_) SmallString(other.str()); break;
    case PropertyKind::Number: new (raw_) Number(other.number()); break;
    case PropertyKind::Boolean: new (raw_) bool(other.boolean_value()); break;
    case PropertyKind::Uuid: new (raw_) Uuid(other.uuid_value()); break;
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      depth::WalkGuard guard;
      new (raw_) PropertyMap*(new PropertyMap(other.map()));
      break;
    }
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      // Built as a local first: if copying an element throws, this vector frees the copies made so
      // far and raw_ is still untouched.
      PropertyArray copy;
      copy.reserve(other.items().size());
      for (const auto& e : other.items()) copy.push_back(e);
      new (raw_) PropertyArray(std::move(copy));
      break;
    }
    case PropertyKind::ValueMap: {
      depth::WalkGuard guard;
      new (raw_) ValueMap*(new ValueMap(other.vmap()));
      break;
    }
    case PropertyKind::Compressed:
      new (raw_) CompressedText*(new CompressedText(other.compressed_text()));
      break;
  }
  kind_ = other.kind_;
}

// Takes over the payload of `other`, which must not be this value; this value must hold nothing
// live. The default case copies raw bytes, pointers included, so ownership passes only because
// `other` is set to null at the end. Without that, both values would delete one object.
void ElementProperty::move_from(ElementProperty&& other) noexcept {
  switch (other.kind_) {
    case PropertyKind::String: new (raw_) SmallString(std::move(*other.ptr<SmallString>())); break;
    case PropertyKind::Array: new (raw_) PropertyArray(std::move(*other.ptr<PropertyArray>())); break;
    default: std::memcpy(raw_, other.raw_, sizeof raw_); break;
  }
  kind_ = other.kind_;
  // A moved-from string or vector is still a live object, and once the kind is null no destructor
  // would reach it, so it is ended here.
  if (kind_ == PropertyKind::String) other.ptr<SmallString>()->~SmallString();
  else if (kind_ == PropertyKind::Array) other.ptr<PropertyArray>()->~PropertyArray();
  other.kind_ = PropertyKind::Null;
}

// Copying comes before destroying for two reasons: a throwing copy leaves the old value intact,
// and `other` may lie inside this value. In v = v.items()[0] the element must still exist while it
// is copied.
ElementProperty& ElementProperty::copy_assign(const ElementProperty& other) {
  if (this != &other) {
    ElementProperty copy(other);
    destroy();
    move_from(std::move(copy));
  }
  return *this;
}

ElementProperty& ElementProperty::move_assign(ElementProperty&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value (moving a child out over its parent).
    ElementProperty tmp(std::move(other));
    // The source is null by now and its payload sits in `tmp`, so destroying this value can't take
    // the payload with it.
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

ElementProperty ElementProperty::from_entries(std::vector<std::pair<ElementProperty, ElementProperty>> pairs) {
  ValueMap map = ValueMap::with_capacity(pairs.size());
  for (auto& [k, v] : pairs) map.insert(std::move(k), std::move(v));
  return std::move(map).into_property();
}

PropertyArray ElementProperty::to_vec(const ElementProperty* items, std::size_t count) {
  PropertyArray out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(items[i]);
  return out;
}

std::optional<SmallString> ElementProperty::text() const {
  if (is_string()) return str();
  if (is_compressed()) return compressed_text().text();
  return std::nullopt;
}

// Two plain strings fall through to false even when their texts are equal, so a caller must settle
// that pair itself, as eq does.
bool compressed_eq(const ElementProperty& a, const ElementProperty& b) {
  if (a.is_compressed() && b.is_compressed()) return a.compressed_text().logical_eq(b.compressed_text());
  if (a.is_compressed() && b.is_string()) return a.compressed_text().eq_str(b.str().view());
  if (a.is_string() && b.is_compressed()) return b.compressed_text().eq_str(a.str().view());
  return false;
}

// Kinds must match exactly, except that plain and compressed strings compare by text; a vertex
// reference therefore differs from a property map with the same entries. Whatever is equal here
// must feed the same bytes in hash, or lookups in hash containers would miss.
bool ElementProperty::eq(const ElementProperty& other) const {
  switch (kind_) {
    case PropertyKind::Null: return other.is_null();
    case PropertyKind::String:
      if (other.is_string()) return str().view() == other.str().view();
      return other.is_compressed() && compressed_eq(*this, other);
    case PropertyKind::Compressed: return compressed_eq(*this, other);
    case PropertyKind::Number: return other.is_number() && number() == other.number();
    case PropertyKind::Boolean: return other.is_bool() && boolean_value() == other.boolean_value();
    case PropertyKind::Uuid: return other.is_uuid() && uuid_value() == other.uuid_value();
    case PropertyKind::Array: {
      if (!other.is_array()) return false;
      const auto& a = items();
      const auto& b = other.items();
      if (a.size() != b.size()) return false;
      depth::WalkGuard guard;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].eq(b[i])) return false;
      return true;
    }
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      if (other.kind_ != kind_) return false;
      depth::WalkGuard guard;
      return map().eq(other.map());
    }
    case PropertyKind::ValueMap: {
      if (!other.is_value_map()) return false;
      depth::WalkGuard guard;
      return vmap().eq(other.vmap());
    }
  }
  return false;
}

void hash_compressed(const CompressedText& text, FnvHasher& h) { text.hash_as_string(h); }

namespace value_map {
// Each entry is hashed from a fresh state and the results are added with wrap-around, so iteration
// order has no effect: entry hashes 5 and 9 give 14 either way.
void hash_entries_unordered(const PropertyMap& map, FnvHasher& h) {
  std::uint64_t sum = 0;
  for (const auto& e : map) {
    FnvHasher fresh;
    fresh.text(e.key.view());
    e.value.hash(fresh);
    sum += fresh.state;
  }
  h.word(map.size());
  h.word(sum);
}
}  // namespace value_map

// A tag byte goes in before the payload to set the kinds apart. The compressed case adds no tag
// here: hash_as_string has to feed all that the string case feeds, tag 1 included, because eq
// treats the two as equal.
void ElementProperty::hash(FnvHasher& h) const {
  switch (kind_) {
    case PropertyKind::Null: h.byte(0); return;
    case PropertyKind::String:
      h.byte(1);
      h.text(str().view());
      return;
    case PropertyKind::Compressed: hash_compressed(compressed_text(), h); return;
    case PropertyKind::Number:
      h.byte(2);
      number().hash(h);
      return;
    case PropertyKind::Boolean:
      h.byte(3);
      h.byte(boolean_value() ? 1 : 0);
      return;
    case PropertyKind::Uuid: {
      h.byte(4);
      Uuid u = uuid_value();
      h.word(u.lo);
      h.word(u.hi);
      return;
    }
    case PropertyKind::Array: {
      h.byte(6);
      depth::WalkGuard guard;
      // The size keeps nesting visible: [[a], b] feeds the sizes 2 and 1, [[a, b]] feeds 1 and 2,
      // while the elements arrive in the same order.
      h.word(items().size());
      for (const auto& e : items()) e.hash(h);
      return;
    }
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      h.byte(static_cast<std::uint8_t>(kind_));
      depth::WalkGuard guard;
      value_map::hash_entries_unordered(map(), h);
      return;
    }
    case PropertyKind::ValueMap: {
      h.byte(9);
      depth::WalkGuard guard;
      std::uint64_t sum = 0;
      for (const auto& e : vmap()) {
        FnvHasher fresh;
        e.key.hash(fresh);
        e.value.hash(fresh);
        sum += fresh.state;
      }
      h.word(vmap().size());
      h.word(sum);
      return;
    }
  }
}

void write_escaped_key(std::string& out, std::string_view key) { base::quoting::write_debug_string(out, key); }

namespace {

// A missing key prints as null, so a vertex reference without an id shows as v[null].
void debug_entry_of(const PropertyMap& m, std::string_view key, std::string& out) {
  const ElementProperty* v = m.get(key);
  (v ? *v : sack::NULL_VALUE).write_debug(out);
}

}  // namespace

void ElementProperty::write_debug(std::string& out) const {
  switch (kind_) {
    case PropertyKind::Null: out.append("null"); return;
    case PropertyKind::String:
      out.push_back('"');
      out.append(str().view());
      out.push_back('"');
      return;
    case PropertyKind::Compressed: compressed_text().write_debug(out); return;
    case PropertyKind::Number: number().write(out); return;
    case PropertyKind::Boolean: out.append(boolean_value() ? "true" : "false"); return;
    case PropertyKind::Uuid: {
      // No room for a terminator: the canonical form fills all 36 characters, so append is given
      // the length.
      char buf[36];
      uuid::format_canonical_into(uuid_value(), buf);
      out.append(buf, 36);
      return;
    }
    case PropertyKind::PropertyMap: {
      depth::WalkGuard guard;
      map().write_debug(out);
      return;
    }
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      out.push_back('[');
      bool first = true;
      for (const auto& e : items()) {
        if (!first) out.append(", ");
        first = false;
        e.write_debug(out);
      }
      out.push_back(']');
      return;
    }
    case PropertyKind::ValueMap: {
      depth::WalkGuard guard;
      vmap().write_debug(out);
      return;
    }
    case PropertyKind::VertexRef:
      out.append("v[");
      debug_entry_of(map(), "id", out);
      out.push_back(']');
      return;
    case PropertyKind::EdgeRef:
      // With id 7, _from 1, label "knows" and _to 2 this writes e[7][1-"knows"->2]; the label has
      // quotes because it is printed as a string value.
      out.append("e[");
      debug_entry_of(map(), "id", out);
      out.append("][");
      debug_entry_of(map(), "_from", out);
      out.push_back('-');
      debug_entry_of(map(), "label", out);
      out.append("->");
      debug_entry_of(map(), "_to", out);
      out.push_back(']');
      return;
  }
}

// ---- logical form and measures ----

bool ElementProperty::holds_compressed_within(std::size_t depth) const {
  // Levels 0 to 31 recurse; from level 32 the search continues on a heap stack, which bounds the
  // call depth however deep the nesting goes. Callers start at 0.
  if (depth > 31) return holds_compressed_deep();
  switch (kind_) {
    case PropertyKind::Compressed: return true;
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef:
      for (const auto& e : map())
        if (e.value.holds_compressed_within(depth + 1)) return true;
      return false;
    case PropertyKind::Array:
      for (const auto& e : items())
        if (e.holds_compressed_within(depth + 1)) return true;
      return false;
    case PropertyKind::ValueMap:
      for (const auto& e : vmap())
        if (e.key.holds_compressed_within(depth + 1) || e.value.holds_compressed_within(depth + 1)) return true;
      return false;
    default: return false;
  }
}

// Depth-first search with its own stack in place of recursion. The stack borrows pointers into the
// containers, so the value must not change while this runs.
bool ElementProperty::holds_compressed_deep() const {
  std::vector<const ElementProperty*> stack;
  const ElementProperty* cur = this;
  for (;;) {
    switch (cur->kind_) {
      case PropertyKind::Compressed: return true;
      case PropertyKind::PropertyMap:
      case PropertyKind::VertexRef:
      case PropertyKind::EdgeRef:
        for (const auto& e : cur->map()) stack.push_back(&e.value);
        break;
      case PropertyKind::Array:
        for (const auto& e : cur->items()) stack.push_back(&e);
        break;
      case PropertyKind::ValueMap:
        for (const auto& e : cur->vmap()) {
          stack.push_back(&e.key);
          stack.push_back(&e.value);
        }
        break;
      default: break;
    }
    if (stack.empty()) return false;
    cur = stack.back();
    stack.pop_back();
  }
}

ElementProperty ElementProperty::to_logical() const {
  if (!holds_compressed_within(0)) return *this;
  ElementProperty copy(*this);
  return std::move(copy).into_logical();
}

ElementProperty ElementProperty::into_logical() && {
  switch (kind_) {
    case PropertyKind::Compressed: return ElementProperty(compressed_text().text());
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      depth::WalkGuard guard;
      // Property-map keys are plain text, so just the values are checked. Entries are replaced
      // where they stand, which keeps their order.
      for (auto it = map_mut().begin_mut(); it != map_mut().end_mut(); ++it)
        if (it->value.holds_compressed_within(0)) it->value = std::move(it->value).into_logical();
      return std::move(*this);
    }
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      for (auto& e : items_mut())
        if (e.holds_compressed_within(0)) e = std::move(e).into_logical();
      return std::move(*this);
    }
    case PropertyKind::ValueMap: {
      // Keys may change here too, so a value map is rebuilt rather than patched. If nothing in it
      // is compressed it is handed back as it is, still a value map.
      bool any = false;
      for (const auto& e : vmap()) {
        if (e.key.holds_compressed_within(0) || e.value.holds_compressed_within(0)) {
          any = true;
          break;
        }
      }
      if (!any) return std::move(*this);
      depth::WalkGuard guard;
      // The capacity has to be read before into_entries takes the entries out of the map.
      ValueMap rebuilt = ValueMap::with_capacity(vmap().size());
      auto entries = std::move(vmap_mut()).into_entries();
      for (auto& e : entries) rebuilt.insert(std::move(e.key).into_logical(), std::move(e.value).into_logical());
      // The kind can change: a value map whose single key was compressed now has a plain string
      // key, so it comes out as a property map.
      return std::move(rebuilt).into_property();
    }
    default: return std::move(*this);
  }
}

// Counts what lies outside the value's own 32 bytes. Property maps and arrays are charged by
// capacity, so spare slots count, but value maps by entries. An array of capacity 4 holding three
// integers gives 32 * 4 = 128, since integers add 0.
std::uint64_t ElementProperty::estimated_heap_bytes() const {
  switch (kind_) {
    case PropertyKind::String: return str().heap_capacity();
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      depth::WalkGuard guard;
      std::uint64_t total = 64 * static_cast<std::uint64_t>(map().capacity());
      for (const auto& e : map()) total += e.key.heap_capacity() + e.value.estimated_heap_bytes();
      return total;
    }
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      std::uint64_t total = 32 * static_cast<std::uint64_t>(items().capacity());
      for (const auto& e : items()) total += e.estimated_heap_bytes();
      return total;
    }
    case PropertyKind::ValueMap: {
      depth::WalkGuard guard;
      std::uint64_t total = 64 * static_cast<std::uint64_t>(vmap().size());
      for (const auto& e : vmap()) total += e.key.estimated_heap_bytes() + e.value.estimated_heap_bytes();
      return total;
    }
    case PropertyKind::Compressed: return compressed_text().block_size() + 32;
    default: return 0;
  }
}

// Searches depth first in iteration order and stops at the first hit; a value map is reported
// without a look inside. The returned views point at string literals, so they outlive the value.
std::optional<std::string_view> ElementProperty::element_ref_kind() const {
  switch (kind_) {
    case PropertyKind::VertexRef: return std::string_view("vertex");
    case PropertyKind::EdgeRef: return std::string_view("edge");
    case PropertyKind::ValueMap: return std::string_view("map with a non-string key");
    case PropertyKind::PropertyMap: {
      depth::WalkGuard guard;
      for (const auto& e : map())
        if (auto k = e.value.element_ref_kind()) return k;
      return std::nullopt;
    }
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      for (const auto& e : items())
        if (auto k = e.element_ref_kind()) return k;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace marrowvine::value
