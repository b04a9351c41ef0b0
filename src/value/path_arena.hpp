// PathRef, PathNode, PathArena (per-run parent-linked path nodes, materialize), PathObject.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "error/traverser_error.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::value {

// Index of a node in the run's PathArena; all ones means no path.
struct PathRef {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t index = kNone;

  static constexpr PathRef none() noexcept { return PathRef{}; }
  bool is_none() const noexcept { return index == kNone; }
  friend bool operator==(const PathRef&, const PathRef&) = default;
  std::string debug() const;  // "PathRef(7)"
};

struct PathNode {
  TraverserValue value;
  SharedLabels labels;  // null: no labels
  PathRef parent;
};

class PathArena {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 4294967294u;

  explicit PathArena(std::uint32_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // Appends a node; fails with PathArenaExhausted once `capacity` nodes exist.
  std::expected<PathRef, error::BoxedTraverserError> push(PathRef parent, TraverserValue value, SharedLabels labels);
  // The path ending at `ref`, root first; empty for none or an index outside the arena.
  TraverserPath materialize(PathRef ref) const;

  std::size_t size() const noexcept { return size_; }
  const PathNode& node(PathRef ref) const { return at(ref.index); }
  const PathNode* node_if(PathRef ref) const noexcept { return ref.index < size_ ? &at(ref.index) : nullptr; }
  std::uint64_t bytes() const noexcept { return bytes_; }
  std::uint32_t capacity() const noexcept { return capacity_; }
  // Adds to the byte total, saturating (exposed for the byte estimate's callers).
  void add_bytes(std::uint64_t n) noexcept {
    bytes_ = (bytes_ > std::numeric_limits<std::uint64_t>::max() - n) ? std::numeric_limits<std::uint64_t>::max()
                                                                       : bytes_ + n;
  }

 private:
  // The nodes in blocks of kBlock that never move once made: a push relocates at most the
  // first block's nodes (a node holds a traverser value, whose move is not a plain copy).
  // Only the first block grows up to kBlock, so that a short run keeps a small arena; the
  // blocks are large, so that the allocator keeps their memory for the next run as it
  // keeps one large array's, rather than handing it back after each run.
  static constexpr unsigned kBlockBits = 15;
  static constexpr std::uint32_t kBlock = 1u << kBlockBits;
  const PathNode& at(std::uint32_t i) const noexcept { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }

  std::vector<std::vector<PathNode>> blocks_;
  std::size_t size_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint32_t capacity_;
};

// Estimated heap bytes of a traverser value (nested values included); the amount
// a push adds to the arena's byte total.
std::uint64_t estimate_traverser_value_bytes(const TraverserValue& value);

// The view of one path position under which the simplicity test compares positions.
class PathObject {
 public:
  enum class Form : std::uint8_t { Property = 0, Text = 1, Value = 2 };

  static PathObject resolve(const GraphReader& g, const TraverserValue& value);

  Form form() const noexcept { return form_; }
  const ElementProperty* property() const noexcept { return property_; }
  std::string_view text() const noexcept { return text_; }
  const TraverserValue* value() const noexcept { return value_; }

  friend bool operator==(const PathObject& a, const PathObject& b);

 private:
  Form form_ = Form::Value;
  const ElementProperty* property_ = nullptr;
  std::string_view text_;
  const TraverserValue* value_ = nullptr;
};

}  // namespace marrowvine::value
