// The loading interface persistence builds graphs through: direct inserts
// without the checks of ordinary writes, the lineage id, the journal hook, the
// commit position and clearing for a reload.
#include "graph/traversal_graph.hpp"
#include "value/uuid.hpp"

namespace marrowvine::graph {

// Replaces the schema without checking the elements already stored. mode_none repeats in an atomic
// whether the mode is None, so both change under one exclusive guard.
void TraversalGraph::load_schema(schema::GraphSchema schema) {
  base::ExclusiveGuard guard(schema_->lock);
  schema_->schema = std::move(schema);
  schema_->mode_none.store(schema_->schema.mode() == schema::SchemaMode::None, std::memory_order_release);
}

void TraversalGraph::load_definition(definition::Definition definition) { catalog_.insert(std::move(definition)); }

GraphResult<VertexHandle> TraversalGraph::load_vertex(std::string_view id, const std::vector<std::string>& labels,
                                                      PropertyMap properties) {
  if (find_vertex(id)) return std::unexpected(GraphError(GraphError::VertexIdUniqueConstraint{std::string(id)}));
  return insert_vertex_raw(id, labels, std::move(properties));
}

// Both ends must already be in the graph, so vertices are loaded before the edges that join them.
// All three lookups come before the insert, so an error adds nothing.
GraphResult<EdgeHandle> TraversalGraph::load_edge(std::string_view id, const std::optional<std::string>& label,
                                                  std::string_view out_id, std::string_view in_id,
                                                  PropertyMap properties) {
  if (find_edge(id)) return std::unexpected(GraphError(GraphError::EdgeIdUniqueConstraint{std::string(id)}));
  auto from = find_vertex(out_id);
  if (!from) return std::unexpected(GraphError(GraphError::VertexNotFound{std::string(out_id)}));
  auto to = find_vertex(in_id);
  if (!to) return std::unexpected(GraphError(GraphError::VertexNotFound{std::string(in_id)}));
  return insert_edge_raw(id, label, std::move(properties), *from, *to);
}

// The counts come on top of what is held: with 100 vertices and 50 more to come, room for 150 is
// reserved.
void TraversalGraph::reserve_for_load(std::uint64_t more_vertices, std::uint64_t more_edges) {
  if (more_vertices > 0) index_.vertex_ids.reserve(index_.vertex_ids.size() + more_vertices, vertex_key_of());
  if (more_edges > 0) index_.edge_ids.reserve(index_.edge_ids.size() + more_edges, edge_key_of());
}

// Compression runs first, so the room it frees can be given back by the shrink.
void TraversalGraph::finish_load() {
  compression_load_pass();
  shrink_to_fit();
}

// Made at the first request and then kept; the mutex lets callers that ask at the same time get
// the same id.
Uint128 TraversalGraph::graph_id() {
  std::lock_guard lock(*graph_id_mutex_);
  if (!graph_id_) {
    const value::Uuid u = value::uuid::new_v7();
    graph_id_ = (static_cast<Uint128>(u.hi) << 64) | u.lo;
  }
  return *graph_id_;
}

void TraversalGraph::set_graph_id(Uint128 id) {
  std::lock_guard lock(*graph_id_mutex_);
  graph_id_ = id;
}

// Takes ownership of the journal; when it is refused, the journal is destroyed with the parameter.
GraphResult<void> TraversalGraph::attach_journal(std::unique_ptr<JournalHook> journal) {
  if (undo_log_.depth != 0) {
    return std::unexpected(GraphError(GraphError::Unsupported{"attaching a journal while a unit is open"}));
  }
  if (undo_log_.commit_hooks.journal) {
    return std::unexpected(GraphError(GraphError::Unsupported{"a second journal on one graph"}));
  }
  undo_log_.commit_hooks.journal = std::move(journal);
  return {};
}

// Raises each value on its own and never lowers one: from commit 10 at time 500, a call with 8 and
// 600 gives 10 and 600.
void TraversalGraph::raise_position(std::uint64_t commit_seq, std::int64_t time) {
  if (commit_seq > undo_log_.commit_seq) undo_log_.commit_seq = commit_seq;
  if (time > undo_log_.last_commit_at) undo_log_.last_commit_at = time;
}

// Moves out the commit hooks, the journal among them, and the execution policy before the
// assignment replaces them, then puts them back.
void TraversalGraph::clear() {
  CommitHooks hooks = std::move(undo_log_.commit_hooks);
  ExecutionPolicy policy = std::move(execution_policy_);
  *this = TraversalGraph();
  undo_log_.commit_hooks = std::move(hooks);
  execution_policy_ = std::move(policy);
}

}  // namespace marrowvine::graph
