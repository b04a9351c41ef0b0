// ElementProperty: the stored property value of eleven kinds (null, string, number, boolean, UUID,
// property map, array, vertex reference, edge reference, value map, compressed string): copy,
// equality, hashing, debug text, logical form, measures; sack::NULL.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/compressed.hpp"
#include "value/hash.hpp"
#include "value/number.hpp"
#include "value/small_string.hpp"
#include "value/uuid.hpp"

namespace marrowvine::value {

class PropertyMap;
class ValueMap;
class ElementProperty;

using PropertyArray = std::vector<ElementProperty>;

// Kind numbers: fed as the first hash byte and the order kinds are listed in.
enum class PropertyKind : std::uint8_t {
  Null = 0,
  String = 1,
  Number = 2,
  Boolean = 3,
  Uuid = 4,
  PropertyMap = 5,
  Array = 6,
  VertexRef = 7,
  EdgeRef = 8,
  ValueMap = 9,
  Compressed = 10,
};

// A graph schema that writes its own document value.
template <class Schema>
concept SchemaWithDocument = requires(const Schema& s) {
  { s.to_value() } -> std::convertible_to<ElementProperty>;
};

class ElementProperty {
 public:
  ElementProperty() noexcept { kind_ = PropertyKind::Null; }
  // Deep copy (long strings shared). A value that holds nothing outside its 32 bytes is
  // copied inline as its bytes: batches of writes copy one constant into every element.
  ElementProperty(const ElementProperty& other) {
    if (other.releases_nothing()) {
      __builtin_memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(ElementProperty));
      return;
    }
    kind_ = PropertyKind::Null;
    copy_from(other);
  }
  // Moves and ends inline: values are moved and dropped by the million per run, and every kind
  // but a list moves as its bytes (a list's vector is moved as a vector).
  ElementProperty(ElementProperty&& other) noexcept {
    if (other.kind_ == PropertyKind::Array) [[unlikely]] {
      move_from(std::move(other));
      return;
    }
    __builtin_memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(ElementProperty));
    other.kind_ = PropertyKind::Null;
  }
  ElementProperty& operator=(const ElementProperty& other) {
    if (releases_nothing() && other.releases_nothing()) {
      __builtin_memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(ElementProperty));
      return *this;
    }
    return copy_assign(other);
  }
  ElementProperty& operator=(ElementProperty&& other) noexcept {
    // A value that holds nothing cannot hold `other` either: it is simply replaced.
    if (releases_nothing() && this != &other) {
      ::new (static_cast<void*>(this)) ElementProperty(std::move(other));
      return *this;
    }
    return move_assign(std::move(other));
  }
  ~ElementProperty() {
    if (!releases_nothing()) destroy();
  }
  // Null, number, boolean or UUID: nothing of the value lies outside its 32 bytes.
  bool releases_nothing() const noexcept {
    constexpr unsigned kPlain = (1u << unsigned(PropertyKind::Null)) | (1u << unsigned(PropertyKind::Number)) |
                                (1u << unsigned(PropertyKind::Boolean)) | (1u << unsigned(PropertyKind::Uuid));
    return ((1u << unsigned(kind_)) & kPlain) != 0;
  }

  // Constructors by kind.
  static ElementProperty null() noexcept { return ElementProperty(); }
  static ElementProperty string(std::string_view text) { return ElementProperty(SmallString(text)); }
  static ElementProperty integer(std::int64_t v) noexcept { return ElementProperty(Number::integer(v)); }
  static ElementProperty floating(double v) noexcept { return ElementProperty(Number::floating(v)); }
  static ElementProperty boolean(bool b) noexcept;
  static ElementProperty uuid(Uuid u) noexcept;
  static ElementProperty property_map(PropertyMap map);
  static ElementProperty array(PropertyArray items);
  static ElementProperty vertex_ref(PropertyMap map);
  static ElementProperty edge_ref(PropertyMap map);
  static ElementProperty value_map(ValueMap map);
  static ElementProperty compressed(CompressedText text);

  // Conversions (ElementProperty::from).
  explicit ElementProperty(SmallString text) noexcept;
  explicit ElementProperty(std::string_view text) : ElementProperty(SmallString(text)) {}
  explicit ElementProperty(const char* text) : ElementProperty(SmallString(text)) {}
  explicit ElementProperty(Number n) noexcept;
  // Pairs in order; a repeated key keeps its first position and takes the later
  // value. A property map when every key is a plain string, else a value map.
  // The document value of a graph schema, as the schema's own `to_value` gives it
  // (value/schema_document.hpp).
  template <class Schema>
    requires SchemaWithDocument<Schema>
  static ElementProperty from(const Schema& schema);
  static ElementProperty from_entries(std::vector<std::pair<ElementProperty, ElementProperty>> pairs);
  static PropertyArray to_vec(const ElementProperty* items, std::size_t count);

  ElementProperty clone() const { return *this; }

  PropertyKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == PropertyKind::Null; }
  bool is_string() const noexcept { return kind_ == PropertyKind::String; }
  bool is_compressed() const noexcept { return kind_ == PropertyKind::Compressed; }
  // A plain or compressed string.
  bool is_text() const noexcept { return is_string() || is_compressed(); }
  bool is_number() const noexcept { return kind_ == PropertyKind::Number; }
  bool is_bool() const noexcept { return kind_ == PropertyKind::Boolean; }
  bool is_uuid() const noexcept { return kind_ == PropertyKind::Uuid; }
  bool is_array() const noexcept { return kind_ == PropertyKind::Array; }
  bool is_value_map() const noexcept { return kind_ == PropertyKind::ValueMap; }
  // Property map, vertex reference or edge reference: the kinds with a PropertyMap payload.
  bool is_map_like() const noexcept {
    return kind_ == PropertyKind::PropertyMap || kind_ == PropertyKind::VertexRef ||
           kind_ == PropertyKind::EdgeRef;
  }
  // Kinds 5 to 9.
  bool is_container() const noexcept { return is_map_like() || is_array() || is_value_map(); }

  // Payload access; the kind must match (checked accessors return null pointers).
  const SmallString& str() const noexcept { return *ptr<SmallString>(); }
  const Number& number() const noexcept { return *ptr<Number>(); }
  bool boolean_value() const noexcept { return *ptr<bool>(); }
  Uuid uuid_value() const noexcept { return *ptr<Uuid>(); }
  const PropertyArray& items() const noexcept { return *ptr<PropertyArray>(); }
  PropertyArray& items_mut() noexcept { return *ptr<PropertyArray>(); }
  const PropertyMap& map() const noexcept { return **ptr<PropertyMap*>(); }
  PropertyMap& map_mut() noexcept { return **ptr<PropertyMap*>(); }
  const ValueMap& vmap() const noexcept { return **ptr<ValueMap*>(); }
  ValueMap& vmap_mut() noexcept { return **ptr<ValueMap*>(); }
  const CompressedText& compressed_text() const noexcept { return **ptr<CompressedText*>(); }

  const PropertyMap* map_if() const noexcept { return is_map_like() ? &map() : nullptr; }
  const PropertyArray* array_if() const noexcept { return is_array() ? &items() : nullptr; }
  const ValueMap* vmap_if() const noexcept { return is_value_map() ? &vmap() : nullptr; }
  const Number* number_if() const noexcept { return is_number() ? &number() : nullptr; }

  // Text of a plain string (shared, no copy) or of a compressed string (read
  // out; empty when unreadable); none for other kinds.
  std::optional<SmallString> text() const;
  // Plain strings only.
  std::optional<std::string_view> as_str() const noexcept {
    if (is_string()) return str().view();
    return std::nullopt;
  }

  bool eq(const ElementProperty& other) const;
  friend bool operator==(const ElementProperty& a, const ElementProperty& b) { return a.eq(b); }
  void hash(FnvHasher& h) const;
  std::uint64_t hash_value() const {
    FnvHasher h;
    hash(h);
    return h.state;
  }

  void write_debug(std::string& out) const;
  std::string debug() const {
    std::string s;
    write_debug(s);
    return s;
  }

  // Logical form: every compressed string, at any depth, read out as a plain string.
  ElementProperty to_logical() const;
  ElementProperty into_logical() &&;
  bool holds_compressed_within(std::size_t depth) const;
  bool holds_compressed_deep() const;
  std::uint64_t estimated_heap_bytes() const;
  // "vertex", "edge" or "map with a non-string key" for the first such value met.
  std::optional<std::string_view> element_ref_kind() const;

 private:
  template <class T>
  T* ptr() noexcept {
    return std::launder(reinterpret_cast<T*>(raw_));
  }
  template <class T>
  const T* ptr() const noexcept {
    return std::launder(reinterpret_cast<const T*>(raw_));
  }
  void destroy() noexcept;
  void destroy_payload() noexcept;
  void copy_from(const ElementProperty& other);
  void move_from(ElementProperty&& other) noexcept;
  ElementProperty& move_assign(ElementProperty&& other) noexcept;
  ElementProperty& copy_assign(const ElementProperty& other);

  alignas(8) unsigned char raw_[31];
  PropertyKind kind_;
};

static_assert(sizeof(ElementProperty) == 32, "ElementProperty must stay at 32 bytes");

// Hash functor for hash containers keyed by property values (equality: operator==).
struct ElementPropertyHash {
  std::size_t operator()(const ElementProperty& v) const { return static_cast<std::size_t>(v.hash_value()); }
};

// Order-independent digest of a property map's entries, fed into `h`.
namespace value_map {
void hash_entries_unordered(const PropertyMap& map, FnvHasher& h);
}

// Feeds exactly what the plain string of the same text feeds.
void hash_compressed(const CompressedText& text, FnvHasher& h);

namespace sack {
// The one process-wide null value, handed out wherever a missing value reads as null.
extern const ElementProperty NULL_VALUE;
}  // namespace sack

// Equality when at least one side is a compressed string.
bool compressed_eq(const ElementProperty& a, const ElementProperty& b);

// Key text quoted with escapes, as a property-map key shows in debug text.
void write_escaped_key(std::string& out, std::string_view key);

}  // namespace marrowvine::value

#include "value/property_map.hpp"
#include "value/value_map.hpp"
#include "value/schema_document.hpp"
