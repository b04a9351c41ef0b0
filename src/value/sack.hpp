// SackRef, ScalarKey and SackArena: per-run sack values, scalars interned, read back by index.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "error/traverser_error.hpp"
#include "value/element_property.hpp"

namespace marrowvine::value {

// Index of a value in the run's SackArena; all ones means no sack.
struct SackRef {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t index = kNone;

  static constexpr SackRef none() noexcept { return SackRef{}; }
  bool is_none() const noexcept { return index == kNone; }
  friend bool operator==(const SackRef&, const SackRef&) = default;
  std::string debug() const;  // "SackRef(3)"
};

// The interning key of a scalar sack value. Floats compare by bit pattern (every
// NaN first made the quiet NaN), so 0.0 and -0.0 are two keys.
struct ScalarKey {
  enum class Kind : std::uint8_t { Null = 0, Boolean = 1, Integer = 2, Float = 3, Text = 4, Uuid = 5 };
  Kind kind = Kind::Null;
  std::uint64_t bits = 0;  // boolean, integer or float bits
  Uuid uuid;
  SmallString text;

  friend bool operator==(const ScalarKey& a, const ScalarKey& b) noexcept;
  std::uint64_t hash() const noexcept;
  // None for arrays and maps (and for vertex and edge references).
  static std::optional<ScalarKey> of(const ElementProperty& value);
};

struct ScalarKeyHash {
  std::size_t operator()(const ScalarKey& k) const noexcept { return static_cast<std::size_t>(k.hash()); }
};

class SackArena {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 4294967294u;

  explicit SackArena(std::uint32_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Stores a sack value: a scalar equal to a stored one gets that one's reference.
  // Vertex and edge references are refused with a cast exception.
  std::expected<SackRef, error::BoxedTraverserError> intern(ElementProperty value);
  // The stored value, or the shared null for none and indexes past the end.
  const ElementProperty& get(SackRef ref) const noexcept;

  std::size_t size() const noexcept { return values_.size(); }
  std::uint32_t capacity() const noexcept { return capacity_; }

 private:
  // Integers lately interned, by their low bits: a merge that gives a value met before (sums of
  // small numbers, mostly) finds its reference without building and hashing a key.
  struct RecentInteger {
    std::int64_t value = 0;
    std::uint32_t ref = SackRef::kNone;
  };
  static constexpr std::size_t kRecent = 64;
  // Made by the first intern: most runs intern nothing, and each run makes an arena.
  std::unique_ptr<std::array<RecentInteger, kRecent>> recent_;

  std::vector<ElementProperty> values_;
  absl::flat_hash_map<ScalarKey, std::uint32_t, ScalarKeyHash> index_;
  std::uint32_t capacity_;
};

}  // namespace marrowvine::value
