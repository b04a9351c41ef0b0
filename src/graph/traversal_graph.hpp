// TraversalGraph: the in-memory property graph every other part of the system
// reads and writes.
//
// Vertices and edges live in the slots of a stable-index container and are
// addressed by handles that carry a generation. Beside the slots the graph keeps
// its id maps and label member sets, label statistics, schema, execution policy,
// undo log, catalog and compression rules, lineage id, cached memory footprint
// and two auto-id counters.
//
// Writes that callers outside the store make go through the validated storage
// interface (add_vertex ... set_edge_label); the *_raw operations check nothing
// and exist for undo, loading and replay.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include "base/prefetch.hpp"
#include "base/rwlock.hpp"
#include "error/graph_error.hpp"
#include "graph/compact_index.hpp"
#include "graph/compression/rules.hpp"
#include "graph/edge_label_presence.hpp"
#include "graph/edge_key_counts.hpp"
#include "graph/edge_label_degrees.hpp"
#include "graph/vertex_degrees.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/execution_policy.hpp"
#include "graph/handle.hpp"
#include "graph/id_text.hpp"
#include "graph/images.hpp"
#include "graph/index.hpp"
#include "graph/label_numbers.hpp"
#include "graph/label_table.hpp"
#include "graph/schema/schema.hpp"
#include "graph/slot_pages.hpp"
#include "graph/vertex_columns.hpp"
#include "graph/stable_graph.hpp"
#include "graph/statistics.hpp"
#include "graph/undo/undo_log.hpp"
#include "value/element_property.hpp"
#include "value/graph_reader.hpp"
#include "value/json_path/json_path.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph {

using error::GraphError;
using value::ElementProperty;
using value::PropertyMap;

template <class T>
using GraphResult = std::expected<T, GraphError>;

using Uint128 = unsigned __int128;

// The occupant of a vertex slot. A vertex without a property map reads as one with an empty map.
struct VertexData {
  IdText id;
  LabelNumbers labels;  // LabelTable numbers, primary label first
  std::unique_ptr<PropertyMap> properties;
};

// The occupant of an edge slot (12 bytes: a large graph holds tens of millions).
// Its property map, when it has one, lives in the graph's edge property pages.
struct EdgeData {
  IdText id;
  std::uint32_t label = kNoLabel;
};

// A vertex slot's id key (StableGraph::vertex_id_key) in the graph: the id's number
// (numbered_id) when below kIdKeyWide; kIdKeyWide for a wider number, whose text the slot
// holds; kIdKeyText for an id that is no number. Equal keys below kIdKeyWide are equal ids,
// as a number has one decimal text without leading zeros.
inline constexpr std::uint32_t kIdKeyText = 0xFFFFFFFEu;
inline constexpr std::uint32_t kIdKeyWide = 0xFFFFFFFDu;
static_assert(kIdKeyText != kIdKeyVacant && kIdKeyWide != kIdKeyVacant);
constexpr std::uint32_t vertex_id_key_of(const std::optional<std::uint64_t>& number) noexcept {
  if (!number) return kIdKeyText;
  return *number < kIdKeyWide ? static_cast<std::uint32_t>(*number) : kIdKeyWide;
}

// The generations of an edge and of its two endpoints' handles.
struct EdgeGenerations {
  std::uint32_t edge;
  std::uint32_t source;
  std::uint32_t target;
};

// The schema behind a lock of its own, so the write checks can read it while the graph is borrowed.
struct SchemaCell {
  mutable base::RwLock lock;
  schema::GraphSchema schema;
  // Mirrors `schema.mode() == None`, so writes can skip the lock when no schema is in force.
  std::atomic<bool> mode_none{true};
};

// The last footprint and the key it was computed for.
struct FootprintCache {
  std::uint64_t commit_seq = 0;
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
  std::uint64_t total = 0;
};

// The members of one label, in set order; empty for an unknown label.
template <class H>
class LabelMembers {
 public:
  LabelMembers() = default;
  explicit LabelMembers(const HandleSet<H>* set) : set_(set) {}
  auto begin() const { return set_ ? set_->begin() : typename HandleSet<H>::Iterator(); }
  auto end() const { return set_ ? set_->end() : typename HandleSet<H>::Iterator(); }
  // The member at `pos` of the order above, for a read from either end.
  H operator[](std::size_t pos) const noexcept { return (*set_)[pos]; }
  std::size_t size() const noexcept { return set_ ? set_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }

 private:
  const HandleSet<H>* set_ = nullptr;
};

// The generation of each edge slot ever made.
using EdgeGenerationList = SegVec<std::uint32_t, 19, HugePageAllocator<std::uint32_t>>;

// Edge label sets hold slots; each member reads as the handle of the slot's live edge.
template <>
class LabelMembers<EdgeHandle> {
 public:
  class Iterator {
   public:
    using value_type = EdgeHandle;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const SlotSet* s, const EdgeGenerationList* g, std::size_t i) : s_(s), g_(g), i_(i) {}
    EdgeHandle operator*() const {
      const std::uint32_t slot = (*s_)[i_];
      return {slot, (*g_)[slot]};
    }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++i_;
      return t;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const SlotSet* s_ = nullptr;
    const EdgeGenerationList* g_ = nullptr;
    std::size_t i_ = 0;
  };

  LabelMembers() = default;
  LabelMembers(const SlotSet* set, const EdgeGenerationList* generations) : set_(set), generations_(generations) {}
  Iterator begin() const { return Iterator(set_, generations_, 0); }
  Iterator end() const { return Iterator(set_, generations_, size()); }
  std::size_t size() const noexcept { return set_ ? set_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }

 private:
  const SlotSet* set_ = nullptr;
  const EdgeGenerationList* generations_ = nullptr;
};

class TraversalGraph : public value::GraphReader {
 public:
  using Slots = StableGraph<VertexData, EdgeData>;
  // One cache line per vertex: a slot found by id, or one scanned, is one memory fetch.
  static_assert(sizeof(Slots::VertexSlot) == 64);

  TraversalGraph();
  TraversalGraph(TraversalGraph&& other) noexcept;
  TraversalGraph& operator=(TraversalGraph&& other) noexcept;
  TraversalGraph(const TraversalGraph&) = delete;
  TraversalGraph& operator=(const TraversalGraph&) = delete;
  ~TraversalGraph() override;

  static TraversalGraph default_() { return TraversalGraph(); }
  // The graph with its lineage id set to `id`, replacing one already set.
  TraversalGraph with_graph_id(Uint128 id) &&;
  TraversalGraph with_execution_policy(ExecutionPolicy policy) &&;
  // Releases the spare capacity of the id maps, the label-set tables and their member sets.
  void shrink_to_fit();
  // Whether enough edges were inserted since the edge arrays were last laid out in one block
  // that walking the graph would gain from laying them out again (a hint, readable while
  // another thread writes).
  bool adjacency_compaction_due() const noexcept { return slots_.adjacency_compaction_due(); }
  // Lays the edge arrays out in one block when that is due and the block fits: beside the
  // arrays it replaces until the copy ends, it must fit the "memory.limit" a unit would have,
  // and memory must be there. Changes nothing that reads can observe but where the arrays
  // lie; true when it compacted.
  bool compact_adjacency_if_due();

  // ---- Handles and slots -------------------------------------------------------------------------

  // Inlined: every write checks its handles, an edge insert both endpoints.
  [[gnu::always_inline]] bool is_live(VertexHandle h) const noexcept {
    return slots_.vertex_occupied(h.index) && vertex_generations_[h.index] == h.generation;
  }
  [[gnu::always_inline]] bool is_live(EdgeHandle h) const noexcept {
    return slots_.edge_occupied(h.index) && edge_generations_[h.index] == h.generation;
  }
  // is_live() from the slot's id key rather than the slot: for an edge insert whose endpoints
  // were found by id, which read the keys and no slot.
  [[gnu::always_inline]] bool is_live_by_key(VertexHandle h) const noexcept {
    return slots_.vertex_id_key(h.index) != kIdKeyVacant && vertex_generations_[h.index] == h.generation;
  }
  // is_live() from the label byte rather than the slot (vacant exactly while the slot is): for a
  // run that may read nothing else of the slot, as its values come from columns. The bytes are a
  // sixty-fourth the size of the slots and stay in a core's cache.
  [[gnu::always_inline]] bool is_live_by_tag(VertexHandle h) const noexcept {
    return slots_.vertex_label_byte(h.index) != kByteVacant && vertex_generations_[h.index] == h.generation;
  }
  // Asks for what is_live() reads of a vertex slot beside the slot itself (a batch fetching ahead).
  void prefetch_vertex_generation(std::uint32_t slot) const noexcept {
    if (slot < vertex_generations_.size()) base::prefetch(&vertex_generations_[slot]);
  }
  // The same for an edge slot.
  void prefetch_edge_generation(std::uint32_t slot) const noexcept {
    if (slot < edge_generations_.size()) base::prefetch(&edge_generations_[slot]);
  }
  // What an edge-end step (in_v() and the like) reads of an edge slot: its liveness test
  // and its ends; the ends' generations once the slot has come in (a vacant slot has none).
  void prefetch_edge_slot(std::uint32_t slot) const noexcept {
    prefetch_edge_generation(slot);
    slots_.prefetch_edge_ends(slot);
  }
  // What finding an edge's property map reads first: its cell in the table of edge maps.
  void prefetch_edge_property_cell(std::uint32_t slot) const noexcept { edge_props_.prefetch_cell(slot); }
  // What removing an occupied edge reads beyond its slot, for a batch of drops fetching ahead in
  // two stages. First, once the slot is in: its ends' slots, its id's place in the id index and
  // its place in its label's member set.
  void prefetch_edge_removal(std::uint32_t slot) const noexcept {
    if (!slots_.edge_occupied(slot)) return;
    slots_.prefetch_vertex_slot(slots_.source(slot));
    slots_.prefetch_vertex_slot(slots_.target(slot));
    index_.edge_ids.prefetch(slots_.edge(slot).id.view());
    if (slot < index_.edge_label_positions.size()) base::prefetch(&index_.edge_label_positions[slot]);
  }
  // Then, once the ends' slots are in: the newest entries of the source's outgoing and the
  // target's incoming arrays, where the search for the edge's two entries starts.
  void prefetch_edge_removal_entries(std::uint32_t slot) const noexcept {
    if (!slots_.edge_occupied(slot)) return;
    const AdjList& out = slots_.out_list(slots_.source(slot));
    if (out.size() > 0) base::prefetch(out.tail() - 1);
    const AdjList& in = slots_.in_list(slots_.target(slot));
    if (in.size() > 0) base::prefetch(in.tail() - 1);
  }
  void prefetch_edge_end_generations(std::uint32_t slot) const noexcept {
    if (!slots_.edge_occupied(slot)) return;
    prefetch_vertex_generation(slots_.source(slot));
    prefetch_vertex_generation(slots_.target(slot));
  }
  // The handle of the occupant of a slot; the slot must be occupied.
  VertexHandle vertex_handle_at(std::uint32_t slot) const noexcept { return {slot, vertex_generations_[slot]}; }
  EdgeHandle edge_handle_at(std::uint32_t slot) const noexcept { return {slot, edge_generations_[slot]}; }

  std::uint32_t vertex_slot_count() const noexcept { return slots_.vertex_slot_count(); }
  std::uint32_t edge_slot_count() const noexcept { return slots_.edge_slot_count(); }
  bool vertex_slot_occupied(std::uint32_t slot) const noexcept { return slots_.vertex_occupied(slot); }
  bool edge_slot_occupied(std::uint32_t slot) const noexcept { return slots_.edge_occupied(slot); }
  // Occupied slots.
  std::uint64_t vertex_count() const noexcept { return slots_.vertex_count(); }
  std::uint64_t edge_count() const noexcept { return slots_.edge_count(); }

  // Every live vertex (edge) handle in increasing slot order.
  template <class F>
  void for_each_vertex(F&& f) const {
    const std::uint32_t n = slots_.vertex_slot_count();
    for (std::uint32_t i = 0; i < n; ++i)
      if (slots_.vertex_occupied(i)) f(vertex_handle_at(i));
  }
  template <class F>
  void for_each_edge(F&& f) const {
    const std::uint32_t n = slots_.edge_slot_count();
    for (std::uint32_t i = 0; i < n; ++i)
      if (slots_.edge_occupied(i)) f(edge_handle_at(i));
  }

  // The generation lists: for each slot ever created, the generation of its current or next occupant.
  std::size_t vertex_generation_count() const noexcept { return vertex_generations_.size(); }
  std::size_t edge_generation_count() const noexcept { return edge_generations_.size(); }
  std::uint32_t vertex_generation(std::uint32_t slot) const noexcept { return vertex_generations_[slot]; }
  std::uint32_t edge_generation(std::uint32_t slot) const noexcept { return edge_generations_[slot]; }

  // Id maps.
  std::optional<VertexHandle> find_vertex(std::string_view id) const;
  // Fetches ahead for a later find_vertex(id) in a batch: stage 0 the index
  // bucket, 1 the entry it names, 2 the vertex slot and generation.
  void prefetch_vertex_lookup(std::string_view id, int stage) const noexcept {
    // A guessed slot is fetched whole at stage 0; the later stages then have nothing to do.
    if (stage == 0 ? prefetch_vertex_guess(id, true).slot != kNoGuess : guessed_vertex_slot(id).has_value()) return;
    if (stage == 0) return index_.vertex_ids.prefetch(id);
    if (stage == 1) return index_.vertex_ids.prefetch_entry(id);
    if (auto slot = index_.vertex_ids.home_slot(id); slot && *slot < slots_.vertex_slot_count()) {
      base::prefetch(&slots_.vertex(*slot));
      base::prefetch(&vertex_generations_[*slot]);
    }
  }
  // For a batch that fetches each lookup ahead: the slot `id` names when vertex ids name their
  // slots (the one guess of the lookup, fetched here as stage 0 would), else kNoGuess in `slot`,
  // and the batch goes through the stages. find_vertex_guessed() takes the guess back, so that
  // the id is read once per lookup rather than once per stage. The lookup reads the slot's id
  // key and generation; `with_slot` fetches the slot too, for a caller that reads it next.
  static constexpr std::uint32_t kNoGuess = 0xffffffffu;
  struct VertexGuess {
    std::uint32_t slot = kNoGuess;
    std::uint32_t key = kIdKeyText;  // vertex_id_key_of() the id's number: a guess is made for that id
  };
  VertexGuess prefetch_vertex_guess(std::string_view id, bool with_slot) const noexcept {
    const auto guess = guessed_vertex_slot(id);
    if (!guess) return {};
    slots_.prefetch_vertex_id_key(guess->slot);
    base::prefetch(&vertex_generations_[guess->slot]);
    if (with_slot) slots_.prefetch_vertex_slot(guess->slot);
    return *guess;
  }
  // find_vertex() for an id whose guess prefetch_vertex_guess() returned (any guess is safe:
  // one that does not hold the id falls back to the index). Inlined: a batch calls it twice per
  // edge, and a guess that holds the id is a few compares.
  [[gnu::always_inline]] std::optional<VertexHandle> find_vertex_guessed(std::string_view id,
                                                                         VertexGuess guess) const {
    if (guess.slot != kNoGuess)
      if (auto found = vertex_at_guess(id, guess)) return found;
    return find_vertex_indexed(id);
  }
  // find_vertex() of each id in order, calling `found` with each next block of the live vertices
  // named, in order (false from it stops). Each id is parsed or hashed once, and what its lookup
  // reads is fetched some ids ahead.
  void find_vertices(std::span<const std::string_view> ids,
                     absl::FunctionRef<bool(std::span<const VertexHandle>)> found) const;
  std::optional<EdgeHandle> find_edge(std::string_view id) const;
  // The id maps in their order (insertion order, with removals filled by the last entry).
  std::vector<std::string_view> vertex_ids_in_order() const;
  std::vector<std::string_view> edge_ids_in_order() const;

  // ---- Reading an occupied slot (check liveness first) -------------------------------------------

  std::string_view vertex_id_at(std::uint32_t slot) const noexcept { return slots_.vertex(slot).id.view(); }
  VertexLabels vertex_labels_at(std::uint32_t slot) const noexcept {
    const auto& l = slots_.vertex(slot).labels;
    return VertexLabels(l.data(), l.size(), &labels_);
  }
  const PropertyMap& vertex_properties_at(std::uint32_t slot) const noexcept;
  std::string_view edge_id_at(std::uint32_t slot) const noexcept { return slots_.edge(slot).id.view(); }
  // The text of a label number (vertex and edge labels share the numbers).
  std::string_view edge_label_text(std::uint32_t label) const noexcept { return labels_.name(label); }
  std::string_view label_text(std::uint32_t label) const noexcept { return labels_.name(label); }
  std::optional<std::string_view> edge_label_at(std::uint32_t slot) const noexcept {
    const std::uint32_t l = edge_label_number_at(slot);
    if (l == kNoLabel) return std::nullopt;
    return labels_.name(l);
  }
  // The label number of an occupied edge slot (kNoLabel for none), from its label byte:
  // the slot is read only for a number too wide for it.
  [[gnu::always_inline]] std::uint32_t edge_label_number_at(std::uint32_t slot) const noexcept {
    const std::uint8_t byte = slots_.edge_label_byte(slot);
    if (byte < kByteReadTag) return byte;
    return byte == kByteReadTag ? slots_.edge(slot).label : kNoLabel;
  }
  // Null when the edge has no property map.
  const PropertyMap* edge_properties_at(std::uint32_t slot) const noexcept { return edge_props_.get(slot); }
  // True only while no edge has ever had a property map: then none has one.
  bool no_edge_property_maps() const noexcept { return edge_props_.never_held(); }
  // Whether some edge's map holds `key`, from the counts of edge_key_counts.hpp; none where
  // they do not say (made only with `make`: a reader that would read every edge's map).
  std::optional<bool> edge_maps_hold(std::string_view key, bool make) const {
    if (no_edge_property_maps()) return false;
    return edge_keys_.holds(edge_props_, key, make);
  }
  VertexHandle edge_source_at(std::uint32_t slot) const noexcept { return vertex_handle_at(slots_.source(slot)); }
  VertexHandle edge_target_at(std::uint32_t slot) const noexcept { return vertex_handle_at(slots_.target(slot)); }
  EdgeGenerations edge_generations_at(std::uint32_t slot) const noexcept {
    return {edge_generations_[slot], vertex_generations_[slots_.source(slot)],
            vertex_generations_[slots_.target(slot)]};
  }
  // The dense tag of a vertex slot (see vertex_tag_of): liveness and a one-label vertex's label.
  std::uint32_t vertex_tag_at(std::uint32_t slot) const noexcept { return slots_.vertex_tag(slot); }
  // The label number of an adjacency entry's edge (kNoLabel for none); reads the edge slot
  // only for a number too wide for the entry.
  [[gnu::always_inline]] std::uint32_t entry_label(const AdjEntry& e) const noexcept {
    if (e.label == kAdjNoLabel) return kNoLabel;
    return e.label != kAdjWideLabel ? e.label : slots_.edge(e.edge).label;
  }
  // Whether the vertex in an occupied slot has a label number for which `listed` holds;
  // reads the slot only for a vertex of several labels.
  template <class Listed>
  [[gnu::always_inline]] bool any_vertex_label(std::uint32_t slot, Listed&& listed) const {
    // The byte answers nearly every vertex; the tag and the slot only those it cannot.
    const std::uint8_t byte = slots_.vertex_label_byte(slot);
    if (byte < kByteReadTag) return listed(std::uint32_t{byte});
    if (byte != kByteReadTag) return false;
    const std::uint32_t tag = slots_.vertex_tag(slot);
    if (tag == kTagUnlabelled || tag == kTagVacant) return false;
    if (tag != kTagReadSlot) return listed(tag);
    for (const std::uint32_t n : slots_.vertex(slot).labels)
      if (listed(n)) return true;
    return false;
  }
  // A vertex's edges, newest first, as (edge slot, other endpoint slot, label tag) entries.
  AdjRange out_edges_at(std::uint32_t slot) const noexcept { return slots_.out_edges(slot); }
  AdjRange in_edges_at(std::uint32_t slot) const noexcept { return slots_.in_edges(slot); }

  // Checked forms: none (or empty) for a stale handle.
  std::optional<VertexLabels> vertex_labels(VertexHandle h) const {
    if (!is_live(h)) return std::nullopt;
    return vertex_labels_at(h.index);
  }
  const PropertyMap* vertex_properties(VertexHandle h) const {
    return is_live(h) ? &vertex_properties_at(h.index) : nullptr;
  }
  std::optional<std::pair<VertexHandle, VertexHandle>> edge_endpoints(EdgeHandle h) const {
    if (!is_live(h)) return std::nullopt;
    return std::pair{edge_source_at(h.index), edge_target_at(h.index)};
  }
  AdjRange out_edges(VertexHandle h) const noexcept { return is_live(h) ? out_edges_at(h.index) : AdjRange(); }
  AdjRange in_edges(VertexHandle h) const noexcept { return is_live(h) ? in_edges_at(h.index) : AdjRange(); }

  // ---- Members ------------------------------------------------------------------------------------

  const GraphIndex& graph_index() const noexcept { return index_; }
  const GraphStatistics& statistics() const noexcept { return statistics_; }
  const UndoLog& undo_log() const noexcept { return undo_log_; }
  UndoLog& undo_log() noexcept { return undo_log_; }
  const ExecutionPolicy& policy() const noexcept { return execution_policy_; }
  const definition::Catalog& catalog() const noexcept { return catalog_; }
  definition::Catalog& catalog_mut() noexcept { return catalog_; }
  const compression::CompressionRules& compression_rules() const noexcept { return compression_rules_; }
  std::optional<Uint128> graph_id_if_set() const;
  std::uint64_t node_sequence() const noexcept { return node_sequence_; }
  std::uint64_t edge_sequence() const noexcept { return edge_sequence_; }
  // Raise a counter to at least `n`; counters never go down.
  void raise_node_sequence(std::uint64_t n) noexcept {
    if (n > node_sequence_) node_sequence_ = n;
  }
  void raise_edge_sequence(std::uint64_t n) noexcept {
    if (n > edge_sequence_) edge_sequence_ = n;
  }
  const Slots& slots() const noexcept { return slots_; }
  // The vertex column of a numbered key as the graph stands, when one is kept (see
  // vertex_columns.hpp); null otherwise. Readers may ask at once; a writer must not.
  std::shared_ptr<const VertexColumn> vertex_column(value::KeyId key) const {
    return columns_ ? columns_->get(*this, key) : nullptr;
  }
  // The same column when one is kept already; never makes one.
  std::shared_ptr<const VertexColumn> kept_vertex_column(value::KeyId key) const {
    return columns_ ? columns_->kept(*this, key) : nullptr;
  }
  // The edge label presence of every vertex slot as the arrays stand, when one is kept (see
  // edge_label_presence.hpp); null otherwise. Readers may ask at once; a writer must not.
  std::shared_ptr<const EdgeLabelPresence> edge_label_presence() const {
    return presences_ ? presences_->get(*this) : nullptr;
  }
  // The degrees of every vertex slot as the arrays stand, when they are kept (see
  // vertex_degrees.hpp); null otherwise. Readers may ask at once; a writer must not.
  std::shared_ptr<const VertexDegrees> vertex_degrees() const {
    return degrees_ ? degrees_->get(*this) : nullptr;
  }
  // The same when they are made already for the arrays as they stand; a reader that only
  // bounds a length asks this way, so that it never pays for a pass over the slots.
  std::shared_ptr<const VertexDegrees> made_vertex_degrees() const {
    return degrees_ ? degrees_->made(*this) : nullptr;
  }
  // The edge label degrees of every vertex slot as the arrays stand, when they are kept (see
  // edge_label_degrees.hpp); null otherwise. Readers may ask at once; a writer must not.
  std::shared_ptr<const EdgeLabelDegrees> edge_label_degrees() const {
    return label_degrees_ ? label_degrees_->get(*this) : nullptr;
  }
  // The number of an edge label text, when some element carries or carried it.
  std::optional<std::uint32_t> label_number(std::string_view text) const { return labels_.find(text); }
  const LabelTable& label_table() const noexcept { return labels_; }
  std::size_t vertex_generation_capacity() const noexcept { return vertex_generations_.capacity(); }
  std::size_t edge_generation_capacity() const noexcept { return edge_generations_.capacity(); }

  // ---- Raw insertion and removal -------------------------------------------------------------------
  // No checks: the caller guarantees an unused id, distinct labels and live endpoints.

  VertexHandle insert_vertex_raw(std::string_view id, const std::vector<std::string>& labels, PropertyMap properties);
  EdgeHandle insert_edge_raw(std::string_view id, const std::optional<std::string>& label,
                             std::optional<PropertyMap> properties, VertexHandle from, VertexHandle to);
  // Removes a vertex and every incident edge; with `record`, returns their images. Stale: nothing.
  std::optional<undo::VertexRemoved> remove_vertex_raw(VertexHandle handle, bool record);
  // remove_vertex_raw() of a live vertex that writes the images into `removed` (when not null).
  void remove_vertex_into(VertexHandle handle, undo::VertexRemoved* removed);
  std::optional<EdgeImage> remove_edge_raw(EdgeHandle handle, bool record);
  // Removes whatever edge occupies `slot`; `handle` must be its handle.
  std::optional<EdgeImage> remove_edge_at(std::uint32_t slot, EdgeHandle handle, bool record);
  // remove_edge_at() that writes the image into `image` (when not null) where it is made, so that
  // an undo entry holds it with no move; returns whether it made one.
  bool remove_edge_into(std::uint32_t slot, EdgeHandle handle, EdgeImage* image);
  // The next free vertex auto id.
  GraphResult<std::string> next_value_node_sequence();

  // ---- Storage interface: elements ----------------------------------------------------------------

  GraphResult<VertexHandle> add_vertex(std::optional<std::string_view> id, std::vector<std::string> labels,
                                       PropertyMap properties);
  // add_vertex() of a vertex of one label, for a caller that holds the label as text (a batch
  // of rows): the same checks, results and errors, without a label list to build and free per row.
  GraphResult<VertexHandle> add_vertex_labelled(std::optional<std::string_view> id, std::string_view label,
                                                PropertyMap properties);
  GraphResult<EdgeHandle> add_edge(std::optional<std::string_view> id, const std::optional<std::string>& label,
                                   VertexHandle from, VertexHandle to, PropertyMap properties);
  // add_edge() whose two edge array entries wait in `deferred` for enter_deferred_edge(), which
  // must come, in the order the edges were added, before anything reads the edge arrays. Between
  // the two nothing of this insert reads an edge array, so the entering may run on another
  // thread while further inserts of this kind go on (a batch of rows under one write lock).
  GraphResult<EdgeHandle> add_edge(std::optional<std::string_view> id, const std::optional<std::string>& label,
                                   VertexHandle from, VertexHandle to, PropertyMap properties,
                                   Slots::DeferredEdge& deferred);
  void enter_deferred_edge(const Slots::DeferredEdge& d) { slots_.enter_deferred(d); }
  void prefetch_deferred_edge(const Slots::DeferredEdge& d, bool far) const noexcept {
    slots_.prefetch_deferred(d, far);
  }
  GraphResult<void> drop_edge(EdgeHandle edge);
  GraphResult<void> drop_vertex(VertexHandle vertex);
  std::optional<std::string_view> vertex_id(VertexHandle h) const {
    if (!is_live(h)) return std::nullopt;
    return vertex_id_at(h.index);
  }
  std::optional<std::string_view> edge_id(EdgeHandle h) const {
    if (!is_live(h)) return std::nullopt;
    return edge_id_at(h.index);
  }
  std::optional<std::string_view> edge_label(EdgeHandle h) const {
    if (!is_live(h)) return std::nullopt;
    return edge_label_at(h.index);
  }
  LabelMembers<VertexHandle> vertices_by_label(std::string_view label) const {
    return LabelMembers<VertexHandle>(index_.vertex_members(label));
  }
  LabelMembers<EdgeHandle> edges_by_label(std::string_view label) const {
    return LabelMembers<EdgeHandle>(index_.edge_members(label), &edge_generations_);
  }
  ExecutionPolicy execution_policy() const { return execution_policy_.clone(); }

  // ---- Storage interface: properties ---------------------------------------------------------------

  GraphResult<void> set_vertex_property(VertexHandle vertex, std::string key, ElementProperty value);
  GraphResult<void> set_edge_property(EdgeHandle edge, std::string key, ElementProperty value);
  GraphResult<void> drop_vertex_property(VertexHandle vertex, std::string_view key);
  // The same, for a caller dropping one key from many vertices: the key looked up once, and
  // with `guess`, looked for first where the last map held it (PropertyMap::position_near).
  GraphResult<void> drop_vertex_property(VertexHandle vertex, const value::ResolvedKey& key,
                                         std::uint32_t* guess = nullptr);
  GraphResult<void> drop_edge_property(EdgeHandle edge, std::string_view key);
  GraphResult<void> drop_edge_property(EdgeHandle edge, const value::ResolvedKey& key,
                                       std::uint32_t* guess = nullptr);

  // Writes of one key and one value to many elements, one after another (a batch of traversers):
  // each as set_vertex_property() or set_edge_property() makes it, with the same checks, errors
  // and state, but with the key checked and numbered once and the undo entries of a plain run
  // (no schema, no compression) joined into one.
  struct PropertyRun {
    std::string key;
    ElementProperty value;
    value::KeyId key_id = value::kNoKeyId;
    bool numbered = false;
    bool plain = false;                        // the value holds no compressed text
    // The log's newest entry while the run writes into it, and the log as it was when the run
    // last wrote there (size, state, units begun): while all three are unchanged the entry
    // is still the newest, which the run then knows without reading the log.
    undo::PropertyRun* entry = nullptr;
    ElementRefKind entry_kind = ElementRefKind::Vertex;
    std::size_t log_size = 0;
    std::uint64_t log_state = 0;
    std::uint64_t log_begun = 0;
    std::size_t expected_writes = 0;           // room the run's first entry is opened with
    // Where the key lay in the map last written: elements written together mostly hold the
    // same keys in the same order, so the lookup and the fetch ahead read that entry first.
    std::uint32_t guess = 0;
    bool varied = false;                       // each write brings its own value; `value` is unused
    bool removals = false;                     // a run of removals of the key (open_removal_run)
  };
  // None when the key and value fail the check every write of them makes: writing them one by
  // one then reports it.
  static std::optional<PropertyRun> open_property_run(std::string key, ElementProperty value);
  GraphResult<void> set_vertex_property_in_run(PropertyRun& run, VertexHandle vertex);
  GraphResult<void> set_edge_property_in_run(PropertyRun& run, EdgeHandle edge);
  // The same for the element in `slot` as the handle its generation now makes (an end a walk
  // found by its slot): the same write, checks and errors, with no generation read.
  GraphResult<void> set_vertex_slot_property_in_run(PropertyRun& run, std::uint32_t slot);
  GraphResult<void> set_edge_slot_property_in_run(PropertyRun& run, std::uint32_t slot);
  // A run of one key whose writes each bring their own value (one computed per element), each
  // written as set_vertex_property() or set_edge_property() writes it.
  static PropertyRun open_property_run(std::string key);
  GraphResult<void> set_vertex_property_in_run(PropertyRun& run, VertexHandle vertex, ElementProperty value);
  GraphResult<void> set_edge_property_in_run(PropertyRun& run, EdgeHandle edge, ElementProperty value);
  // Removals of one key from many elements, one after another: each as drop_vertex_property() or
  // drop_edge_property() with the run's guess makes it, with the same checks, errors and state,
  // but with the key looked up once and the undo entries of a run without a schema joined into
  // one that the run keeps at hand.
  static PropertyRun open_removal_run(const value::ResolvedKey& key);
  GraphResult<void> drop_vertex_property_in_run(PropertyRun& run, VertexHandle vertex);
  GraphResult<void> drop_edge_property_in_run(PropertyRun& run, EdgeHandle edge);
  // The same for the element in `slot` as the handle its generation now makes.
  GraphResult<void> drop_vertex_slot_property_in_run(PropertyRun& run, std::uint32_t slot);
  GraphResult<void> drop_edge_slot_property_in_run(PropertyRun& run, std::uint32_t slot);

  using JsonPath = value::json_path::JsonPath;
  GraphResult<void> set_vertex_property_path(VertexHandle vertex, const JsonPath& path, ElementProperty value);
  GraphResult<void> set_edge_property_path(EdgeHandle edge, const JsonPath& path, ElementProperty value);
  GraphResult<void> remove_vertex_property_path(VertexHandle vertex, const JsonPath& path);
  GraphResult<void> remove_edge_property_path(EdgeHandle edge, const JsonPath& path);

  // ---- Reading through the value layer's view ------------------------------------------------------

  std::optional<value::VertexSlotView> vertex(VertexHandle h) const override;
  bool vertex_live(VertexHandle h) const override { return is_live(h); }
  std::string_view vertex_label(VertexHandle h, std::size_t i) const override;
  std::optional<value::EdgeSlotView> edge(EdgeHandle h) const override;
  const PropertyMap* vertex_property_map(VertexHandle h) const override { return vertex_properties(h); }
  std::optional<const PropertyMap*> edge_property_map(EdgeHandle h) const override {
    if (!is_live(h)) return std::nullopt;
    return edge_properties_at(h.index);
  }

  // ---- Storage interface: labels -------------------------------------------------------------------

  GraphResult<bool> add_vertex_label(VertexHandle vertex, std::string label);
  GraphResult<bool> remove_vertex_label(VertexHandle vertex, std::string_view label);
  GraphResult<bool> set_edge_label(EdgeHandle edge, std::string label);
  // The schema failure of the first incident edge whose connection the proposed labels break (closed mode).
  GraphResult<void> check_incident_topology(VertexHandle vertex, const std::vector<std::string>& proposed) const;
  GraphResult<void> replace_vertex_labels(VertexHandle vertex, std::vector<std::string> old_labels,
                                          const std::vector<std::string>& proposed);

  // ---- Schema -----------------------------------------------------------------------------------

  // A copy of the schema, none while it is the empty default.
  std::optional<schema::GraphSchema> get_schema() const;
  GraphResult<void> set_schema(schema::GraphSchema schema);
  schema::SchemaMode schema_mode() const;
  const std::shared_ptr<SchemaCell>& schema_cell() const noexcept { return schema_; }

  // ---- Units of work -------------------------------------------------------------------------------

  // Inside an open unit a begin only counts a level in and a commit only counts it out
  // (the entries stay for the enclosing unit): inline, as rows of a batch each make one.
  std::uint64_t begin_undo_unit() {
    if (undo_log_.depth != 0 && undo_log_.depth != 0xFFFFFFFFu) {
      ++undo_log_.depth;
      ++undo_log_.begun;
      return undo_log_.entries.size();
    }
    return begin_outer_undo_unit();
  }
  GraphResult<void> commit_undo_unit(std::uint64_t position) {
    if (undo_log_.depth > 1) {
      undo_log_.close();
      return {};
    }
    return commit_outer_undo_unit(position);
  }
  void rollback_undo_unit(std::uint64_t position, RollbackReason reason);
  void undo_to(std::uint64_t position);
  void undo_entry(UndoEntry entry);
  // Record a property's current state before it is changed in place.
  void record_vertex_property(VertexHandle vertex, std::string_view key);
  void record_edge_property(EdgeHandle edge, std::string_view key);
  // Re-inserts a removed edge between the current holders of its endpoint ids.
  void restore_edge(EdgeImage image);
  // What the entries from `start` on changed; all false when no unit is open.
  UndoUnitChanges undo_unit_changes(std::uint64_t start) const;
  void set_unit_metadata(CommitMetadata metadata);
  // Derives the change set since `position`, undoes to it and closes one level; no hook is called.
  ChangeSet discard_unit(std::uint64_t position);
  GraphResult<Mark> mark(std::string_view name);
  void register_commit_hook(std::unique_ptr<CommitHook> hook) { undo_log_.commit_hooks.register_hook(std::move(hook)); }
  // The mutations of the entries from `position` to the end, oldest first, in plain form.
  std::vector<Mutation> derive_mutations_since(std::uint64_t position) const;
  // The same written over `out`: what it holds is room from an earlier unit (kept by keep_room_for_reuse),
  // reused where it fits; `out` ends holding exactly these mutations.
  void derive_mutations_into(std::uint64_t position, std::vector<Mutation>& out) const;
  // Runs `body` on the graph in a unit that is always discarded: its value with the change set, or its failure.
  template <class F>
  auto dry_run(F&& body) -> std::expected<std::pair<typename decltype(body(*this))::value_type, ChangeSet>,
                                          typename decltype(body(*this))::error_type> {
    const std::uint64_t pos = begin_undo_unit();
    auto result = [&] {
      try {
        return body(*this);
      } catch (...) {
        discard_unit(pos);
        throw;
      }
    }();
    ChangeSet changes = discard_unit(pos);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::pair{std::move(*result), std::move(changes)};
  }
  template <class F>
  auto in_own_unit(F&& write) -> decltype(write(*this)) {
    if (undo_log_.depth != 0 || undo_log_.replaying) return write(*this);
    const std::uint64_t pos = begin_undo_unit();
    auto result = [&] {
      try {
        return write(*this);
      } catch (...) {
        rollback_undo_unit(pos, RollbackReason::panic());
        throw;
      }
    }();
    if (!result) {
      rollback_undo_unit(pos, RollbackReason::failed(result.error().message()));
      return result;
    }
    auto committed = commit_undo_unit(pos);
    if (!committed) return std::unexpected(std::move(committed.error()));
    return result;
  }

  // ---- Definitions ---------------------------------------------------------------------------------

  // Stores a definition (in a unit of its own when none is open), replacing one of its kind and name.
  GraphResult<void> set_definition(definition::Definition definition);
  // Whether a definition of that kind and name existed and was removed.
  GraphResult<bool> remove_definition(definition::DefinitionKind kind, std::string_view name);

  // ---- Persistent storage: loading, lineage, journal, replay ----------------------------------------

  void load_schema(schema::GraphSchema schema);
  void load_definition(definition::Definition definition);
  GraphResult<VertexHandle> load_vertex(std::string_view id, const std::vector<std::string>& labels,
                                        PropertyMap properties);
  GraphResult<EdgeHandle> load_edge(std::string_view id, const std::optional<std::string>& label,
                                    std::string_view out_id, std::string_view in_id, PropertyMap properties);
  // Room in the id maps for a bulk load of that many more elements.
  void reserve_for_load(std::uint64_t more_vertices, std::uint64_t more_edges);
  // The slot of the vertex with that id.
  std::optional<std::uint32_t> find_vertex_slot(std::string_view id) const;
  // Cache hints for bulk loads that know what comes next: an edge insert between two occupied
  // slots (`near` is the second stage, a few edges later).
  void prefetch_edge_insert(std::string_view id, std::uint32_t from, std::uint32_t to) const noexcept {
    index_.edge_ids.prefetch(id);
    slots_.prefetch_endpoints(from, to);
  }
  void prefetch_edge_insert_near(std::uint32_t from, std::uint32_t to) const noexcept {
    slots_.prefetch_list_tails(from, to);
  }
  // Hint for a later add_edge(auto id, ..., from, to, ...) a few rows ahead, from a caller that
  // knows its next rows' endpoints: fetches the places in both edge arrays that the insert
  // writes, and the index bucket the next auto id checks. Stale or removed handles are ignored.
  // It reads the endpoints' slots, so it pays best some rows after their lookup and ahead of
  // other work that waits on memory (the next rows' lookups), whose misses it then overlaps.
  void prefetch_edge_insert(VertexHandle from, VertexHandle to) const noexcept {
    const std::uint32_t n = slots_.vertex_slot_count();
    if (from.index < n && to.index < n) slots_.prefetch_pushes(from.index, to.index);
    prefetch_edge_id_insert();
  }
  // The same without the edge arrays: the index bucket the next auto id checks.
  void prefetch_edge_id_insert() const noexcept {
    if (edge_id_hint_.number == edge_sequence_ + 1 && edge_id_hint_.number != 0 && edge_id_hint_.hashed &&
        !index_.edge_ids.finds_numbers_unhashed())
      index_.edge_ids.prefetch_hashed(edge_id_hint_.hash);
  }
  // Hint for a later add_vertex of one label `ahead` inserts from now, from a caller that knows
  // its next rows: fetches the place in the label's member set that the vertex's handle takes,
  // a random place in a large set. The slot is guessed only while new vertices take fresh slots
  // at the end; a wrong guess costs a wasted fetch, nothing more.
  void prefetch_vertex_insert(std::string_view label, std::uint32_t ahead) const noexcept;
  // Room for that many more outgoing and incoming edges of a live vertex.
  void reserve_adjacency(VertexHandle vertex, std::uint32_t out, std::uint32_t in) {
    slots_.reserve_adjacency(vertex.index, out, in);
  }
  void reserve_adjacency_at(std::uint32_t slot, std::uint32_t out, std::uint32_t in) {
    slots_.reserve_adjacency(slot, out, in);
  }
  void finish_load();
  // The lineage id, made (version-7 UUID) and kept on first use.
  Uint128 graph_id();
  void set_graph_id(Uint128 id);
  GraphResult<void> attach_journal(std::unique_ptr<JournalHook> journal);
  void raise_position(std::uint64_t commit_seq, std::int64_t time);
  // Applies a journalled change set again; the failure as one line of text.
  std::expected<void, std::string> replay(const ChangeSet& change_set, bool verify_before);
  // The same from a change set the caller gives up: its labels and values move into the graph.
  std::expected<void, std::string> replay(ChangeSet&& change_set, bool verify_before);
  // A new empty graph in place of this one, keeping the commit hooks and the execution policy.
  void clear();

  // ---- Compression ---------------------------------------------------------------------------------

  void compression_prepare_vertex(const std::vector<std::string>& labels, PropertyMap& properties) const;
  void compression_prepare_edge(const std::optional<std::string>& label, PropertyMap& properties) const;
  // What every checked edge insert does before its id is settled: the property values and
  // the schema are checked, and values to be stored compressed are compressed.
  GraphResult<void> prepare_new_edge(const std::optional<std::string>& label, std::uint32_t from_slot,
                                     std::uint32_t to_slot, PropertyMap& properties) const;
  // All of an element's properties into form for its current labels; forced re-encodes values
  // that do not use their rule's current dictionary.
  void compression_normalize_vertex_forced(VertexHandle vertex, bool forced = false);
  void compression_normalize_edge_forced(EdgeHandle edge, bool forced = false);
  void compression_normalize_vertex_key(VertexHandle vertex, std::string_view key);
  void compression_normalize_edge_key(EdgeHandle edge, std::string_view key);
  // Rules from the whole catalog; unchanged rules keep their dictionaries.
  void compression_rebuild_rules();
  // The rule's dictionary from the first KiB of each value of its label, in id order, at most 64 KiB.
  void compression_build_dictionary(std::string_view name);
  void compression_normalize_label(schema::ElementKind kind, std::string_view label);
  // After a load: every rule, dictionary and ruled label brought into form.
  void compression_load_pass();
  // After a catalog change of the named compression definition; `old` is what it displaced.
  void compression_after_change(const std::optional<definition::Definition>& old, std::string_view name);
  std::optional<compression::CompressionStats> compression_stats(std::string_view name) const;
  // Rebuilds the rule's dictionary and re-encodes its label; false when no rule has the name.
  bool recompress(std::string_view name);
  compression::CompressionRules& compression_rules_mut() noexcept { return compression_rules_; }

  // ---- Sample graphs ---------------------------------------------------------------------------------

  static TraversalGraph tinkerpop_modern();
  static TraversalGraph file_tree();
  GraphResult<EdgeHandle> add_edge_by_ids(std::string id, std::string label, std::string_view from_id,
                                          std::string_view to_id, PropertyMap properties);

  // ---- Memory ----------------------------------------------------------------------------------------

  // The footprint cache: the mutex guards only the cached value.
  std::optional<FootprintCache> cached_footprint() const;
  void store_footprint(FootprintCache cache) const;

 private:
  friend class StorageAccess;
  friend class EdgeLoader;
  friend class VertexLoader;

  // The units begin_undo_unit and commit_undo_unit do not answer inline: the outermost one,
  // and the deepest level, where a begin counts no level in.
  std::uint64_t begin_outer_undo_unit();
  GraphResult<void> commit_outer_undo_unit(std::uint64_t position);

  PropertyMap& vertex_properties_mut(std::uint32_t slot);
  // The undo entry a write of `run` to an element of `kind` joins (opened when it is not the newest).
  undo::PropertyRun& property_run_entry(PropertyRun& run, ElementRefKind kind);
  // The write of a run's checked value into the live element in slot `at`: the run's own value
  // or a write's.
  template <class Value>
  GraphResult<void> write_vertex_in_run(PropertyRun& run, std::uint32_t at, Value&& value);
  template <class Value>
  GraphResult<void> write_edge_in_run(PropertyRun& run, std::uint32_t at, Value&& value);
  // A removal run's drop of its key from the live element in slot `at`, with no schema.
  GraphResult<void> remove_vertex_key_in_run(PropertyRun& run, std::uint32_t at);
  GraphResult<void> remove_edge_key_in_run(PropertyRun& run, std::uint32_t at);
  // Whether a write of `value` to `key` in a run of varied values is made as a plain write.
  bool writes_one_by_one(const std::string& key, const ElementProperty& value) const;
  // Records the removal of a key from an element: joins the log's newest entry when that is a
  // run of removals of the key from elements of the kind, opened since the last unit began.
  void record_property_removal(ElementRefKind kind, std::string_view id, std::string_view key, PropertyBefore before);
  // Fetches ahead for undoing the writes of a run to vertices (of removals with `removals`), the
  // k-th of them next (newest first).
  void prefetch_run_undo(std::span<const undo::PropertyRun::Write> writes, std::size_t k, bool removals) const noexcept;
  // Put a key of an element back as an undo entry of a property write recorded it.
  void undo_vertex_property(std::string_view id, const value::ResolvedKey& key, PropertyBefore before);
  void undo_edge_property(std::string_view id, const value::ResolvedKey& key, PropertyBefore before, bool had_no_map);
  PropertyMap* edge_properties_mut(std::uint32_t slot);
  PropertyMap& ensure_edge_properties(std::uint32_t slot);
  // `id_hash` is text_hash(id) unless the id map takes the id by its number (IdMap::takes_numbered),
  // which reads no hash; `number` is numbered_id(id). `by_number`: takes_numbered() said so of the
  // id and the slot this insert takes, with the map as it stands now. Defined in edge_insert.hpp.
  // `number` by reference: an id the map takes by its number never reads it, and a copy made
  // of the caller's would be written in parts and read back whole.
  [[gnu::always_inline]] inline EdgeHandle insert_edge_slots(std::string_view id, std::uint64_t id_hash,
                                                             const std::optional<std::uint64_t>& number,
                                                             const std::optional<std::string>& label,
                                                             PropertyMap* properties, std::uint32_t from,
                                                             std::uint32_t to, bool by_number = false,
                                                             Slots::DeferredEdge* deferred = nullptr);
  // Both add_edge()s: `deferred`, when given, takes the entries add_edge() would enter.
  [[gnu::always_inline]] inline GraphResult<EdgeHandle> add_edge_to(
      std::optional<std::string_view> id, const std::optional<std::string>& label, VertexHandle from,
      VertexHandle to, PropertyMap& properties, Slots::DeferredEdge* deferred);
  // `id_hash` is text_hash(id) unless the id map takes the id by its number (IdMap::takes_numbered),
  // which reads no hash; `number` is numbered_id(id).
  VertexHandle insert_vertex_hashed(std::string_view id, std::uint64_t id_hash, std::optional<std::uint64_t> number,
                                    std::span<const std::string_view> labels, PropertyMap&& properties);
  // What a vertex insert works out about its given id before the checks.
  struct NewVertexId {
    std::optional<std::uint64_t> number;  // numbered_id() of the id
    bool by_number = false;               // the id map takes it by its number and reads no hash
    std::uint64_t hash = 0;               // its text_hash, unless by_number
  };
  NewVertexId plan_vertex_id(std::optional<std::string_view> id) const noexcept;
  void prefetch_new_vertex_members(std::span<const std::string_view> labels) const;
  // The rest of add_vertex() once the labels and properties passed their checks.
  GraphResult<VertexHandle> add_checked_vertex(std::optional<std::string_view> id, const NewVertexId& plan,
                                               std::span<const std::string_view> labels, PropertyMap&& properties);
  void remove_edge_properties(std::uint32_t slot);
  std::vector<std::string> labels_of(std::uint32_t vertex_slot) const { return vertex_labels_at(vertex_slot).to_vec(); }
  void set_vertex_labels(std::uint32_t slot, const std::vector<std::string>& labels);
  void set_edge_label_raw(std::uint32_t slot, const std::optional<std::string>& label);
  GraphResult<std::string> next_value_edge_sequence();
  // The next free auto id with its text_hash.
  GraphResult<std::string> next_node_auto_id(std::uint64_t& hash);
  GraphResult<std::string> next_edge_auto_id(std::uint64_t& hash);
  // An auto id for an element inserted next at `slot`, and numbered_id() of it. When the id map
  // takes the id by its number (IdMap::takes_numbered: `by_number`) it reads no hash, and `hash`
  // is left unset. Defined in auto_ids.hpp.
  struct NewAutoId {
    std::string_view text;
    std::optional<std::uint64_t> number;
    std::uint64_t hash = 0;
    bool by_number = false;
  };
  // The next automatic id's text in `text`, the id in `made`.
  [[gnu::always_inline]] inline GraphResult<void> next_node_auto_text_at(std::uint32_t slot, char (&text)[24],
                                                                         NewAutoId& made);
  [[gnu::always_inline]] inline GraphResult<void> next_edge_auto_text_at(std::uint32_t slot, char (&text)[24],
                                                                         NewAutoId& made);
  bool schema_is_none() const noexcept { return schema_->mode_none.load(std::memory_order_acquire); }

  auto vertex_key_of() const {
    return [this](std::uint32_t slot) { return slots_.vertex(slot).id.view(); };
  }
  auto edge_key_of() const {
    return [this](std::uint32_t slot) { return slots_.edge(slot).id.view(); };
  }

  Slots slots_;
  GraphIndex index_;
  // Read at random places (an edge insert reads both endpoints', a walk its edges'): segments
  // of 2 MiB, in huge pages.
  SegVec<std::uint32_t, 19, HugePageAllocator<std::uint32_t>> vertex_generations_;
  EdgeGenerationList edge_generations_;
  std::shared_ptr<SchemaCell> schema_;
  ExecutionPolicy execution_policy_;
  UndoLog undo_log_;
  GraphStatistics statistics_;
  std::unique_ptr<std::mutex> graph_id_mutex_;
  std::optional<Uint128> graph_id_;
  definition::Catalog catalog_;
  compression::CompressionRules compression_rules_;
  std::unique_ptr<std::mutex> footprint_mutex_;
  mutable std::optional<FootprintCache> footprint_cache_;
  std::uint64_t node_sequence_ = 0;
  std::uint64_t edge_sequence_ = 0;
  // The auto id text of one number, made from the previous one's when that was settled, with
  // its text_hash when the id map may read it (to fetch its index bucket ahead), used when that
  // number's turn comes. A function of the number alone: no graph state makes it stale.
  struct AutoIdHint {
    std::uint64_t number = 0;  // auto ids start at 1: 0 holds no hint
    std::uint64_t hash = 0;    // when hashed
    bool hashed = false;
    std::uint8_t size = 0;  // the number's decimal text
    char text[24] = {};
  };
  AutoIdHint node_id_hint_;
  AutoIdHint edge_id_hint_;

  // The labels of the last edges inserted, each with its number and where its count and
  // member set live, so that edges of a few labels, in runs or mixed, find all three without
  // hashing the label again. The pointers stay valid while neither map gains or loses an
  // entry or is rebuilt or replaced: every path that removes entries, rebuilds or replaces
  // the maps forgets the hints, and one that adds an entry (a bulk load too) changes a size
  // each hint compares.
  struct EdgeLabelHint {
    std::string_view text;  // the label table's copy of the text
    std::uint32_t number = kNoLabel;
    std::uint64_t* count = nullptr;
    SlotSet* members = nullptr;
    std::size_t counts_size = 0;
    std::size_t sets_size = 0;
  };
  static constexpr std::size_t kEdgeLabelHints = 4;
  std::array<EdgeLabelHint, kEdgeLabelHints> edge_label_hints_{};
  std::size_t next_edge_label_hint_ = 0;  // the hint a new label replaces, in turn
  void forget_edge_label_hint() noexcept { edge_label_hints_ = {}; }
  // The hint for `label` that holds as the maps stand, if any.
  [[gnu::always_inline]] const EdgeLabelHint* edge_label_hint_for(std::string_view label) const noexcept {
    for (const EdgeLabelHint& h : edge_label_hints_) {
      if (h.count != nullptr && same_short_text(h.text, label) && h.counts_size == statistics_.edge_labels.size() &&
          h.sets_size == index_.edge_label_sets.size())
        return &h;
    }
    return nullptr;
  }
  void remember_edge_label_hint(const EdgeLabelHint& hint) noexcept {
    edge_label_hints_[next_edge_label_hint_++ % kEdgeLabelHints] = hint;
  }

  // Vertices given decimal ids as they come (a load numbering its rows) sit at the slot of
  // their number plus a fixed offset. While the last inserts kept to one offset, a lookup of
  // a decimal id reads that slot first and skips the index bucket, one dependent cache miss
  // fewer on a large graph. Only a guess: the slot's id must match, else the index answers.
  //
  // A snapshot holds its vertices in the byte order of their ids ("0", "1", "10", "100", ...),
  // and its load puts them in consecutive slots in that order: no offset holds, but while the
  // ids loaded that way are exactly the decimals lo..hi, a decimal's slot is the first slot
  // plus its place among those texts, which its digits tell (text_ordered_vertex_slot()).
  struct TextOrderedIds {
    std::uint64_t lo = 0, hi = 0;
    std::uint64_t count = 0;  // vertices of the run, at first_slot onwards
    std::uint32_t first_slot = 0;
    bool on = false;      // the run's ids are exactly lo..hi
    bool broken = false;  // a load added a vertex out of the run: no more guesses of this kind
  };
  struct VertexSlotGuess {
    std::int64_t offset = 0;
    bool on = false;
    TextOrderedIds text;
  };
  VertexSlotGuess vertex_slot_guess_;
  // The vertex of `id` when it sits in the guessed slot, told by the slot's id key (its id is
  // read only for a number too wide for the key); find_vertex_indexed() looks it up by the
  // index alone.
  [[gnu::always_inline]] std::optional<VertexHandle> vertex_at_guess(std::string_view id, VertexGuess guess) const {
    // A vacant slot, or one past the end, has the vacant key, which no id has. A key that is
    // no number below kIdKeyWide leaves the ids to compare.
    const std::uint32_t key = slots_.vertex_id_key(guess.slot);
    if (key != guess.key || key == kIdKeyVacant) return std::nullopt;
    if (key >= kIdKeyWide && !same_short_text(slots_.vertex(guess.slot).id.view(), id)) return std::nullopt;
    return vertex_handle_at(guess.slot);
  }
  std::optional<VertexHandle> find_vertex_indexed(std::string_view id) const;
  // The slot a decimal id would sit at by the guess, with the id's key; none when there is no
  // guess to make.
  // Inlined: a batch asks twice per edge, and out of line the answer comes back through memory.
  [[gnu::always_inline]] std::optional<VertexGuess> guessed_vertex_slot(std::string_view id) const noexcept {
    if (!vertex_slot_guess_.on) {
      if (!vertex_slot_guess_.text.on) return std::nullopt;
      return text_ordered_vertex_slot(id);
    }
    const auto n = numbered_id(id);
    if (!n) return std::nullopt;
    const std::int64_t slot = static_cast<std::int64_t>(*n) + vertex_slot_guess_.offset;
    if (slot < 0 || slot >= static_cast<std::int64_t>(slots_.vertex_slot_count())) return std::nullopt;
    return VertexGuess{static_cast<std::uint32_t>(slot), vertex_id_key_of(n)};
  }
  std::optional<VertexGuess> text_ordered_vertex_slot(std::string_view id) const noexcept;
  std::int64_t text_ordered_slot_of(std::uint64_t n) const noexcept;  // -1 outside the run
  // A bulk load's vertex of `id` (numbered_id() `n`) at `slot`: whether the run of ids in byte order
  // goes on.
  void learn_text_ordered_vertex(std::optional<std::uint64_t> n, std::uint32_t slot, std::string_view id) noexcept;
  // `n` is numbered_id() of the id the slot took.
  void learn_vertex_slot(std::optional<std::uint64_t> n, std::uint32_t slot) noexcept {
    if (!n) {
      vertex_slot_guess_.on = false;
      return;
    }
    const std::int64_t offset = static_cast<std::int64_t>(slot) - static_cast<std::int64_t>(*n);
    vertex_slot_guess_.on = offset == vertex_slot_guess_.offset;
    vertex_slot_guess_.offset = offset;
  }

  // The labels of the last vertices inserted, as for edges: each with its number, its two
  // counts and its member set, so that vertices of a few labels find all four without hashing
  // the label. The same rule keeps the pointers valid: paths that remove entries of these maps
  // (removing a vertex, replacing a vertex's labels), rebuild or replace them forget the hints,
  // and an added entry changes a size each hint compares.
  struct VertexLabelHint {
    std::string_view text;  // the label table's copy of the text
    std::uint32_t number = kNoLabel;
    std::uint64_t* count = nullptr;
    std::uint64_t* primary = nullptr;  // null while no live vertex has the label first
    HandleSet<VertexHandle>* members = nullptr;
    std::size_t counts_size = 0;
    std::size_t primary_size = 0;
    std::size_t sets_size = 0;
  };
  static constexpr std::size_t kVertexLabelHints = 4;
  std::array<VertexLabelHint, kVertexLabelHints> vertex_label_hints_{};
  std::size_t next_vertex_label_hint_ = 0;
  void forget_vertex_label_hints() noexcept { vertex_label_hints_ = {}; }
  const VertexLabelHint* vertex_label_hint_for(std::string_view label) const noexcept {
    for (const VertexLabelHint& h : vertex_label_hints_) {
      // The first byte before the rest: labels are short, and most differ there.
      if (h.count != nullptr && h.text.size() == label.size() && (label.empty() || h.text[0] == label[0]) &&
          h.text == label && h.counts_size == statistics_.vertex_labels.size() &&
          h.primary_size == statistics_.primary_vertex_labels.size() &&
          h.sets_size == index_.vertex_label_sets.size())
        return &h;
    }
    return nullptr;
  }
  // Hints for the labels of a vertex just inserted the long way, as the maps now stand.
  void remember_vertex_label_hints(std::span<const std::string_view> labels, const LabelNumbers& numbers,
                                   const absl::InlinedVector<std::size_t, 2>& hashes);

  LabelTable labels_;
  // Property maps of the edges that have one, by edge slot.
  SlotPages<PropertyMap> edge_props_;
  // Which keys those maps hold; every change to them passes it.
  EdgeKeyCounts edge_keys_;
  std::unique_ptr<VertexColumns> columns_;
  std::unique_ptr<EdgeLabelPresences> presences_;
  std::unique_ptr<VertexDegreeKeeper> degrees_;
  std::unique_ptr<EdgeLabelDegreeKeeper> label_degrees_;
};

}  // namespace marrowvine::graph
