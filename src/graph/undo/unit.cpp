// Units of work: opening, committing (budget, sequence bound, commit time,
// hooks) and rolling back, metadata, discards and marks.
#include <algorithm>
#include <atomic>


#include "base/alloc_tracking.hpp"
#include "graph/events.hpp"
#include "graph/memory.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

// Inserts record an id each; wider entries live in boxes.
static_assert(sizeof(UndoEntry) <= 64);

namespace {

constexpr std::uint64_t kMaxSeq = 0xFFFFFFFFFFFFFFFFULL;
constexpr std::string_view kHookPanicReason =
    "a panic unwound through the commit (in a commit hook's before_commit); the unit was rolled back";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxSeq - b ? kMaxSeq : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > kMaxSeq ? kMaxSeq : static_cast<std::uint64_t>(p);
}

std::uint64_t live_elements(const TraversalGraph& g) { return saturating_add(g.vertex_count(), g.edge_count()); }

std::optional<std::uint64_t> builtin_unit_limit(const ExecutionPolicy& policy) {
  const auto limit = policy.default_for("memory.limit");
  if (!limit) return std::nullopt;
  const auto* n = limit->number_if();
  if (n == nullptr || !n->is_int() || n->as_int() <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(n->as_int());
}

// The bytes the unit has grown to, when it has grown; none while it has not.
std::optional<std::uint64_t> observed_bytes(const UnitBaseline& b, const TraversalGraph& g) {
  if (const auto* live = std::get_if<UnitBaseline::LiveBytes>(&b.mode)) {
    const std::uint64_t now = base::alloc_tracking::global_live_bytes();
    if (now <= live->live_bytes) return std::nullopt;
    return now;
  }
  const auto& fp = std::get<UnitBaseline::Footprint>(b.mode);
  const std::uint64_t now = live_elements(g);
  const std::uint64_t grown = now > fp.element_count ? now - fp.element_count : 0;
  if (grown == 0) return std::nullopt;
  return saturating_add(fp.footprint_bytes, saturating_mul(grown, fp.bytes_per_element));
}

}  // namespace

std::optional<std::uint64_t> resolve_unit_limit(const ExecutionPolicy& policy) {
  // Most graphs set no default: every row a loop writes opens a unit, and hashing the key cost
  // more than the rest of opening it.
  if (policy.defaults.empty() || !policy.defaults.contains(std::string_view("memory.limit"))) return std::nullopt;
  return builtin_unit_limit(policy);
}

namespace undo {

void restore_property(value::PropertyMap& map, const value::ResolvedKey& key, PropertyBefore before) {
  // Every later change undone first, the key stands where the write left it: at the recorded
  // place, which one entry's number confirms without a lookup among the others.
  std::optional<std::size_t> at;
  if (key.id() != value::kNoKeyId && before.position < map.size() && map.at(before.position).key_id == key.id()) {
    at = static_cast<std::size_t>(before.position);
  } else {
    at = map.position(key);
  }
  // A value overwritten where it stood goes back in its place: removing and inserting it there
  // would leave the same order.
  if (before.value && at && *at == before.position) {
    map.at_mut(*at).value = std::move(*before.value);
    return;
  }
  if (at) map.remove_at(*at);
  if (before.value) {
    const std::size_t pos = before.position < map.size() ? static_cast<std::size_t>(before.position) : map.size();
    map.insert_at(pos, value::SmallString(key.text()), std::move(*before.value));
  }
}

}  // namespace undo

std::uint64_t UndoLog::fresh_state() noexcept {
  // One count for every log of the process: a graph's log replaced by another's never reads
  // as the state it had.
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t TraversalGraph::begin_outer_undo_unit() {
  if (undo_log_.depth == 0) {
    undo_log_.baseline.reset();
    if (auto limit = resolve_unit_limit(execution_policy_)) {
      UnitBaseline b;
      b.limit = *limit;
      const std::uint64_t live = base::alloc_tracking::global_live_bytes();
      if (live > 0) {
        b.mode = UnitBaseline::LiveBytes{live};
      } else {
        const std::uint64_t footprint = memory::footprint_bytes(*this);
        const std::uint64_t count = live_elements(*this);
        const std::uint64_t per = count == 0 ? 128 : std::max<std::uint64_t>(footprint / count, 128);
        b.mode = UnitBaseline::Footprint{footprint, count, per};
      }
      undo_log_.baseline = b;
    }
  }
  if (undo_log_.depth != 0xFFFFFFFFu) ++undo_log_.depth;
  ++undo_log_.begun;
  return undo_log_.entries.size();
}

GraphResult<void> TraversalGraph::commit_outer_undo_unit(std::uint64_t position) {
  UndoLog& log = undo_log_;
  if (log.depth != 1 || log.entries.empty()) {
    log.close();
    return {};
  }
  if (log.baseline) {
    if (auto observed = observed_bytes(*log.baseline, *this); observed && *observed > log.baseline->limit) {
      GraphError err(GraphError::ResourceLimitExceeded{"commit", "memory.limit", log.baseline->limit, *observed});
      rollback_undo_unit(position, RollbackReason::failed(err));
      return std::unexpected(std::move(err));
    }
  }
  if (log.commit_seq == kMaxSeq) {
    GraphError err(GraphError::SequenceOverflow{"commit sequence number"});
    rollback_undo_unit(position, RollbackReason::failed(err));
    return std::unexpected(std::move(err));
  }
  const std::int64_t now = clock_micros();
  const std::int64_t at = now > log.last_commit_at ? now : log.last_commit_at;
  const std::uint64_t seq = log.commit_seq + 1;
  auto publish = [&] {
    log.commit_seq = seq;
    log.last_commit_at = at;
  };

  if (log.commit_hooks.empty()) {
    publish();
    log.close();
    return {};
  }
  std::vector<Mutation> mutations = std::move(log.spare_mutations);
  derive_mutations_into(0, mutations);
  if (mutations.empty()) {
    // Nothing reaches the hooks, so the position must not move either: a journal would see a gap.
    log.recycle(mutations);
    log.close();
    return {};
  }
  ChangeSet changes;
  changes.metadata = std::exchange(log.metadata, CommitMetadata{});
  changes.mutations = std::move(mutations);
  changes.commit_seq = seq;
  changes.committed_at = at;
  changes.node_sequence = node_sequence_;
  changes.edge_sequence = edge_sequence_;

  std::expected<void, GraphError> verdict;
  try {
    verdict = log.commit_hooks.before_commit(changes);
  } catch (...) {
    undo_to(position);
    log.close();
    const RollbackReason reason = RollbackReason::failed(kHookPanicReason);
    try {
      log.commit_hooks.after_rollback(reason);
    } catch (...) {
      events::emit("a commit hook panicked in after_rollback after a panic");
    }
    throw;
  }
  if (!verdict) {
    undo_to(position);
    log.close();
    log.recycle(changes.mutations);
    log.commit_hooks.after_rollback(RollbackReason::from_error(verdict.error()));
    return std::unexpected(std::move(verdict.error()));
  }
  publish();
  log.close();
  log.commit_hooks.after_commit(changes);
  log.recycle(changes.mutations);
  return {};
}

void TraversalGraph::rollback_undo_unit(std::uint64_t position, RollbackReason reason) {
  UndoLog& log = undo_log_;
  if (log.depth != 1 || log.commit_hooks.empty()) {
    undo_to(position);
    log.close();
    return;
  }
  const bool dirty = log.dirty;
  undo_to(position);
  log.close();
  if (dirty) log.commit_hooks.after_rollback(reason);
}

void TraversalGraph::undo_to(std::uint64_t position) {
  if (undo_log_.entries.size() > position) undo_log_.state = UndoLog::fresh_state();
  while (undo_log_.entries.size() > position) {
    UndoEntry entry = std::move(undo_log_.entries.back());
    undo_log_.entries.pop_back();
    undo_entry(std::move(entry));
  }
}

UndoUnitChanges TraversalGraph::undo_unit_changes(std::uint64_t start) const {
  UndoUnitChanges out;
  if (undo_log_.depth == 0) return out;
  for (std::size_t i = start; i < undo_log_.entries.size(); ++i) {
    const std::size_t tag = undo_log_.entries[i].index();
    if (tag <= 7 || tag == 10 || tag == 11) out.data = true;
    if (tag == 8) out.schema = true;
    if (tag == 9) out.definitions = true;
  }
  return out;
}

void TraversalGraph::set_unit_metadata(CommitMetadata metadata) {
  UndoLog& log = undo_log_;
  if (log.depth == 0) return;
  if (log.depth > 1) {
    log.metadata.merge_missing(std::move(metadata));
    return;
  }
  metadata.merge_missing(std::exchange(log.metadata, CommitMetadata{}));
  log.metadata = std::move(metadata);
}

ChangeSet TraversalGraph::discard_unit(std::uint64_t position) {
  ChangeSet changes;
  changes.mutations = derive_mutations_since(position);
  changes.node_sequence = node_sequence_;
  changes.edge_sequence = edge_sequence_;
  undo_to(position);
  undo_log_.close();
  return changes;
}

GraphResult<Mark> TraversalGraph::mark(std::string_view name) {
  if (undo_log_.depth != 0) {
    return std::unexpected(GraphError(
        GraphError::MarkUnavailable{"a mark cannot be set while a unit (a traversal or a transaction) is open"}));
  }
  return undo_log_.commit_hooks.mark(name, undo_log_.commit_seq, undo_log_.last_commit_at);
}

void TraversalGraph::record_vertex_property(VertexHandle vertex, std::string_view key) {
  if (!undo_log_.unit_open() || !is_live(vertex)) return;
  const PropertyMap& map = vertex_properties_at(vertex.index);
  PropertyBefore before;
  if (auto pos = map.position(key)) {
    before.position = *pos;
    before.value = map.at(*pos).value;
  }
  undo_log_.record(undo::VertexProperty{std::string(vertex_id_at(vertex.index)), std::string(key), std::move(before)});
}

void TraversalGraph::record_edge_property(EdgeHandle edge, std::string_view key) {
  if (!undo_log_.unit_open() || !is_live(edge)) return;
  const PropertyMap* map = edge_properties_at(edge.index);
  PropertyBefore before;
  if (map != nullptr) {
    if (auto pos = map->position(key)) {
      before.position = *pos;
      before.value = map->at(*pos).value;
    }
  }
  undo_log_.record(undo::EdgeProperty{std::string(edge_id_at(edge.index)), std::string(key), std::move(before),
                                      map == nullptr});
}

}  // namespace marrowvine::graph
