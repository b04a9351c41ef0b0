/*
 * Stores traversal paths as parent-linked nodes, so paths that branch from one step share its
 * ancestors, and rebuilds a whole path on request. A push appends a node and returns its index,
 * which later pushes can name as their parent; materialize follows those links back to the root.
 * The same push adds an estimate of the value's heap use to a running total. Separately, a path
 * position can be resolved against the graph into a form that compares by the content it refers
 * to.
 */
#include "value/path_arena.hpp"

#include <algorithm>

#include "value/depth.hpp"

namespace marrowvine::value {

std::string PathRef::debug() const { return "PathRef(" + std::to_string(index) + ")"; }

std::expected<PathRef, error::BoxedTraverserError> PathArena::push(PathRef parent, TraverserValue value,
                                                                   SharedLabels labels) {
  // Checked first, so a refused push leaves the node count and byte total as they were. An
  // accepted index is below a 32-bit capacity, so the cast at the end loses nothing and the index
  // cannot equal kNone.
  if (size_ >= capacity_)
    return std::unexpected(std::make_unique<error::TraverserError>(
        error::TraverserError::PathArenaExhausted{static_cast<std::uint64_t>(capacity_)}));
  // Measured before the value is moved into its node below.
  add_bytes(estimate_traverser_value_bytes(value));
  if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
    const std::size_t held = blocks_.empty() ? 0 : blocks_.back().capacity();
    // at() splits an index by kBlock, so a second block may start only once the first holds 32768
    // nodes; node 40000 is then slot 7232 of block 1. The first block grows 16, 32, 64 and so on,
    // which moves its nodes, so a reference from node() may not survive a push.
    if (blocks_.size() == 1 && held < kBlock) {
      blocks_.back().reserve(std::min<std::size_t>(kBlock, held * 2));
    } else {
      const std::size_t first = blocks_.empty() ? 16 : kBlock;
      blocks_.emplace_back().reserve(first);
    }
  }
  blocks_.back().push_back(PathNode{std::move(value), std::move(labels), parent});
  return PathRef{static_cast<std::uint32_t>(size_++)};
}

TraverserPath PathArena::materialize(PathRef ref) const {
  TraverserPath path;
  // The length first, so that the steps are placed once instead of moved at every doubling.
  std::size_t length = 0;
  // With nodes 0, 1 and 2 in a chain, ref 2 gives length 3; the second loop collects 2, 1, 0 and
  // the reversal puts the root first.
  for (std::uint32_t i = ref.index; i != PathRef::kNone && i < size_; i = at(i).parent.index) ++length;
  path.steps.reserve(length);
  std::uint32_t i = ref.index;
  while (i != PathRef::kNone && i < size_) {
    const PathNode& n = at(i);
    std::optional<std::vector<SmallString>> labels;
    if (n.labels) labels = *n.labels;
    path.steps.emplace_back(n.value, std::move(labels));
    i = n.parent.index;
  }
  std::reverse(path.steps.begin(), path.steps.end());
  return path;
}

std::uint64_t estimate_traverser_value_bytes(const TraverserValue& value) {
  std::optional<depth::WalkGuard> guard;
  // Only values that nest others take the guard, and it is held until return, across the recursive
  // calls.
  if (value.nests_values()) guard.emplace();
  constexpr std::uint64_t kSlot = sizeof(TraverserValue);
  switch (value.kind()) {
    case TvKind::Computed: return value.as<tv::Computed>()->value.estimated_heap_bytes();
    case TvKind::VertexProperty: return value.as<tv::VertexProperty>()->key.heap_capacity();
    case TvKind::EdgeProperty: return value.as<tv::EdgeProperty>()->key.heap_capacity();
    case TvKind::PathProperty: {
      const auto& p = *value.as<tv::PathProperty>()->payload;
      return sizeof(tv::PathPropertyPayload) + p.key.heap_capacity() + p.value.estimated_heap_bytes();
    }
    case TvKind::Path: {
      std::uint64_t total = 0;
      for (const auto& s : value.as<tv::Path>()->path.steps) {
        // A nested value's own slot is part of its container's storage, so it is added here; the
        // outermost value's slot is not counted.
        total += sizeof(TraverserPathStep) + kSlot + estimate_traverser_value_bytes(s.value());
        if (s.label) total += s.label->size() * sizeof(SmallString);
      }
      return total;
    }
    case TvKind::Record: {
      std::uint64_t total = 0;
      for (const auto& v : value.as<tv::Record>()->values) total += kSlot + estimate_traverser_value_bytes(v);
      return total;
    }
    case TvKind::Object: {
      std::uint64_t total = 0;
      for (const auto& e : value.object_map())
        total += 2 * kSlot + 8 + estimate_traverser_value_bytes(e.key) + estimate_traverser_value_bytes(e.value);
      return total;
    }
    case TvKind::Entry:
      return 2 * kSlot + estimate_traverser_value_bytes(value.entry_key()) +
             estimate_traverser_value_bytes(value.entry_value());
    case TvKind::Array: {
      std::uint64_t total = 0;
      for (const auto& v : value.as<tv::Array>()->items) total += kSlot + estimate_traverser_value_bytes(v);
      return total;
    }
    default: return 0;
  }
}

// Value is the fallback form: an "id" key, a missing element, an absent label or an unknown
// property all return it. The result points into `value`, which must outlive it.
PathObject PathObject::resolve(const GraphReader& g, const TraverserValue& value) {
  PathObject o;
  o.value_ = &value;
  o.form_ = Form::Value;
  if (const auto* c = value.as<tv::Computed>()) {
    o.form_ = Form::Property;
    o.property_ = &c->value;
    return o;
  }
  if (const auto* vp = value.as<tv::VertexProperty>()) {
    if (vp->key == "id") return o;
    auto slot = g.vertex(vp->owner);
    if (!slot) return o;
    if (vp->key == "label") {
      if (slot->label_count > 0) {
        o.form_ = Form::Text;
        o.text_ = g.vertex_label(vp->owner, 0);
      }
      return o;
    }
    if (const ElementProperty* p = slot->properties ? slot->properties->get(vp->key.view()) : nullptr) {
      o.form_ = Form::Property;
      o.property_ = p;
    }
    return o;
  }
  if (const auto* ep = value.as<tv::EdgeProperty>()) {
    if (ep->key == "id") return o;
    auto slot = g.edge(ep->owner);
    if (!slot) return o;
    if (ep->key == "label") {
      if (slot->label) {
        o.form_ = Form::Text;
        o.text_ = *slot->label;
      }
      return o;
    }
    if (const ElementProperty* p = slot->properties ? slot->properties->get(ep->key.view()) : nullptr) {
      o.form_ = Form::Property;
      o.property_ = p;
    }
    return o;
  }
  return o;
}

bool operator==(const PathObject& a, const PathObject& b) {
  using F = PathObject::Form;
  if (a.form_ == F::Property && b.form_ == F::Property) return a.property_->eq(*b.property_);
  if (a.form_ == F::Text && b.form_ == F::Text) return a.text_ == b.text_;
  // A text equals a property that holds the same string, so a computed "person" matches a vertex
  // label "person".
  if (a.form_ == F::Property && b.form_ == F::Text) return a.property_->as_str() == std::optional(b.text_);
  if (a.form_ == F::Text && b.form_ == F::Property) return b.property_->as_str() == std::optional(a.text_);
  if (a.form_ == F::Value && b.form_ == F::Value) return a.value_->eq(*b.value_);
  return false;
}

}  // namespace marrowvine::value
