/*
 * Moves, compacts and reads a graph, and finds its vertices and edges by id. An element sits in a
 * numbered slot, and its handle joins the slot to a generation; the id maps in index_ lead from an
 * id to a slot. Vertex lookups first try a slot computed from the number in the id and turn to the
 * map when there is no such guess or it does not hold. Hints into the label maps have to be
 * dropped whenever those maps are moved or rebuilt. The graph id and the cached footprint are read
 * and set under their own mutexes, the schema is read under a shared lock.
 */
#include "graph/traversal_graph.hpp"
#include "graph/vertex_block.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <utility>

#include "base/alloc_tracking.hpp"
#include "graph/memory.hpp"

namespace marrowvine::graph {

// One counter serves the whole process, so two calls get different stamps, even from different
// threads. Relaxed order is enough because the number publishes no other data. Counting starts at
// 1, which leaves 0 free.
std::uint64_t new_label_table_stamp() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// One shared empty map lets vertex_properties_at return a reference for a vertex that has no map,
// without creating one.
const PropertyMap& empty_property_map() {
  static const PropertyMap empty;
  return empty;
}
}  // namespace

// The mutexes are boxed because a std::mutex cannot be moved, while the graph can.
TraversalGraph::TraversalGraph()
    : schema_(std::make_shared<SchemaCell>()),
      graph_id_mutex_(std::make_unique<std::mutex>()),
      footprint_mutex_(std::make_unique<std::mutex>()),
      columns_(std::make_unique<VertexColumns>()),
      presences_(std::make_unique<EdgeLabelPresences>()),
      degrees_(std::make_unique<VertexDegreeKeeper>()),
      label_degrees_(std::make_unique<EdgeLabelDegreeKeeper>()) {}

// The body runs before the members are destroyed, so slots_ is still whole when its edge arrays
// are released.
TraversalGraph::~TraversalGraph() { slots_.release_adjacency(); }

TraversalGraph::TraversalGraph(TraversalGraph&& other) noexcept
    : slots_(std::move(other.slots_)),
      index_(std::move(other.index_)),
      vertex_generations_(std::move(other.vertex_generations_)),
      edge_generations_(std::move(other.edge_generations_)),
      schema_(std::move(other.schema_)),
      execution_policy_(std::move(other.execution_policy_)),
      undo_log_(std::move(other.undo_log_)),
      statistics_(std::move(other.statistics_)),
      graph_id_mutex_(std::move(other.graph_id_mutex_)),
      graph_id_(other.graph_id_),
      catalog_(std::move(other.catalog_)),
      compression_rules_(std::move(other.compression_rules_)),
      footprint_mutex_(std::move(other.footprint_mutex_)),
      footprint_cache_(other.footprint_cache_),
      node_sequence_(other.node_sequence_),
      edge_sequence_(other.edge_sequence_),
      vertex_slot_guess_(other.vertex_slot_guess_),
      labels_(std::move(other.labels_)),
      edge_props_(std::move(other.edge_props_)),
      edge_keys_(std::move(other.edge_keys_)),
      columns_(std::move(other.columns_)),
      presences_(std::move(other.presences_)),
      degrees_(std::move(other.degrees_)),
      label_degrees_(std::move(other.label_degrees_)) {
  // The moved-from graph stays usable as an empty graph.
  other = TraversalGraph();
  // The hints are not taken over from the other graph: this one starts without any and finds its
  // labels afresh.
  forget_edge_label_hint();
  forget_vertex_label_hints();
}

// Takes the other graph's contents member by member. The list is written by hand here and in the
// move constructor, so a new member has to be added to both.
TraversalGraph& TraversalGraph::operator=(TraversalGraph&& other) noexcept {
  // Without this test a self-move would release the very edge arrays it is meant to keep.
  if (this == &other) return *this;
  slots_.release_adjacency();  // the edge arrays this graph drops, in batches
  slots_ = std::move(other.slots_);
  index_ = std::move(other.index_);
  vertex_generations_ = std::move(other.vertex_generations_);
  edge_generations_ = std::move(other.edge_generations_);
  schema_ = std::move(other.schema_);
  execution_policy_ = std::move(other.execution_policy_);
  undo_log_ = std::move(other.undo_log_);
  statistics_ = std::move(other.statistics_);
  graph_id_mutex_ = std::move(other.graph_id_mutex_);
  graph_id_ = other.graph_id_;
  catalog_ = std::move(other.catalog_);
  compression_rules_ = std::move(other.compression_rules_);
  footprint_mutex_ = std::move(other.footprint_mutex_);
  footprint_cache_ = other.footprint_cache_;
  node_sequence_ = other.node_sequence_;
  edge_sequence_ = other.edge_sequence_;
  vertex_slot_guess_ = other.vertex_slot_guess_;
  labels_ = std::move(other.labels_);
  edge_props_ = std::move(other.edge_props_);
  edge_keys_ = std::move(other.edge_keys_);
  // The columns go with the slots they were read from.
  columns_ = std::move(other.columns_);
  presences_ = std::move(other.presences_);
  degrees_ = std::move(other.degrees_);
  label_degrees_ = std::move(other.label_degrees_);

  // Moved-from unique_ptr and shared_ptr members are null, and methods such as graph_id_if_set and
  // get_schema dereference theirs untested. These new boxes and cleared containers let the other
  // graph be used again.
  other.slots_.clear();
  other.columns_ = std::make_unique<VertexColumns>();
  other.presences_ = std::make_unique<EdgeLabelPresences>();
  other.degrees_ = std::make_unique<VertexDegreeKeeper>();
  other.label_degrees_ = std::make_unique<EdgeLabelDegreeKeeper>();
  other.index_ = GraphIndex{};
  other.vertex_generations_.clear();
  other.edge_generations_.clear();
  other.schema_ = std::make_shared<SchemaCell>();
  other.execution_policy_ = ExecutionPolicy{};
  other.undo_log_ = UndoLog{};
  other.statistics_ = GraphStatistics{};
  other.graph_id_mutex_ = std::make_unique<std::mutex>();
  other.graph_id_.reset();
  other.footprint_mutex_ = std::make_unique<std::mutex>();
  other.footprint_cache_.reset();
  other.node_sequence_ = other.edge_sequence_ = 0;
  other.vertex_slot_guess_ = VertexSlotGuess{};
  other.labels_.clear();
  other.edge_props_.clear();
  other.edge_keys_ = EdgeKeyCounts();
  // This graph's old hints belong to the label maps just replaced, and the other's lead to sets
  // that this graph now owns, so both graphs drop theirs.
  forget_edge_label_hint();
  other.forget_edge_label_hint();
  forget_vertex_label_hints();
  other.forget_vertex_label_hints();
  return *this;
}

// The inner block ends the lock before the move passes the mutex's box on to the returned graph.
TraversalGraph TraversalGraph::with_graph_id(Uint128 id) && {
  {
    std::lock_guard lock(*graph_id_mutex_);
    graph_id_ = id;
  }
  return std::move(*this);
}

TraversalGraph TraversalGraph::with_execution_policy(ExecutionPolicy policy) && {
  execution_policy_ = std::move(policy);
  return std::move(*this);
}

std::optional<Uint128> TraversalGraph::graph_id_if_set() const {
  std::lock_guard lock(*graph_id_mutex_);
  return graph_id_;
}

void TraversalGraph::shrink_to_fit() {
  forget_edge_label_hint();  // the label maps are rebuilt
  forget_vertex_label_hints();
  index_.vertex_ids.shrink_to_fit(vertex_key_of());
  index_.edge_ids.shrink_to_fit(edge_key_of());
  for (auto& [label, set] : index_.vertex_label_sets) set.shrink_to_fit();
  for (auto& [label, set] : index_.edge_label_sets) set.shrink_to_fit();
  // rehash(0) makes the table itself as small as its entries allow; the loops above shrank the
  // sets held in it.
  index_.vertex_label_sets.rehash(0);
  index_.edge_label_sets.rehash(0);
  index_.edge_label_positions.shrink_to_fit();
  vertex_generations_.shrink_to_fit();
  edge_generations_.shrink_to_fit();
  // Compacts whether or not it is due and without looking at the memory limit, unlike
  // compact_adjacency_if_due.
  slots_.compact_adjacency();
}

// Returns true when the edge arrays were compacted. A compaction that is due but would pass the
// limit, or whose memory cannot be had, is deferred and gives false, not an error.
bool TraversalGraph::compact_adjacency_if_due() {
  if (!slots_.adjacency_compaction_due()) return false;
  if (const auto limit = resolve_unit_limit(execution_policy_)) {
    std::uint64_t now = base::alloc_tracking::global_live_bytes();
    // A total of 0 is taken as no figure at hand, and the graph's own footprint stands in for it.
    if (now == 0) now = memory::footprint_bytes(*this);
    // The copy exists beside the old arrays for a while, so its size is added to what is live now.
    // With a limit of 1000 and 700 live, a copy of 400 is deferred, while one of 300 goes ahead
    // because 1000 is not above the limit.
    if (now + slots_.adjacency_compaction_bytes() > *limit) {
      slots_.defer_compaction();
      return false;
    }
  }
  try {
    slots_.compact_adjacency();
  } catch (const std::bad_alloc&) {
    // The new block is taken before anything moves: the arrays stay as they were.
    slots_.defer_compaction();
    return false;
  }
#ifdef __GLIBC__
  // The blocks given up lie all over the heap, where the C allocator keeps them for later
  // allocations: handed back, the copy's block takes their place instead of adding to the process.
  ::malloc_trim(0);
#endif
  return true;
}

std::optional<VertexHandle> TraversalGraph::find_vertex(std::string_view id) const {
  if (const auto guess = guessed_vertex_slot(id))
    if (auto found = vertex_at_guess(id, *guess)) return found;
  return find_vertex_indexed(id);
}

namespace {

// Below this bound the tenfold steps in text_rank stay within 64 bits, and the digit counts stay
// within kPowersOfTen.
constexpr std::uint64_t kTextOrderBound = 1'000'000'000'000'000'000ull;  // ids of at most 18 digits

// Entry k is 10 to the power k; the last, k = 19, still fits in 64 bits.
constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
  return p;
}();

// 0 counts as one digit; 9 gives 1 and 10 gives 2. The count stops at 19, the last index of
// kPowersOfTen.
inline int decimal_digits(std::uint64_t n) noexcept {
  int k = 1;
  while (k < 19 && n >= kPowersOfTen[static_cast<std::size_t>(k)]) ++k;
  return k;
}

// How many of the numbers of `digits` digits in lo..hi are below `bound`.
[[gnu::always_inline]] inline std::uint64_t below_of_length(int digits, std::uint64_t bound, std::uint64_t lo,
                                                            std::uint64_t hi) noexcept {
  const auto d = static_cast<std::size_t>(digits);
  // One-digit numbers start at 0, not at 10^0 = 1. For 2 digits, bound 25 and range 5..120, first
  // is 10 and last is 99, so 25 - 10 = 15 numbers are below the bound.
  const std::uint64_t first = std::max(lo, d == 1 ? 0 : kPowersOfTen[d - 1]);
  const std::uint64_t last = std::min(hi, kPowersOfTen[d] - 1);
  // Covers a length with no number in the range and a bound at or below the first one; the
  // unsigned subtraction that follows would wrap for the latter.
  if (first > last || bound <= first) return 0;
  return std::min(bound, last + 1) - first;
}

// The place of `n` among the decimal texts of lo..hi in byte order: per length, the shorter
// texts up to n's prefix of their length (a prefix sorts first), those of its own length below
// it, and the longer ones whose prefix of its length is below it.
std::uint64_t text_rank(std::uint64_t n, std::uint64_t lo, std::uint64_t hi) noexcept {
  // For n = 12 in 1..120: 10 and 11 give 2, the prefix 1 gives 1, and 100..119 give 20. The rank
  // is 23, counted from 0.
  const int own = decimal_digits(n);
  std::uint64_t rank = below_of_length(own, n, lo, hi);
  std::uint64_t prefix = n;
  for (int d = own - 1; d >= 1; --d) {
    prefix /= 10;
    // The + 1 counts the prefix itself, which sorts before n. The loop below leaves scaled out,
    // since n is its prefix and sorts before it.
    rank += below_of_length(d, prefix + 1, lo, hi);
  }
  std::uint64_t scaled = n;
  for (int d = own + 1, top = decimal_digits(hi); d <= top; ++d) {
    scaled *= 10;
    rank += below_of_length(d, scaled, lo, hi);
  }
  return rank;
}

}  // namespace

std::int64_t TraversalGraph::text_ordered_slot_of(std::uint64_t n) const noexcept {
  const TextOrderedIds& t = vertex_slot_guess_.text;
  // The rank treats every number in lo..hi as having a vertex, so the result means something only
  // while t.on is set. -1 says the number is outside the range.
  if (n < t.lo || n > t.hi) return -1;
  return static_cast<std::int64_t>(t.first_slot + text_rank(n, t.lo, t.hi));
}

std::optional<TraversalGraph::VertexGuess> TraversalGraph::text_ordered_vertex_slot(std::string_view id) const noexcept {
  const auto n = numbered_id(id);
  if (!n) return std::nullopt;
  const std::int64_t slot = text_ordered_slot_of(*n);
  if (slot < 0 || slot >= static_cast<std::int64_t>(slots_.vertex_slot_count())) return std::nullopt;
  return VertexGuess{static_cast<std::uint32_t>(slot), vertex_id_key_of(n)};
}

// Follows vertices as they are entered, to tell whether consecutive slots hold numbered ids in
// ascending byte order. The first vertex that breaks the run sets broken, and later calls then
// return at once.
void TraversalGraph::learn_text_ordered_vertex(std::optional<std::uint64_t> n, std::uint32_t slot,
                                               std::string_view id) noexcept {
  TextOrderedIds& t = vertex_slot_guess_.text;
  if (t.broken) return;
  // The slot is compared before the id, so slot - 1 is the vertex learned last when its id is
  // read.
  if (!n || *n >= kTextOrderBound ||
      (t.count > 0 && (slot != t.first_slot + t.count || !(vertex_id_at(slot - 1) < id)))) {
    t = TextOrderedIds{};
    t.broken = true;
    return;
  }
  if (t.count == 0) {
    t.first_slot = slot;
    t.lo = t.hi = *n;
  }
  t.lo = std::min(t.lo, *n);
  t.hi = std::max(t.hi, *n);
  ++t.count;
  // The ids differ, so the range has no gap exactly when its width equals the count. After "1",
  // "10" the width is 10 and the count 2: off. Once "11" and "2" to "9" have followed, both are
  // 11: on.
  t.on = t.hi - t.lo + 1 == t.count;
}

std::optional<VertexHandle> TraversalGraph::find_vertex_indexed(std::string_view id) const {
  // The generation, and the start of the slot (the edge array headers an insert writes next,
  // a line before the id's half the time), are fetched together with the slot's id, not
  // after the ids compare.
  auto slot = index_.vertex_ids.get_hashed(id, text_hash(id), vertex_key_of(), [this](std::uint32_t s) {
    base::prefetch(&vertex_generations_[s]);
    base::prefetch(&slots_.out_list(s));
  });
  if (!slot) return std::nullopt;
  return vertex_handle_at(*slot);
}

// Looks the ids up in the order given and passes the handles on in blocks. An id that is not found
// is left out, so handles do not line up with ids by position; a repeated id yields its handle
// again. Prefetching changes the speed, not the result.
void TraversalGraph::find_vertices(std::span<const std::string_view> ids,
                                   absl::FunctionRef<bool(std::span<const VertexHandle>)> found) const {
  // Per id, what its lookup starts from: the slot its number guesses, or else its number (when
  // it has one) and its hash for the index. Kept in a ring as far ahead as ids are in flight.
  struct Key {
    // Set when the id has no guess: begin returns before hashing a guessed id, so this may be read
    // only while guess is kNoGuess.
    std::uint64_t hash;
    std::uint64_t number;
    std::uint32_t guess;
    bool numbered;
  };
  // Ids this far apart are in flight together; the stages of one id come a third of it apart.
  constexpr std::size_t kAhead = 12;
  // At i = 20, id 32 is begun, id 28 has its map entry fetched, id 24 its slot, and id 20 is
  // resolved.
  constexpr std::size_t kStep = kAhead / 3;
  // Ids i to i + 12 are in use at once, 13 keys, so 16 places keep a new key from overwriting one
  // still needed. The power of two makes the remainder a simple mask.
  constexpr std::size_t kRing = 16;
  static_assert(kRing > kAhead && (kRing & (kRing - 1)) == 0);
  const IdMap& map = index_.vertex_ids;
  const std::size_t n = ids.size();
  const std::uint32_t slot_count = slots_.vertex_slot_count();
  const bool guessing = vertex_slot_guess_.on;
  const bool text_ordered = !guessing && vertex_slot_guess_.text.on;
  const std::int64_t offset = vertex_slot_guess_.offset;
  Key ring[kRing];
  // The key of id `at` and its first fetch: a guessed slot is fetched whole at once, an id the
  // index finds goes through three stages.
  const auto begin = [&](std::size_t at) {
    const std::string_view id = ids[at];
    Key& k = ring[at % kRing];
    const auto number = numbered_id(id);
    k.numbered = number.has_value();
    k.number = number.value_or(0);
    k.guess = kNoGuess;
    if (number && (guessing || text_ordered)) {
      // With an offset of -1, number 1 guesses slot 0. A result outside the slots drops through to
      // the hash and the index.
      const std::int64_t slot =
          guessing ? static_cast<std::int64_t>(*number) + offset : text_ordered_slot_of(*number);
      if (slot >= 0 && slot < static_cast<std::int64_t>(slot_count)) {
        k.guess = static_cast<std::uint32_t>(slot);
        slots_.prefetch_vertex_slot(k.guess);
        base::prefetch(&vertex_generations_[k.guess]);
        return;
      }
    }
    k.hash = text_hash(id);
    map.prefetch_hashed(k.hash);
  };
  const auto fetch = [&](std::size_t at, int stage) {
    // Near the end of the list the later stages run past the last id and have nothing to fetch.
    if (at >= n) return;
    const Key& k = ring[at % kRing];
    if (k.guess != kNoGuess) return;
    const auto number = k.numbered ? std::optional<std::uint64_t>(k.number) : std::nullopt;
    if (stage == 1) return map.prefetch_entry_hashed(number, k.hash);
    // The home slot is a candidate not yet compared with the id, good enough for a prefetch. The
    // bound is tested before an address is formed from it.
    if (auto slot = map.home_slot_hashed(number, k.hash); slot && *slot < slot_count) {
      base::prefetch(&slots_.vertex(*slot));
      base::prefetch(&vertex_generations_[*slot]);
    }
  };
  VertexBlock<256> block;
  // Starts the first ids together. Ids 0 to 7 miss the entry stage and ids 0 to 3 the slot stage
  // too; they are still resolved in full below.
  for (std::size_t i = 0; i < kAhead && i < n; ++i) begin(i);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) begin(i + kAhead);
    fetch(i + kAhead - kStep, 1);
    fetch(i + kAhead - 2 * kStep, 2);
    const Key& k = ring[i % kRing];
    const std::string_view id = ids[i];
    std::optional<VertexHandle> h;
    if (k.guess != kNoGuess) {
      // The ids' slots are what the steps after a start by ids read first: the guess is told
      // by the slot's id, fetched anyway, rather than by its key, one more line to fetch.
      if (slots_.vertex_occupied(k.guess) && same_short_text(slots_.vertex(k.guess).id.view(), id))
        h = vertex_handle_at(k.guess);
      // A wrong guess costs this second search but no result; the hash that begin skipped is
      // worked out inside it.
      if (!h) h = find_vertex_indexed(id);
    } else {
      const auto slot = map.get_numbered(id, k.numbered ? std::optional<std::uint64_t>(k.number) : std::nullopt,
                                         k.hash, vertex_key_of(), [this](std::uint32_t s) {
                                           base::prefetch(&vertex_generations_[s]);
                                           base::prefetch(&slots_.out_list(s));
                                         });
      if (slot) h = vertex_handle_at(*slot);
    }
    // A false from put ends the walk at once, without the final flush.
    if (h && !block.put(*h, found)) return;
  }
  block.flush(found);
}

std::optional<std::uint32_t> TraversalGraph::find_vertex_slot(std::string_view id) const {
  if (const auto guess = guessed_vertex_slot(id))
    if (vertex_at_guess(id, *guess)) return guess->slot;
  // Reached without a guess or after one that failed, as in find_vertex, but the bare slot is
  // returned and no generation is read.
  return index_.vertex_ids.get(id, vertex_key_of());
}

std::optional<EdgeHandle> TraversalGraph::find_edge(std::string_view id) const {
  auto slot = index_.edge_ids.get_hashed(id, text_hash(id), edge_key_of(),
                                         [this](std::uint32_t s) { base::prefetch(&edge_generations_[s]); });
  if (!slot) return std::nullopt;
  return edge_handle_at(*slot);
}

// The order is that of the positions in the id map. The views point at the stored ids, so they
// must not outlive those vertices.
std::vector<std::string_view> TraversalGraph::vertex_ids_in_order() const {
  std::vector<std::string_view> out;
  out.reserve(index_.vertex_ids.size());
  for (std::size_t i = 0; i < index_.vertex_ids.size(); ++i) out.push_back(vertex_id_at(index_.vertex_ids.at(i)));
  return out;
}

std::vector<std::string_view> TraversalGraph::edge_ids_in_order() const {
  std::vector<std::string_view> out;
  out.reserve(index_.edge_ids.size());
  for (std::size_t i = 0; i < index_.edge_ids.size(); ++i) out.push_back(edge_id_at(index_.edge_ids.at(i)));
  return out;
}

const PropertyMap& TraversalGraph::vertex_properties_at(std::uint32_t slot) const noexcept {
  const auto& p = slots_.vertex(slot).properties;
  return p ? *p : empty_property_map();
}

// Creates an empty map on first use, so reading goes through vertex_properties_at, which allocates
// none for the vertex.
PropertyMap& TraversalGraph::vertex_properties_mut(std::uint32_t slot) {
  auto& p = slots_.vertex(slot).properties;
  if (!p) p = std::make_unique<PropertyMap>();
  return *p;
}

// Writes through the returned pointer are not seen here, so edge_keys_ is told beforehand. Null
// means the edge has no map; ensure_edge_properties makes one instead.
PropertyMap* TraversalGraph::edge_properties_mut(std::uint32_t slot) {
  edge_keys_.changed();
  return edge_props_.get(slot);
}

PropertyMap& TraversalGraph::ensure_edge_properties(std::uint32_t slot) {
  edge_keys_.changed();
  return edge_props_.ensure(slot);
}

// current() is read before changed() and handed to follow_map. The erase comes last because
// follow_map still reads the map.
void TraversalGraph::remove_edge_properties(std::uint32_t slot) {
  const bool counted = edge_keys_.current();
  edge_keys_.changed();
  if (const PropertyMap* map = edge_props_.get(slot)) edge_keys_.follow_map(counted, *map, -1);
  edge_props_.erase(slot);
}

std::optional<FootprintCache> TraversalGraph::cached_footprint() const {
  std::lock_guard lock(*footprint_mutex_);
  return footprint_cache_;
}

// Const although it sets the cache, so a caller with read access can store a figure; the mutex
// keeps such callers apart.
void TraversalGraph::store_footprint(FootprintCache cache) const {
  std::lock_guard lock(*footprint_mutex_);
  footprint_cache_ = cache;
}

// A default schema counts as none. The copy is made under the lock, so the caller holds a schema
// of its own.
std::optional<schema::GraphSchema> TraversalGraph::get_schema() const {
  base::SharedGuard guard(schema_->lock);
  if (schema_->schema.is_default()) return std::nullopt;
  return schema_->schema;
}

schema::SchemaMode TraversalGraph::schema_mode() const {
  if (schema_is_none()) return schema::SchemaMode::None;
  base::SharedGuard guard(schema_->lock);
  return schema_->schema.mode();
}

std::optional<value::VertexSlotView> TraversalGraph::vertex(VertexHandle h) const {
  if (!is_live(h)) return std::nullopt;
  value::VertexSlotView view;
  // Points at the shared empty map when the vertex has none, so this pointer is not null.
  view.properties = &vertex_properties_at(h.index);
  view.id = vertex_id_at(h.index);
  view.label_count = slots_.vertex(h.index).labels.size();
  return view;
}

// Neither the handle nor i is checked: the handle must be live and i below the label_count given
// by vertex().
std::string_view TraversalGraph::vertex_label(VertexHandle h, std::size_t i) const {
  return labels_.name(slots_.vertex(h.index).labels[i]);
}

std::optional<value::EdgeSlotView> TraversalGraph::edge(EdgeHandle h) const {
  if (!is_live(h)) return std::nullopt;
  value::EdgeSlotView view;
  // Unlike a vertex's, this pointer can be null, for an edge without properties.
  view.properties = edge_properties_at(h.index);
  view.id = edge_id_at(h.index);
  view.label = edge_label_at(h.index);
  view.source = edge_source_at(h.index);
  view.target = edge_target_at(h.index);
  return view;
}

}  // namespace marrowvine::graph
