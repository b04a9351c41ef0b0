/*
 * Loads many edges or vertices into a graph in batches, storing each element in its slot at once
 * and catching up the id index, label sets and counts in finish(). An edge takes one of three
 * paths through add_slot(): linked straight into its endpoints' arrays, written later through
 * cursors into blocks laid out beforehand, or counted first and linked once the degrees are known.
 * The edge id list doubles as the record of the batch: first_ and linked_ are positions in it
 * where indexing and linking still have to begin. Large edge batches are divided among threads in
 * a way that keeps insertion order. Vertices follow a simpler single-threaded path, and a separate
 * finder maps decimal ids to slots through a table.
 */
#include "graph/bulk_load.hpp"

#include <algorithm>
#include <atomic>

#include "base/parallel_batches.hpp"
#include "base/processors.hpp"
#include "graph/write_checks.hpp"

namespace marrowvine::graph {

namespace {

// One setting shared by all loaders in the process; 0 means no override. Relaxed order is enough
// because the number publishes no other data.
std::atomic<std::size_t> bulk_forced_threads{0};

// Threads for a pass over `items` edges: one for small batches, where starting threads costs
// more than it saves.
std::size_t bulk_threads(std::size_t items) {
  // A forced count bypasses both the small-batch rule and the limit of 16, so even a tiny batch
  // can be made to take the threaded path.
  if (const std::size_t forced = bulk_forced_threads.load(std::memory_order_relaxed); forced > 0) return forced;
  // 65,535 items stay on one thread; from 65,536 on, 6 usable processors give 6 threads and 64
  // give 16.
  if (items < (std::size_t{1} << 16)) return 1;
  return std::min<std::size_t>(base::usable_processors(), 16);
}

constexpr const char* kBulkThreadName = "marrowvine-bulk";

// Runs part(0) .. part(parts - 1), each on a thread of its own where one can start.
template <class Fn>
void bulk_run_parts(std::size_t parts, Fn&& part) {
  base::each_part(parts, kBulkThreadName, part);
}

// Splits [0, n) into `parts` contiguous ranges: range k is [bounds[k], bounds[k + 1]).
std::vector<std::size_t> bulk_even_bounds(std::size_t n, std::size_t parts) {
  std::vector<std::size_t> b(parts + 1);
  // The first n % parts ranges take one extra item: n = 10 and parts = 4 give the bounds 0, 3, 6,
  // 8, 10. With fewer items than parts the last ranges are empty.
  for (std::size_t k = 0; k <= parts; ++k) b[k] = n / parts * k + std::min(k, n % parts);
  return b;
}

}  // namespace

void EdgeLoader::set_threads(std::size_t n) noexcept { bulk_forced_threads.store(n, std::memory_order_relaxed); }

// Deferred mode: cursors_ stays empty until finish() knows the degrees, and both positions start
// at the present end of the id list, so edges already in the graph are neither linked nor indexed
// again.
EdgeLoader::EdgeLoader(TraversalGraph& graph, std::uint64_t expected) : graph_(graph), deferred_(true) {
  auto& ids = graph_.index_.edge_ids;
  if (expected > 0) ids.reserve(ids.size() + expected, graph_.edge_key_of());
  linked_ = ids.size();
  first_ = linked_;
}

EdgeLoader::EdgeLoader(TraversalGraph& graph, const std::uint32_t* out_degree, const std::uint32_t* in_degree,
                       std::size_t n)
    : graph_(graph) {
  linked_ = graph.index_.edge_ids.size();
  // Degrees for slots the graph does not have are dropped, which keeps the loops below inside the
  // slot table.
  n = std::min<std::size_t>(n, graph.vertex_slot_count());
  std::uint64_t total = 0;
  // Each edge leaves exactly one vertex, so the outgoing degrees alone add up to the number of
  // coming edges.
  for (std::size_t v = 0; v < n; ++v) total += out_degree[v];
  size_arrays(out_degree, in_degree, n);
  auto& ids = graph_.index_.edge_ids;
  if (total > 0) ids.reserve(ids.size() + total, graph_.edge_key_of());
  first_ = ids.size();
}

bool EdgeLoader::size_arrays(const std::uint32_t* out_degree, const std::uint32_t* in_degree, std::size_t n) {
  auto& slots = graph_.slots_;
  if (slots.lay_out_adjacency(out_degree, in_degree, n)) {
    const std::uint32_t nv = slots.vertex_slot_count();
    // Two cursors per vertex, outgoing at the even index and incoming at the odd one: vertex 3
    // uses 6 and 7.
    cursors_ = HugeArray<Cursor>(2 * std::size_t{nv});
    for (std::uint32_t v = 0; v < nv; ++v) {
      AdjList& o = slots.out_list_mut(v);
      AdjList& i = slots.in_list_mut(v);
      // A list without room gets a null cursor. Its next equals its end, so the "array is full"
      // test also catches it and sends the entry through detach().
      cursors_[2 * std::size_t{v}] = o.capacity() ? Cursor{o.storage(), o.storage() + o.capacity()} : Cursor{};
      cursors_[2 * std::size_t{v} + 1] = i.capacity() ? Cursor{i.storage(), i.storage() + i.capacity()} : Cursor{};
    }
    return true;
  }
  // Some vertex has edges already: each array is grown once, for the edges to come after the old ones.
  for (std::uint32_t v = 0; v < n; ++v)
    if (out_degree[v] > 0 || in_degree[v] > 0) slots.reserve_adjacency(v, out_degree[v], in_degree[v]);
  // With cursors_ left empty, the caller has to link in the ordinary way: add_slot() through
  // add_edge(), link_counted() by pushing.
  return false;
}

void EdgeLoader::add(std::string_view id, std::uint32_t label, std::uint32_t from, std::uint32_t to,
                     value::PropertyMap* properties) {
  (void)add_slot(id, label, from, to, properties);
}

GraphResult<std::uint32_t> EdgeLoader::add_checked(std::optional<std::string_view> id,
                                                   const std::optional<std::string>& label, std::uint32_t from,
                                                   std::uint32_t to, PropertyMap properties, bool repeated) {
  TraversalGraph& g = graph_;
  // Runs before any id work, so a rejected edge uses up no automatic id and does not raise the
  // sequence.
  if (auto ok = g.prepare_new_edge(label, from, to, properties); !ok) return std::unexpected(std::move(ok.error()));

  std::string auto_id;
  std::string_view eid;
  if (id) {
    eid = *id;
    // An automatic id from this batch is not in the index yet, so a later explicit id equal to it
    // can be caught only through auto_ids_.
    const bool made_here = !auto_ids_.empty() && auto_ids_.contains(absl::string_view(eid.data(), eid.size()));
    // The index holds the edges from before this batch (first_ of them), none of this batch's.
    if (repeated || made_here || (first_ > 0 && g.index_.edge_ids.get(eid, g.edge_key_of())))
      return std::unexpected(GraphError(GraphError::EdgeIdUniqueConstraint{std::string(eid)}));
    if (auto n = write_checks::decimal_id(eid)) g.raise_edge_sequence(*n);
  } else {
    // Explicit decimal ids raise the sequence, so an id made here never repeats one added before.
    auto next = g.next_value_edge_sequence();
    if (!next) return std::unexpected(std::move(next.error()));
    // eid is a view of auto_id, which is declared outside this branch so that the text lives until
    // add_slot() has returned.
    auto_id = std::move(*next);
    auto_ids_.insert(auto_id);
    eid = auto_id;
  }

  // Recorded before the edge is stored, so a failure inside add_slot() finds the entry already in
  // the log.
  if (g.undo_log_.unit_open()) g.undo_log_.record_in_place<undo::EdgeAdded>(eid);
  std::uint32_t number = kNoLabel;
  if (label) {
    // The kNoLabel test matters for the first label: last_label_ starts empty, and an empty label
    // would otherwise match it and be stored without a number. A run of labels A, A, B calls
    // label_number() twice.
    if (last_label_number_ == kNoLabel || *label != last_label_) {
      last_label_number_ = label_number(*label);
      last_label_ = *label;
    }
    number = last_label_number_;
  }
  return add_slot(eid, number, from, to, properties.empty() ? nullptr : &properties);
}

// Common insert path of add() and add_checked(). It makes no checks of its own and leaves the id
// index and the label sets behind until index_added() runs.
std::uint32_t EdgeLoader::add_slot(std::string_view id, std::uint32_t label, std::uint32_t from, std::uint32_t to,
                                   value::PropertyMap* properties) {
  EdgeData data;
  data.id = IdText(id);
  data.label = label;
  std::uint32_t slot;
  if (deferred_) {
    slot = graph_.slots_.add_edge_unlinked(from, to, std::move(data), label);
    // Both count arrays grow together, at least to the graph's slot count. An edge from 7 to 2
    // needs 8 places, but in a graph of 100 slots the first edge makes 100, so later edges rarely
    // resize.
    const std::size_t need = std::size_t{std::max(from, to)} + 1;
    if (out_count_.size() < need) {
      const std::size_t n = std::max<std::size_t>(need, graph_.vertex_slot_count());
      out_count_.resize(n, 0);
      in_count_.resize(n, 0);
    }
    ++out_count_[from];
    ++in_count_[to];
  } else if (cursors_.empty()) {
    slot = graph_.slots_.add_edge(from, to, std::move(data), label);
  } else {
    // Entered in the edge arrays by finish(), in one tight pass.
    slot = graph_.slots_.add_edge_unlinked(from, to, std::move(data), label);
  }
  // A slot seen for the first time starts at generation 1; a slot used before keeps the generation
  // it has.
  auto& gens = graph_.edge_generations_;
  while (gens.size() <= slot) gens.push_back(1);
  if (properties && !properties->empty()) {
    // Read before changed() is called, because follow_map() is to be told the state from before
    // this edge.
    const bool counted = graph_.edge_keys_.current();
    graph_.edge_keys_.changed();
    // The map is handed over as an rvalue, so the caller must not count on its contents
    // afterwards.
    graph_.edge_keys_.follow_map(counted, graph_.edge_props_.put(slot, std::move(*properties)), 1);
  }
  // The position gained here fixes the edge's place in the batch; linking and indexing later walk
  // these positions in order.
  graph_.index_.edge_ids.append_unindexed(slot);
  if (label != kNoLabel) {
    if (label >= label_counts_.size()) label_counts_.resize(std::size_t{label} + 1, 0);
    // The old count being 0 marks the first use in this batch, so a label enters label_order_
    // once.
    if (label_counts_[label]++ == 0) label_order_.push_back(label);
  }
  ++added_;
  return slot;
}

// Called when a cursor has reached its end, which covers a full block and a null cursor. A block
// laid out for 3 entries is first declared filled with 3, then the list is asked for room for 4.
// From then on the null cursor sends entries to push().
void EdgeLoader::detach(std::uint32_t v, bool out) {
  Cursor& c = cursors_[2 * std::size_t{v} + (out ? 0 : 1)];
  AdjList& l = out ? graph_.slots_.out_list_mut(v) : graph_.slots_.in_list_mut(v);
  if (c.next != nullptr) {
    l.filled(static_cast<std::uint32_t>(c.next - l.storage()));
    c = Cursor{};
  }
  l.reserve(std::uint64_t{l.size()} + 1);
}

// Cannot report failure, so room must exist beforehand: either the cursor is short of its end or
// detach() has just run for this list.
void EdgeLoader::link(std::uint32_t v, bool out, AdjEntry e) noexcept {
  Cursor& c = cursors_[2 * std::size_t{v} + (out ? 0 : 1)];
  if (c.next != nullptr) {
    *c.next++ = e;
    return;
  }
  AdjList& l = out ? graph_.slots_.out_list_mut(v) : graph_.slots_.in_list_mut(v);
  l.push(e);  // room made by detach()
}

void EdgeLoader::link_all() {
  auto& ids = graph_.index_.edge_ids;
  auto& slots = graph_.slots_;
  const std::size_t begin = linked_, end = ids.size();
  linked_ = end;  // never entered twice, also when this stops half-way
  if (const std::size_t t = bulk_threads(end - begin); t > 1) {
    link_all_split(begin, end, t);
    return;
  }
  // Stage hints: the cursors of the edge kFar ahead, the places they point to kNear ahead.
  constexpr std::size_t kFar = 32, kNear = 12;
  auto cursor_of = [&](std::size_t p, bool out) -> Cursor& {
    const std::uint32_t e = ids.at(p);
    // Must match the layout made in size_arrays(): outgoing even, incoming odd.
    return cursors_[out ? 2 * std::size_t{slots.source(e)} : 2 * std::size_t{slots.target(e)} + 1];
  };
  for (std::size_t p = begin; p < end; ++p) {
    if (p + kFar < end) {
      base::prefetch(&cursor_of(p + kFar, true));
      base::prefetch(&cursor_of(p + kFar, false));
    }
    if (p + kNear < end) {
      base::prefetch(cursor_of(p + kNear, true).next);
      base::prefetch(cursor_of(p + kNear, false).next);
    }
    const std::uint32_t e = ids.at(p);
    const std::uint32_t from = slots.source(e), to = slots.target(e);
    // An array given less room than it takes moves to a block of its own.
    if (const Cursor& o = cursors_[2 * std::size_t{from}]; o.next == o.end) detach(from, true);
    // Both ends are checked before either entry is written, so an allocation failure in detach()
    // cannot leave an edge entered on one side only.
    if (const Cursor& i = cursors_[2 * std::size_t{to} + 1]; i.next == i.end) detach(to, false);
    const std::uint8_t tag = adj_label_tag(slots.edge(e).label);
    link(from, true, AdjEntry{e, to, tag});
    link(to, false, AdjEntry{e, from, tag});
  }
  // Entries written through cursors are not yet counted by their lists. This pass gives each list
  // its length, also where fewer edges came than were laid out; detached lists have null cursors
  // and are skipped.
  for (std::size_t k = 0; k < cursors_.size(); ++k) {
    const Cursor c = cursors_[k];
    if (c.next == nullptr) continue;
    const auto v = static_cast<std::uint32_t>(k / 2);
    AdjList& l = k % 2 == 0 ? slots.out_list_mut(v) : slots.in_list_mut(v);
    l.filled(static_cast<std::uint32_t>(c.next - l.storage()));
  }
}

// Works in three passes: count entries per slice and vertex range, move them into range order,
// then fill the arrays. No two threads write the same array, and entries that do not fit are added
// on the calling thread.
void EdgeLoader::link_all_split(std::size_t begin, std::size_t end, std::size_t threads) {
  auto& ids = graph_.index_.edge_ids;
  auto& slots = graph_.slots_;
  const std::size_t n = end - begin;
  const std::size_t nv = cursors_.size() / 2;
  // Vertex ranges of about equal room: range q is [vbounds[q], vbounds[q + 1]), and only
  // thread q writes the arrays of its range.
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < cursors_.size(); ++k) total += static_cast<std::uint64_t>(cursors_[k].end - cursors_[k].next);
  // Starting at nv makes the last range end there and leaves ranges the loop does not reach empty.
  std::vector<std::size_t> vbounds(threads + 1, nv);
  vbounds[0] = 0;
  {
    // A range closes once the running room reaches its share. Rooms 4, 1, 1, 2 on 2 threads total
    // 8, and vertex 0 alone reaches half, giving [0, 1) and [1, 4). One very large vertex may
    // close several ranges at once, leaving some empty.
    std::uint64_t run = 0;
    std::size_t part = 1;
    for (std::size_t v = 0; v < nv && part < threads; ++v) {
      run += static_cast<std::uint64_t>(cursors_[2 * v].end - cursors_[2 * v].next) +
             static_cast<std::uint64_t>(cursors_[2 * v + 1].end - cursors_[2 * v + 1].next);
      while (part < threads && run * threads >= total * part) vbounds[part++] = v + 1;
    }
  }
  HugeArray<std::uint8_t> range_of(nv);
  for (std::size_t q = 0; q < threads; ++q)
    for (std::size_t v = vbounds[q]; v < vbounds[q + 1]; ++v) range_of[v] = static_cast<std::uint8_t>(q);
  // Slices of the batch by position, one per thread: slice k is [pbounds[k], pbounds[k + 1]).
  const auto pbounds = bulk_even_bounds(n, threads);
  // How many outgoing (incoming) entries slice k has for range q: counts[(k * threads + q) * 2 (+1)].
  std::vector<std::size_t> counts(threads * threads * 2, 0);
  bulk_run_parts(threads, [&](std::size_t k) {
    // Each slice counts in a row of its own, so the threads need no locking.
    std::size_t* c = &counts[k * threads * 2];
    for (std::size_t p = begin + pbounds[k]; p < begin + pbounds[k + 1]; ++p) {
      const std::uint32_t e = ids.at(p);
      ++c[2 * range_of[slots.source(e)]];
      ++c[2 * range_of[slots.target(e)] + 1];
    }
  });
  // One side at a time, so the entries in transit take the room of one side only.
  struct Pending {
    std::uint32_t vertex;
    AdjEntry entry;
  };
  for (const int side : {0, 1}) {
    // Where slice k's entries for range q start: ranges in order, the slices in order within a
    // range, so each range's entries stay in batch order.
    std::vector<std::size_t> at(threads * threads), rbounds(threads + 1, 0);
    std::size_t sum = 0;
    for (std::size_t q = 0; q < threads; ++q) {
      rbounds[q] = sum;
      for (std::size_t k = 0; k < threads; ++k) {
        // With 2 threads, let slice 0 have 3 and 1 entries for ranges 0 and 1, and slice 1 have 2
        // and 4. Range 0 then starts at 0 for slice 0 and 3 for slice 1, range 1 at 5 and 6, and
        // rbounds becomes 0, 5, 10.
        at[k * threads + q] = sum;
        sum += counts[(k * threads + q) * 2 + static_cast<std::size_t>(side)];
      }
    }
    rbounds[threads] = sum;
    // Each edge gives exactly one entry per side, so n places are filled completely.
    HugeArray<Pending> pending(n);
    bulk_run_parts(threads, [&](std::size_t k) {
      // Slice k advances its own row of start positions. The counts taken earlier keep its targets
      // apart from those of other slices, so both passes must use the same pbounds and range_of.
      std::size_t* dest = &at[k * threads];
      for (std::size_t p = begin + pbounds[k]; p < begin + pbounds[k + 1]; ++p) {
        const std::uint32_t e = ids.at(p);
        const std::uint32_t from = slots.source(e), to = slots.target(e);
        const std::uint32_t v = side == 0 ? from : to;
        pending[dest[range_of[v]]++] = Pending{v, AdjEntry{e, side == 0 ? to : from, adj_label_tag(slots.edge(e).label)}};
      }
    });
    // Entries that find their array full, by position in `pending`, per range.
    std::vector<std::vector<std::size_t>> spill(threads);
    bulk_run_parts(threads, [&](std::size_t q) {
      const std::size_t lo = rbounds[q], hi = rbounds[q + 1];
      constexpr std::size_t kFar = 32, kNear = 12;
      for (std::size_t i = lo; i < hi; ++i) {
        if (i + kFar < hi) base::prefetch(&cursors_[2 * std::size_t{pending[i + kFar].vertex} + side]);
        if (i + kNear < hi) base::prefetch(cursors_[2 * std::size_t{pending[i + kNear].vertex} + side].next);
        const Pending& x = pending[i];
        Cursor& c = cursors_[2 * std::size_t{x.vertex} + side];
        // No list is grown inside a thread. Once a vertex's array is full it stays full for this
        // pass, so its later entries spill too and none overtakes an earlier one.
        if (c.next != c.end)
          *c.next++ = x.entry;
        else
          spill[q].push_back(i);
      }
      for (std::size_t v = vbounds[q]; v < vbounds[q + 1]; ++v) {
        const Cursor& c = cursors_[2 * v + side];
        if (c.next == nullptr) continue;
        AdjList& l = side == 0 ? slots.out_list_mut(static_cast<std::uint32_t>(v))
                               : slots.in_list_mut(static_cast<std::uint32_t>(v));
        l.filled(static_cast<std::uint32_t>(c.next - l.storage()));
      }
    });
    for (const auto& list : spill) {
      // Positions ascend within a range and a vertex belongs to one range, so the spilled entries
      // follow the written ones in batch order. After the first detach() the cursor is null, and
      // further entries for that vertex just have room reserved.
      for (const std::size_t i : list) {
        const Pending& x = pending[i];
        if (const Cursor& c = cursors_[2 * std::size_t{x.vertex} + side]; c.next == c.end) detach(x.vertex, side == 0);
        link(x.vertex, side == 0, x.entry);
      }
    }
  }
}

void EdgeLoader::link_counted() {
  auto& ids = graph_.index_.edge_ids;
  auto& slots = graph_.slots_;
  const std::uint32_t nv = slots.vertex_slot_count();
  // Slots beyond the last one counted get degree 0, so the arrays cover the whole slot table.
  out_count_.resize(nv, 0);
  in_count_.resize(nv, 0);
  // When the blocks could be laid out, nothing is linked here: the cursors are now set and
  // finish() goes on to link_all().
  if (!size_arrays(out_count_.data(), in_count_.data(), nv)) {
    // Some vertex has edges already: the new ones follow them, each array grown once.
    const std::size_t begin = linked_, end = ids.size();
    linked_ = end;
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint32_t e = ids.at(p);
      const std::uint32_t from = slots.source(e), to = slots.target(e);
      const std::uint8_t tag = adj_label_tag(slots.edge(e).label);
      slots.out_list_mut(from).push(AdjEntry{e, to, tag});
      slots.in_list_mut(to).push(AdjEntry{e, from, tag});
    }
  }
  // The next batch counts from zero; the vectors keep their size.
  std::fill(out_count_.begin(), out_count_.end(), 0);
  std::fill(in_count_.begin(), in_count_.end(), 0);
}

void EdgeLoader::finish() {
  // A load that counted its degrees indexes its edges before it links them: should linking fail
  // (memory), the edges are still found by id, so a rollback removes them.
  if (deferred_) {
    index_added();
    if (linked_ < graph_.index_.edge_ids.size()) link_counted();
  }
  if (!cursors_.empty()) {
    link_all();
    // Without cursors, later adds to a loader made with degrees are linked at once by add_edge(),
    // while a deferred loader goes on counting.
    cursors_ = {};
  }
  // Does the indexing for a loader made with degrees; in deferred mode it has been done above and
  // this call returns early.
  index_added();
}

void EdgeLoader::index_added() {
  auto& ids = graph_.index_.edge_ids;
  if (added_ == 0 && !ids.has_unindexed()) return;
  // Only the edges from first_ on count towards the choice of threads, not the size of the whole
  // graph.
  ids.index_appended_split(graph_.edge_key_of(), bulk_threads(ids.size() - first_),
                           [](std::size_t parts, auto&& part) { bulk_run_parts(parts, part); });
  graph_.statistics_.edge_count += added_;
  added_ = 0;
  // The label entries in order of first use, as one-by-one inserts make them.
  std::vector<SlotSet*> sets(label_counts_.size(), nullptr);
  for (std::uint32_t l : label_order_) {
    const std::string_view name = graph_.labels_.name(l);
    auto c = graph_.statistics_.edge_labels.find(name);
    if (c == graph_.statistics_.edge_labels.end())
      graph_.statistics_.edge_labels.emplace(std::string(name), label_counts_[l]);
    else
      c->second += label_counts_[l];
    if (graph_.index_.edge_label_sets.find(name) == graph_.index_.edge_label_sets.end())
      graph_.index_.edge_label_sets.emplace(std::string(name), SlotSet{});
  }
  // Pointers are taken in a second loop, after the last emplace, since adding an entry to the map
  // may move the others.
  for (std::uint32_t l : label_order_) sets[l] = &graph_.index_.edge_label_sets.find(graph_.labels_.name(l))->second;
  if (!label_order_.empty()) {
    for (std::size_t p = first_; p < ids.size(); ++p) {
      const std::uint32_t slot = ids.at(p);
      const std::uint32_t l = graph_.slots_.edge(slot).label;
      if (l != kNoLabel) sets[l]->insert(slot, graph_.index_.edge_label_positions);
    }
  }
  label_counts_.clear();
  label_order_.clear();
  // The index now holds this batch, so add_checked() finds its automatic ids there and auto_ids_
  // can be emptied.
  first_ = ids.size();
  auto_ids_.clear();
}

VertexLoader::VertexLoader(TraversalGraph& graph, std::uint64_t count) : graph_(graph) {
  graph_.forget_vertex_label_hints();  // the load adds entries to the label maps
  if (count > 0) graph_.reserve_for_load(count, 0);
}

// Finds a label's member set, keeping pointers by label number to save the lookup by name. The
// returned reference holds until a call adds a new label to the map, so use it before asking for
// another.
HandleSet<VertexHandle>& VertexLoader::members(std::uint32_t label, std::string_view name) {
  if (label >= sets_.size()) sets_.resize(std::size_t{label} + 1, nullptr);
  if (sets_[label] != nullptr) return *sets_[label];
  auto& all = graph_.index_.vertex_label_sets;
  auto it = all.find(name);
  if (it == all.end()) {
    // A new entry may move the others.
    it = all.emplace(std::string(name), HandleSet<VertexHandle>{}).first;
    // Dropping all cached pointers costs one more lookup per label; keeping them could leave some
    // pointing at moved sets.
    std::fill(sets_.begin(), sets_.end(), nullptr);
  }
  sets_[label] = &it->second;
  return it->second;
}

VertexHandle VertexLoader::add(std::string_view id, const std::vector<std::string>& labels,
                               value::PropertyMap properties) {
  auto& slots = graph_.slots_;
  // Asks for the slot ahead of the insert, so the generation and the handle are ready before
  // add_vertex() takes the data.
  const std::uint32_t slot = slots.next_vertex_slot();
  auto& gens = graph_.vertex_generations_;
  while (gens.size() <= slot) gens.push_back(1);
  const VertexHandle handle{slot, gens[slot]};

  numbers_.clear();
  for (const auto& l : labels) numbers_.push_back(graph_.labels_.intern(l));
  VertexData data;
  data.id = IdText(id);
  data.labels.reserve(numbers_.size());
  for (std::uint32_t l : numbers_) data.labels.push_back(l);
  if (!properties.empty()) data.properties = std::make_unique<value::PropertyMap>(std::move(properties));
  // Computed while data still owns its labels; add_vertex() below receives it by move.
  const std::uint32_t tag = vertex_tag_of(data.labels.data(), data.labels.size());
  const auto number = numbered_id(id);
  slots.add_vertex(std::move(data), tag, vertex_id_key_of(number));
  graph_.index_.vertex_ids.append_unindexed(slot);
  graph_.learn_text_ordered_vertex(number, slot, id);
  ++added_;

  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    const std::uint32_t l = numbers_[i];
    if (l >= label_counts_.size()) {
      label_counts_.resize(std::size_t{l} + 1, 0);
      // Grown and cleared together with label_counts_, so the one size check covers both.
      primary_counts_.resize(std::size_t{l} + 1, 0);
    }
    if (label_counts_[l]++ == 0) label_order_.push_back(l);
    // The first label is the primary one. Labels A, B add one to the label counts of both but to
    // the primary count of A alone; a vertex without labels adds to neither.
    if (i == 0 && primary_counts_[l]++ == 0) primary_order_.push_back(l);
    HandleSet<VertexHandle>& set = members(l, labels[i]);
    // Tested before the append, so a thousand vertices with one label put it in touched_ once, not
    // a thousand times.
    if (!set.has_unindexed()) touched_.push_back(l);
    set.append_unindexed(handle);
  }
  return handle;
}

void VertexLoader::finish() {
  graph_.forget_vertex_label_hints();
  auto& ids = graph_.index_.vertex_ids;
  // Lets the destructor call finish() again after an explicit call without counting anything
  // twice.
  if (added_ == 0 && !ids.has_unindexed()) return;
  ids.index_appended(graph_.vertex_key_of());
  for (std::uint32_t l : touched_) members(l, graph_.labels_.name(l)).index_appended();
  touched_.clear();
  auto& stats = graph_.statistics_;
  stats.vertex_count += added_;
  added_ = 0;
  // Adds the batch's counts to the map, making entries in order of first use. It clears the counts
  // but not the order lists, which are cleared below.
  auto add_counts = [&](CountMap& map, const std::vector<std::uint32_t>& order, std::vector<std::uint64_t>& counts) {
    for (std::uint32_t l : order) {
      const std::string_view name = graph_.labels_.name(l);
      auto it = map.find(name);
      if (it == map.end())
        map.emplace(std::string(name), counts[l]);
      else
        it->second += counts[l];
    }
    counts.clear();
  };
  add_counts(stats.vertex_labels, label_order_, label_counts_);
  add_counts(stats.primary_vertex_labels, primary_order_, primary_counts_);
  label_order_.clear();
  primary_order_.clear();
}

// Makes two passes over the occupied slots: the first finds how long the table must be and which
// kinds of id exist, the second fills it. Vertices added later are not in the table, so build a
// new finder after adding some.
VertexSlotFinder::VertexSlotFinder(const TraversalGraph& graph) : graph_(graph) {
  const std::uint32_t n = graph.vertex_slot_count();
  // Automatic ids run from 1 up; a table a few times the vertex count covers them and more.
  const std::uint64_t bound = std::uint64_t{graph.vertex_count()} * 2 + 1024;
  // With 1,000 vertices the bound is 3,024: id 3023 fits the table, while id 5000 only sets
  // large_, so one huge id cannot blow up the table.
  std::uint64_t top = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!graph.vertex_slot_occupied(v)) continue;
    std::uint64_t d;
    if (!decimal(graph.vertex_id_at(v), d)) {
      other_ = true;
    } else if (d >= bound) {
      large_ = true;
    } else if (d + 1 > top) {
      // One past the highest id that fits, so the table is no longer than needed and is empty when
      // no id fits.
      top = d + 1;
    }
  }
  table_ = HugeArray<std::uint32_t>(static_cast<std::size_t>(top));
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!graph.vertex_slot_occupied(v)) continue;
    std::uint64_t d;
    // Stores the slot plus one to keep 0 free for "no such vertex": id 7 in slot 4 is stored as 5,
    // and find() returns 4.
    if (decimal(graph.vertex_id_at(v), d) && d < top) table_[static_cast<std::size_t>(d)] = v + 1;
  }
}

}  // namespace marrowvine::graph
