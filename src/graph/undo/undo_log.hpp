// The undo log of a graph: the entries of the open unit of work, the commit
// hooks, the metadata collected for the unit, its memory-budget baseline and the
// commit position. Units nest; only the outermost one commits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "graph/change.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/hooks.hpp"
#include "graph/id_text.hpp"
#include "graph/images.hpp"
#include "graph/schema/schema.hpp"
#include "graph/seg_vec.hpp"
#include "value/element_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph {

// A property's state before a write: its index in the map and its value (none when the key was absent).
struct PropertyBefore {
  std::uint64_t position = 0;
  std::optional<value::ElementProperty> value;
};

namespace undo {
struct VertexAdded {
  VertexAdded() = default;
  explicit VertexAdded(std::string_view text) : id(text) {}
  std::string id;
};
struct EdgeAdded {
  EdgeAdded() = default;
  explicit EdgeAdded(std::string_view text) : id(text) {}
  std::string id;
};
struct VertexRemoved {
  VertexImage image;
  std::vector<EdgeImage> edges;  // incident edges removed with the vertex, in removal order
};
// A removed edge, recorded in the log's own slot rather than in a box: the image's ids and label
// number, and its property map (when it had one) in a block of its own, so that a drop of edges
// without properties records no heap block per edge. 40 bytes.
struct EdgeRemoved {
  explicit EdgeRemoved(EdgeImage&& image)
      : id(std::move(image.id)),
        label(image.label),
        source(std::move(image.source)),
        target(std::move(image.target)),
        properties(image.properties ? std::make_unique<value::PropertyMap>(std::move(*image.properties)) : nullptr) {}
  // The image as it was taken (for the change set), and given back (for the rollback).
  EdgeImage image() const& {
    return EdgeImage{id, label, properties ? std::optional(*properties) : std::nullopt, source, target};
  }
  EdgeImage take_image() {
    return EdgeImage{std::move(id), label, properties ? std::optional(std::move(*properties)) : std::nullopt,
                     std::move(source), std::move(target)};
  }

  IdText id;
  std::uint32_t label = kNoLabel;
  IdText source, target;
  std::unique_ptr<value::PropertyMap> properties;
};
struct VertexProperty {
  std::string id;
  std::string key;
  PropertyBefore before;
};
// A vertex property write of a key the key table numbers, recorded in the log's own slot rather
// than in a box (a loop's write by id records one per call): the vertex's id, the table's copy
// of the key (never freed), the state before unwrapped as a run's write keeps it. 56 bytes.
struct VertexKeyWrite {
  VertexKeyWrite(std::string_view id_text, std::string_view stored_key, PropertyBefore before)
      : id(id_text),
        key(stored_key.data()),
        position(static_cast<std::uint32_t>(before.position)),
        key_size(static_cast<std::uint8_t>(stored_key.size())),
        had_value(before.value.has_value()) {
    if (before.value) value = std::move(*before.value);
  }
  std::string_view key_view() const noexcept { return {key, key_size}; }
  PropertyBefore before() const& { return PropertyBefore{position, had_value ? std::optional(value) : std::nullopt}; }
  PropertyBefore take_before() { return PropertyBefore{position, had_value ? std::optional(std::move(value)) : std::nullopt}; }

  IdText id;
  const char* key = nullptr;
  std::uint32_t position = 0;
  std::uint8_t key_size = 0;  // a numbered key is at most key_table::kMaxKeyBytes long
  bool had_value = false;
  value::ElementProperty value;
};
static_assert(sizeof(VertexKeyWrite) <= 56);
struct EdgeProperty {
  std::string id;
  std::string key;
  PropertyBefore before;
  bool had_no_map = false;
};
// Writes of one key and one value to elements of one kind, made one after another by one
// batch (a property() step over many traversers), or removals of one key made one after
// another: one entry for them all, oldest write first.
struct PropertyRun {
  // 48 bytes: a batch records one per element it writes, and its rollback and change set
  // read them all back. The id is the slot's own 8-byte text; the state before is kept
  // unwrapped (a flag beside the value rather than an optional, a 32-bit position).
  struct Write {
    Write(std::string_view id_text, PropertyBefore before, bool no_map)
        : id(id_text),
          position(static_cast<std::uint32_t>(before.position)),
          had_no_map(no_map),
          had_value(before.value.has_value()) {
      if (before.value) value = std::move(*before.value);
    }
    // A write that found no value under the key, at `pos`; a caller that found one moves it
    // into `value` and sets `had_value`.
    template <class Id>
    Write(const Id& id_text, std::uint32_t pos, bool no_map) : id(id_text), position(pos), had_no_map(no_map) {}
    // The state before as PropertyBefore holds it, for the code that restores it.
    PropertyBefore before() const& { return PropertyBefore{position, had_value ? std::optional(value) : std::nullopt}; }
    PropertyBefore take_before() { return PropertyBefore{position, had_value ? std::optional(std::move(value)) : std::nullopt}; }
    const value::ElementProperty* before_value() const noexcept { return had_value ? &value : nullptr; }

    IdText id;
    // A property map never nears 2^32 entries: each takes tens of bytes.
    std::uint32_t position = 0;
    bool had_no_map = false;  // an edge that had no property map before the write
    bool had_value = false;   // the key was present; `value` is what it held
    value::ElementProperty value;
  };
  static_assert(sizeof(Write) <= 48);
  ElementRefKind kind = ElementRefKind::Vertex;
  std::string key;
  value::ElementProperty value;  // what every write of the run stored; nothing for removals
  bool removals = false;
  // The log's count of units begun when the run opened: a removal joins the run only while no
  // unit has begun since, so that no unit's start position falls inside it.
  std::uint64_t begun = 0;
  // Room for one write in the entry itself: a drop of several keys turns from key to key at each
  // element, each turn opening an entry of one write, and a second heap block for each cost more
  // than the removal.
  absl::InlinedVector<Write, 1> writes;
  // Each write stored a value of its own, which `value` does not hold: what a write left is
  // read from the element, as for a write recorded on its own.
  bool varied = false;
};
struct VertexLabels {
  std::string id;
  std::vector<std::string> labels;
};
struct EdgeLabel {
  std::string id;
  std::optional<std::string> label;
};
struct Schema {
  schema::GraphSchema schema;
};
struct Definition {
  definition::DefinitionKind kind = definition::DefinitionKind::Query;
  std::string name;
  std::optional<definition::Definition> before;
};

// Puts a key of a property map back to its recorded state.
void restore_property(value::PropertyMap& map, const value::ResolvedKey& key, PropertyBefore before);

// A large entry kept on the heap, so that the log's slots stay small: a bulk import
// records one entry per element it adds.
template <class T>
class Boxed {
 public:
  // Entries convert implicitly, and are moved into the box once: a removed vertex's image
  // holds its properties and the images of its edges.
  // NOLINTNEXTLINE
  Boxed(T&& value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const T& value) : p_(std::make_unique<T>(value)) {}  // NOLINT
  // An entry made in its box already.
  explicit Boxed(std::unique_ptr<T> made) noexcept : p_(std::move(made)) {}
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  T& get() noexcept { return *p_; }
  const T& get() const noexcept { return *p_; }

 private:
  std::unique_ptr<T> p_;
};

// The entry an alternative of UndoEntry holds, through its box if it has one.
template <class T>
T& unbox(T& e) noexcept {
  return e;
}
template <class T>
const T& unbox(const T& e) noexcept {
  return e;
}
template <class T>
T& unbox(Boxed<T>& e) noexcept {
  return e.get();
}
template <class T>
const T& unbox(const Boxed<T>& e) noexcept {
  return e.get();
}
}  // namespace undo

// Entries wider than a label list live in boxes: the entries an insert records (an id) then
// take 64 bytes each rather than the width of the largest kind.
using UndoEntry = std::variant<undo::VertexAdded, undo::EdgeAdded, undo::Boxed<undo::VertexRemoved>,
                               undo::EdgeRemoved, undo::Boxed<undo::VertexProperty>,
                               undo::Boxed<undo::EdgeProperty>, undo::VertexLabels, undo::Boxed<undo::EdgeLabel>,
                               undo::Boxed<undo::Schema>, undo::Boxed<undo::Definition>,
                               undo::Boxed<undo::PropertyRun>, undo::VertexKeyWrite>;
static_assert(sizeof(UndoEntry) <= 64);

// The memory budget of an outermost unit, measured when it opened.
namespace baseline {
struct LiveBytes {
  std::uint64_t live_bytes = 0;
};
struct Footprint {
  std::uint64_t footprint_bytes = 0;
  std::uint64_t element_count = 0;
  std::uint64_t bytes_per_element = 128;
};
}  // namespace baseline
struct UnitBaseline {
  using LiveBytes = baseline::LiveBytes;
  using Footprint = baseline::Footprint;
  std::uint64_t limit = 0;
  std::variant<LiveBytes, Footprint> mode;
};

// What the entries from a position on changed: element data (kinds 0 to 7, 10 and 11), the schema, definitions.
struct UndoUnitChanges {
  bool data = false;
  bool schema = false;
  bool definitions = false;
  friend bool operator==(const UndoUnitChanges&, const UndoUnitChanges&) = default;
};

struct UndoLog {
  // Segmented: an import records an entry per element it adds, and one vector would move
  // every entry it held each time it grew.
  SegVec<UndoEntry> entries;
  // The mutation list of the last change set the hooks saw: the next commit's derivation writes
  // over it, reusing its room rather than allocating anew. Kept only while small, and holding only
  // what keep_room_for_reuse lets it keep.
  std::vector<Mutation> spare_mutations;
  static constexpr std::size_t kSpareMutations = 256;
  // The entries' room an outermost unit leaves for the next one (512 KiB at most): a load in
  // chunks of a few thousand rows then records into the room the chunk before it grew.
  static constexpr std::size_t kKeptEntryRoom = 8192;
  CommitHooks commit_hooks;
  CommitMetadata metadata;
  std::optional<UnitBaseline> baseline;
  std::uint64_t commit_seq = 0;
  std::int64_t last_commit_at = 0;
  std::uint32_t depth = 0;
  std::uint64_t begun = 0;  // units begun, at any level
  // A number no state of any log has had before, taken anew whenever entries are taken off the
  // log (rolled back or cleared): with it, the log's size and `begun` unchanged, its newest
  // entry is still the one it was.
  std::uint64_t state = fresh_state();
  static std::uint64_t fresh_state() noexcept;
  bool replaying = false;
  bool dirty = false;

  bool unit_open() const noexcept { return depth > 0; }

  // Appends an entry while a unit is open; drops it otherwise.
  template <class E>
  void record(E&& entry) {
    if (depth == 0) return;
    entries.emplace_back(std::forward<E>(entry));
    dirty = true;
  }
  // The same for an entry made in its place from `text` (its id).
  template <class E>
  void record_in_place(std::string_view text) {
    if (depth == 0) return;
    entries.emplace_back(std::in_place_type<E>, text);
    dirty = true;
  }

  // Keeps a used list's room for the next commit when it is small.
  void recycle(std::vector<Mutation>& list) {
    if (list.capacity() > kSpareMutations) {
      list.clear();
      return;
    }
    keep_room_for_reuse(list);
    spare_mutations = std::move(list);
  }

  // Ends one unit level; the outermost one returns the log to idle.
  void close() {
    const std::uint32_t before = depth;
    if (depth > 0) --depth;
    if (before <= 1) {
      dirty = false;
      // Most units carry no metadata: a lone row's commit would spend more on a fresh map than on its write.
      if (!metadata.empty()) metadata = CommitMetadata{};
      baseline.reset();
      entries.clear_keeping_room(kKeptEntryRoom);
      state = fresh_state();
    }
  }
};

// The memory limit of a unit from the graph's execution policy: a positive integer "memory.limit";
// none: no budget.
struct ExecutionPolicy;
std::optional<std::uint64_t> resolve_unit_limit(const ExecutionPolicy& policy);

}  // namespace marrowvine::graph
