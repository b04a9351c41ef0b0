// Bulk loading: inserts of many elements whose ids are known distinct and absent
// from the graph (a snapshot checks that its ids ascend), with the work that is
// cheaper done once for all of them than once per element.
//
// EdgeLoader gives every vertex's edge arrays their final size before the first
// insert and indexes the edge ids, label sets and label counts when it finishes,
// in one pass each in insertion order; until then edge lookups by id and by label
// do not see the new edges. The graph ends exactly as the same inserts one by one
// through insert_edge_raw would leave it.
//
// An EdgeLoader made without degrees takes edges whose endpoints' degrees are not
// known ahead (a streaming import): it counts them as the edges come and enters the
// edges in the arrays, sized once, when it finishes.
//
// VertexSlotFinder resolves vertex ids to slots for a batch of edges: an id that
// is a plain decimal number (every automatic id) is read as a position in a table
// instead of being hashed and compared.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "base/prefetch.hpp"
#include "graph/huge_array.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

class EdgeLoader {
 public:
  // `out_degree[v]` and `in_degree[v]`: how many of the coming edges leave and enter vertex slot v.
  EdgeLoader(TraversalGraph& graph, const std::uint32_t* out_degree, const std::uint32_t* in_degree, std::size_t n);
  EdgeLoader(TraversalGraph& graph, const std::vector<std::uint32_t>& out_degree,
             const std::vector<std::uint32_t>& in_degree)
      : EdgeLoader(graph, out_degree.data(), in_degree.data(), std::min(out_degree.size(), in_degree.size())) {}
  // Degrees counted while adding; every edge waits for finish() to enter its endpoints' arrays.
  // `expected`: how many edges are likely to come (room in the id index), 0 when not known.
  explicit EdgeLoader(TraversalGraph& graph, std::uint64_t expected = 0);
  EdgeLoader(const EdgeLoader&) = delete;
  EdgeLoader& operator=(const EdgeLoader&) = delete;
  ~EdgeLoader() {
    try {
      finish();
    } catch (...) {  // only an edge array given too little room can fail here; finish() reports it
    }
  }

  // The number an edge label is stored as.
  std::uint32_t label_number(std::string_view label) { return graph_.labels_.intern(label); }
  // Inserts an edge between two occupied vertex slots; `label` from label_number() or kNoLabel;
  // a null or empty map stores none.
  void add(std::string_view id, std::uint32_t label, std::uint32_t from, std::uint32_t to,
           value::PropertyMap* properties);
  // As TraversalGraph::add_edge between two occupied vertex slots: the same checks in the same
  // order, the same errors, the same undo entry. The caller vouches that `id` is not the id of an edge it added
  // through this loader before, or says it is with `repeated`; the graph's other edges and the
  // automatic ids this loader gave are checked here.
  GraphResult<std::uint32_t> add_checked(std::optional<std::string_view> id, const std::optional<std::string>& label,
                                         std::uint32_t from, std::uint32_t to, PropertyMap properties, bool repeated);
  // Cache hints for an edge a few inserts ahead.
  void prefetch(std::uint32_t from, std::uint32_t to) const noexcept {
    if (deferred_) {
      if (from < out_count_.size()) base::prefetch(&out_count_[from]);
      if (to < in_count_.size()) base::prefetch(&in_count_[to]);
    } else if (cursors_.empty()) {
      graph_.slots_.prefetch_endpoints(from, to);
    }
  }
  void prefetch_near(std::uint32_t from, std::uint32_t to) const noexcept {
    if (cursors_.empty() && !deferred_) graph_.slots_.prefetch_list_tails(from, to);
  }
  // Indexes what was added; later adds start a new batch.
  void finish();

  // How many threads finish() may use at most; 0 (the default) picks by the batch size and the
  // processors this process may run on. Any count gives the same graph.
  static void set_threads(std::size_t n) noexcept;

 private:
  // Where the next entry of a vertex's edge array goes while the load fills the block laid
  // out for it; {null, null} once the array is on its own (or had no room laid out).
  struct Cursor {
    AdjEntry* next;
    AdjEntry* end;
  };
  // Ends the in-place filling of one array and makes room for one more entry in the usual way.
  void detach(std::uint32_t v, bool out);
  void link(std::uint32_t v, bool out, AdjEntry e) noexcept;
  // Enters the edges added since the last call in their endpoints' arrays, in insertion order.
  void link_all();
  // link_all() on `threads` threads: the entries are sorted out by vertex range, then each
  // thread fills the arrays of its range.
  void link_all_split(std::size_t begin, std::size_t end, std::size_t threads);
  std::uint32_t add_slot(std::string_view id, std::uint32_t label, std::uint32_t from, std::uint32_t to,
                         value::PropertyMap* properties);
  // Gives every vertex below `n` room for the degrees: one block laid out for all (then the
  // cursors fill it, and true) when no vertex has edges yet, else each array grown once.
  bool size_arrays(const std::uint32_t* out_degree, const std::uint32_t* in_degree, std::size_t n);
  // Deferred mode: sizes the arrays for the counted degrees, then enters the waiting edges.
  void link_counted();
  // Indexes the ids, label sets and counts of the edges added since the last call.
  void index_added();

  TraversalGraph& graph_;
  HugeArray<Cursor> cursors_;  // by 2 * vertex slot (+1 for incoming); empty unless filling in place
  std::size_t first_ = 0;   // the id map position of the batch's first edge
  std::size_t linked_ = 0;  // the id map position of the first edge not yet in its endpoints' arrays
  std::uint64_t added_ = 0;
  std::vector<std::uint64_t> label_counts_;  // by label number
  std::vector<std::uint32_t> label_order_;   // label numbers in order of first use
  // Deferred mode: the waiting edges' counts by vertex slot.
  bool deferred_ = false;
  std::vector<std::uint32_t> out_count_, in_count_;
  // The automatic ids given since the loader started (only they can repeat an id unseen by the index).
  absl::flat_hash_set<std::string> auto_ids_;
  // The label add_checked met last and its number: most edges repeat the label before them.
  std::string last_label_;
  std::uint32_t last_label_number_ = kNoLabel;
};

// Vertex inserts whose id index, label member indexes and label counts catch up
// once, in finish(); until then vertex lookups by id and label see none of them.
class VertexLoader {
 public:
  // Room in the id index for `count` more vertices.
  VertexLoader(TraversalGraph& graph, std::uint64_t count);
  VertexLoader(const VertexLoader&) = delete;
  VertexLoader& operator=(const VertexLoader&) = delete;
  ~VertexLoader() { finish(); }

  // As insert_vertex_raw: distinct labels, an id not in the graph.
  VertexHandle add(std::string_view id, const std::vector<std::string>& labels, value::PropertyMap properties);
  void finish();

 private:
  HandleSet<VertexHandle>& members(std::uint32_t label, std::string_view name);

  TraversalGraph& graph_;
  std::uint64_t added_ = 0;
  std::vector<std::uint64_t> label_counts_, primary_counts_;  // by label number
  std::vector<std::uint32_t> label_order_, primary_order_;    // label numbers in order of first use
  std::vector<HandleSet<VertexHandle>*> sets_;                // member sets by label number, while valid
  std::vector<std::uint32_t> touched_;                        // label numbers whose sets wait for indexing
  absl::InlinedVector<std::uint32_t, 4> numbers_;
};

class VertexSlotFinder {
 public:
  // The vertices of the graph as they are now (its id index caught up).
  explicit VertexSlotFinder(const TraversalGraph& graph);

  std::optional<std::uint32_t> find(std::string_view id) const {
    std::uint64_t n;
    if (decimal(id, n)) {
      if (n < table_.size()) {
        const std::uint32_t s = table_[n];
        if (s == 0) return std::nullopt;
        return s - 1;
      }
      if (!large_) return std::nullopt;
    } else if (!other_) {
      return std::nullopt;
    }
    return graph_.find_vertex_slot(id);
  }
  void prefetch(std::string_view id) const noexcept {
    std::uint64_t n;
    if (decimal(id, n) && n < table_.size()) base::prefetch(&table_[n]);
  }

 private:
  // A plain decimal: digits only, no leading zero, at most 18 digits.
  static bool decimal(std::string_view id, std::uint64_t& n) noexcept {
    if (id.empty() || id.size() > 18 || (id[0] == '0' && id.size() > 1)) return false;
    std::uint64_t v = 0;
    for (char c : id) {
      const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
      if (d > 9) return false;
      v = v * 10 + d;
    }
    n = v;
    return true;
  }

  const TraversalGraph& graph_;
  HugeArray<std::uint32_t> table_;  // 1 + vertex slot by decimal id, 0 where none
  bool large_ = false;  // some decimal id lies beyond the table
  bool other_ = false;  // some id is not a plain decimal
};

}  // namespace marrowvine::graph
