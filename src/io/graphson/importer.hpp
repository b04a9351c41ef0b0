// Adds what the reader parsed to the graph: vertices at once, edge copies held back until every
// vertex is in, then resolved and checked (on several threads) and added in the input's order.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "graph/bulk_load.hpp"
#include "io/graphson/pool.hpp"

namespace marrowvine::io::graphson {

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct IdEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

class Importer {
 public:
  Importer(graph::TraversalGraph& graph, const BudgetTick& tick) : graph_(graph), tick_(tick) {}

  ReportBuilder report;
  bool wrapped = false;
  std::uint64_t vertices_added = 0;
  std::uint64_t edges_added = 0;

  std::string position(std::uint64_t p) const;

  std::expected<void, error::IOError> read_wrapped(PhysicalValue document);

  std::expected<void, error::IOError> vertex(PhysicalValue value, std::uint64_t pos);

  void buffer_edges(PhysicalValue value, bool is_out, const std::string& vertex_id, std::uint32_t vertex_slot,
                    std::uint64_t pos);

  // Adds one parsed line of the line form.
  std::expected<void, error::IOError> line(LineBatch& b, ParsedLine& p);

  // Takes over what parsing made for a batch's copies, before its lines are added.
  void adopt(LineBatch& b);

  LabelNames& labels() { return labels_; }

  // `threads` besides the calling one resolve and check the held copies, each at least `per_thread` of them.
  std::expected<void, error::IOError> edges(std::size_t threads, std::size_t per_thread);

 private:
  std::expected<void, error::IOError> tick();

  template <class F>
  void note_lazy(const ImportNoteKind& kind, F&& make) {
    if (report.keeps_example(kind)) {
      report.note(kind, make());
    } else {
      report.count(kind);
    }
  }

  void note_skip(const ValueSkip& s, std::string example);

  static constexpr std::uint8_t kHadOutE = 1;
  static constexpr std::size_t kAhead = 8;
  static constexpr std::size_t kNearLimit = 64;

  // What becomes of an inE copy: its outE copy was added and agrees or disagrees with it, its
  // source listed outE (that copy stands for it), or it is added with the other end in `other_slot`.
  struct InVerdict {
    enum Kind : std::uint8_t { kAgrees, kDisagrees, kCovered, kAdd };
    Kind kind = kAdd;
    std::uint32_t other_slot = graph::kNoIndex;
  };

  // The inE copies of one vertex come together, and their outE copies mostly ended at that vertex:
  // its in-edges, listed once, answer their id lookups before the id index is asked.
  struct NearEdges {
    std::vector<std::uint32_t> edges;
    std::uint32_t vertex = graph::kNoIndex;
  };

  // Only reads the graph and this importer, so that several threads may check at once.
  InVerdict check_in_copy(const PendingEdge& e, const std::array<std::string_view, 3>& t, NearEdges& near) const;

  // The verdicts on all held inE copies, in their order, against the graph as it stands.
  std::vector<InVerdict> check_in_copies(std::size_t threads, std::size_t per_thread);

  // Never kNoKey.
  static std::uint64_t id_hash(std::string_view id);
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

  // The hashes of the ids that more than one held outE copy gives. Most ids come once: a bit per
  // bucket of hashes, set twice, picks out the few hashes that may repeat, and only those are sorted.
  absl::flat_hash_set<std::uint64_t> shared_out_ids(std::vector<std::uint64_t> keys) const;

  // Digits only, no leading zero, at most 18 of them.
  static bool plain_decimal(std::string_view id, std::uint64_t& n);

  // A vertex this import added: a plain decimal id in the table when it fits, any other in the map.
  void remember(std::string_view id, std::uint32_t slot);

  // Whether this import added a vertex with this id.
  bool added_vertex(std::string_view id) const;

  std::uint8_t flags_of(std::uint32_t slot) const { return slot < vertex_flags_.size() ? vertex_flags_[slot] : 0; }
  // The slot of the vertex with this id: one this import added, else one the graph held before.
  std::uint32_t endpoint(std::string_view id) const;

  // The slot of the edge this import added under a file-given id.
  std::optional<std::uint32_t> added_edge(std::string_view id) const;

  // Whether a copy names the same label and endpoints as the stored edge.
  bool same_edge(std::uint32_t slot, const PendingEdge& e, std::string_view other, bool is_out) const;

  // An outE copy under an id this import added (to the edge in `slot`): dropped, with a note unless
  // it is the same edge.
  void repeated_out_copy(std::uint32_t slot, const PendingEdge& e, const std::array<std::string_view, 3>& t);

  PropertyMap edge_properties(const PendingEdge& e, std::string_view code);

  // The slot of the edge added, or kNoIndex when the copy was skipped. The outE copies go through
  // `loader`, which the caller vouches never saw their ids.
  std::expected<std::uint32_t, error::IOError> add_edge(const PendingEdge& e, const std::array<std::string_view, 3>& t,
                                                        bool is_out, graph::EdgeLoader* loader);

  graph::TraversalGraph& graph_;
  const BudgetTick& tick_;
  // Held copies, their texts, labels and decoded property maps (general path).
  HeldCopies out_edges_;
  HeldCopies in_edges_;
  TextArena text_;
  LabelNames labels_;
  LabelCache label_cache_;
  // By label number, once an edge of it is added.
  std::vector<std::optional<std::optional<std::string>>> label_forms_;
  // The decoded maps: the general path's, and those of each batch parsed ahead (a block each).
  static constexpr std::uint64_t kGeneralMaps = 0xFFFFFFFFu;
  std::deque<PropertyMap> props_;
  std::deque<std::vector<PropertyMap>> map_blocks_;
  // Where the texts and maps of the batch being added went (added to their handles).
  std::uint64_t batch_texts_ = 0, batch_maps_ = 0;
  // The vertices this import added, by id: whether an id is used in the file, and the endpoints.
  // The plain decimal ids: 1 + slot by id, 0 where none. Not whole once a decimal id too large for
  // it was added (then a miss asks the map).
  std::vector<std::uint32_t> decimal_slots_;
  bool decimal_whole_ = true;
  // The other ids.
  absl::flat_hash_map<std::string, std::uint32_t, IdHash, IdEq> vertex_slots_;
  std::uint64_t remembered_ = 0;
  // By vertex slot: kHadOutE.
  std::vector<std::uint8_t> vertex_flags_;
  // By edge slot: added by this import under an id the file gave.
  std::vector<bool> edge_given_id_;
};

}  // namespace marrowvine::io::graphson
