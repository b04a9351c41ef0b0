/*
 * Interns values into an arena and hands out their indices, so equal scalars share one slot.
 * intern() tries a small cache of recent integers, then an index keyed by ScalarKey, and only then
 * appends. Values without a scalar key skip the index and take a new slot each time. An index
 * handed out stays bound to the same slot, as nothing here removes values.
 */
#include "value/sack.hpp"

#include "value/compressed_read.hpp"

#include <bit>
#include <cmath>

namespace marrowvine::value {

std::string SackRef::debug() const { return "SackRef(" + std::to_string(index) + ")"; }

// Floats compare by bit pattern, so 0.0 and -0.0 are different keys, while NaN equals NaN because
// of() gives them all one pattern. The kind comes first: integer 1 and float 1.0 never match.
bool operator==(const ScalarKey& a, const ScalarKey& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ScalarKey::Kind::Null: return true;
    case ScalarKey::Kind::Boolean:
    case ScalarKey::Kind::Integer:
    case ScalarKey::Kind::Float: return a.bits == b.bits;
    case ScalarKey::Kind::Text: return a.text == b.text;
    case ScalarKey::Kind::Uuid: return a.uuid == b.uuid;
  }
  return false;
}

// Must stay in agreement with operator==: whatever makes two keys equal there has to feed the same
// data in here, or the index would miss them.
std::uint64_t ScalarKey::hash() const noexcept {
  FnvHasher h;
  h.word(static_cast<std::uint64_t>(kind));
  switch (kind) {
    case Kind::Null: break;
    case Kind::Boolean: h.byte(static_cast<std::uint8_t>(bits)); break;
    case Kind::Integer:
    case Kind::Float: h.word(bits); break;
    case Kind::Text: h.text(text.view()); break;
    case Kind::Uuid:
      h.word(uuid.lo);
      h.word(uuid.hi);
      break;
  }
  return h.state;
}

std::optional<ScalarKey> ScalarKey::of(const ElementProperty& value) {
  ScalarKey k;
  switch (value.kind()) {
    case PropertyKind::Null: return k;
    case PropertyKind::Boolean:
      k.kind = Kind::Boolean;
      k.bits = value.boolean_value() ? 1 : 0;
      return k;
    case PropertyKind::Uuid:
      k.kind = Kind::Uuid;
      k.uuid = value.uuid_value();
      return k;
    case PropertyKind::Number:
      if (value.number().is_int()) {
        k.kind = Kind::Integer;
        k.bits = static_cast<std::uint64_t>(value.number().as_int());
      } else {
        k.kind = Kind::Float;
        double f = value.number().as_float();
        k.bits = std::isnan(f) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(f);
      }
      return k;
    case PropertyKind::String:
      k.kind = Kind::Text;
      k.text = value.str();
      return k;
    case PropertyKind::Compressed:
      k.kind = Kind::Text;
      k.text = value.compressed_text().text();
      return k;
    // Every other kind has no key, so intern() stores it without looking for an equal value.
    default: return std::nullopt;
  }
}

std::expected<SackRef, error::BoxedTraverserError> SackArena::intern(ElementProperty value) {
  if (value.kind() == PropertyKind::VertexRef || value.kind() == PropertyKind::EdgeRef) {
    return std::unexpected(std::make_unique<error::TraverserError>(error::TraverserError::cast_exception_target(
        "scalar, array or object", value.kind() == PropertyKind::VertexRef ? "vertex" : "edge", std::nullopt,
        std::nullopt)));
  }
  RecentInteger* recent = nullptr;
  if (value.is_number() && value.number().is_int()) {
    const std::int64_t i = value.number().as_int();
    if (!recent_) recent_ = std::make_unique<std::array<RecentInteger, kRecent>>();
    // Each integer maps to one cache place by its remainder, taken unsigned so that negatives also
    // land in range. Integers sharing a place overwrite each other, which costs only an index
    // lookup later.
    recent = &(*recent_)[static_cast<std::uint64_t>(i) % kRecent];
    if (recent->ref != SackRef::kNone && recent->value == i) return SackRef{recent->ref};
  }
  std::optional<ScalarKey> key;
  if (value.is_compressed()) {
    // Interned by its text; unreadable bytes must not meet the empty string's slot.
    auto text = read_compressed_text(value.compressed_text());
    if (!text) return std::unexpected(std::move(text.error()));
    // Only the key is made from the decoded text; the value itself is stored as it came. A plain
    // string and a compressed one with the same text therefore share a slot, in the form that
    // arrived first.
    key = ScalarKey::of(ElementProperty(std::move(*text)));
  } else {
    key = ScalarKey::of(value);
  }
  if (key && !index_.empty()) {
    auto it = index_.find(*key);
    if (it != index_.end()) {
      if (recent) *recent = {value.number().as_int(), it->second};
      return SackRef{it->second};
    }
  }
  // Checked after the lookups, so a full arena still returns references to scalars it already
  // holds and refuses only new slots.
  if (values_.size() >= capacity_)
    return std::unexpected(std::make_unique<error::TraverserError>(
        error::TraverserError::SackArenaExhausted{static_cast<std::uint64_t>(capacity_)}));
  auto idx = static_cast<std::uint32_t>(values_.size());
  values_.push_back(std::move(value));
  if (key) index_.emplace(std::move(*key), idx);
  // Reads the integer back from the arena because value has been moved from by now.
  if (recent) *recent = {values_.back().number().as_int(), idx};
  return SackRef{idx};
}

// An index beyond the stored values yields the shared null value instead of an error.
const ElementProperty& SackArena::get(SackRef ref) const noexcept {
  if (ref.index < values_.size()) return values_[ref.index];
  return sack::NULL_VALUE;
}

}  // namespace marrowvine::value
