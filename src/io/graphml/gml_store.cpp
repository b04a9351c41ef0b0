/*
 * Adds the elements of one document in document order, nodes straight to the graph and edges to a
 * bulk loader that puts them in place at the end. Ids are first resolved to places, counted from 0
 * in order of appearance, and a place is the index of the node's handle in `handles_`. That holds
 * only while resolving and adding see the same elements in the same order.
 */
#include "io/graphml/gml_store.hpp"

#include "base/prefetch.hpp"
#include "io/graphml/declared.hpp"

namespace marrowvine::io {

std::expected<void, error::IOError> GmlStore::add(GmlElement& e) {
  if (!e.edge) {
    if (auto l = gml_lift_declared(graph_, true, e.labels, e.data); !l) return l;
    auto added = graph_.add_vertex(std::string_view(e.id), std::move(e.labels), std::move(e.data));
    if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
    // A repeated id ended the import above: every id here is new.
    if (!e.resolved) resolve(e);
    // Pushing here keeps the handle at the place resolving gave the node: the third node has place
    // 2 and lands in handles_[2].
    handles_.push_back(*added);
    return budget_tick();
  }
  // Only nodes before the edge have a place, so an edge written ahead of one of its nodes ends as
  // VertexNotFound.
  if (!e.resolved) resolve(e);
  // Edges name only the nodes of this document, not those the graph held before.
  if (e.source_at == kGmlMissing)
    return std::unexpected(
        error::IOError(error::IOError::Graph{error::GraphError(error::GraphError::VertexNotFound{e.source})}));
  if (e.target_at == kGmlMissing)
    return std::unexpected(
        error::IOError(error::IOError::Graph{error::GraphError(error::GraphError::VertexNotFound{e.target})}));
  const graph::VertexHandle source = handles_[e.source_at], target = handles_[e.target_at];
  if (e.label) {
    if (auto l = gml_lift_declared(graph_, false, std::span<const std::string>(&*e.label, 1), e.data); !l) return l;
  }
  // The edges enter their endpoints' edge arrays and the indexes together at the end.
  std::optional<std::string_view> id;
  if (e.has_id) id = e.id;
  auto added = edges_.add_checked(id, e.label, source.index, target.index, std::move(e.data), e.repeated_id);
  if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
  return budget_tick();
}

void GmlStore::resolve(GmlElement& e) {
  // Marked so that `add` does not resolve again: a second pass would move the node counter on and
  // shift later places, or find an edge's own id already taken.
  e.resolved = true;
  if (!e.edge) {
    nodes_.try_emplace(e.id, nodes_seen_++);
    return;
  }
  const auto s = nodes_.find(absl::string_view(e.source));
  e.source_at = s == nodes_.end() ? kGmlMissing : s->second;
  const auto t = nodes_.find(absl::string_view(e.target));
  e.target_at = t == nodes_.end() ? kGmlMissing : t->second;
  e.repeated_id = e.has_id && !edge_ids_.insert(e.id).second;
}

void GmlStore::prefetch_resolve(const GmlElement& e) const {
  if (!e.edge) return;
  nodes_.prefetch(absl::string_view(e.source));
  nodes_.prefetch(absl::string_view(e.target));
  if (e.has_id) edge_ids_.prefetch(absl::string_view(e.id));
}

void GmlStore::finish() {
  // Comes before the trimming, as it is what fills the edge arrays.
  edges_.finish();
  graph_.shrink_to_fit();
}

void GmlStore::prefetch(const GmlElement& e) const {
  if (!e.edge) return;
  if (!e.resolved) {
    nodes_.prefetch(absl::string_view(e.source));
    nodes_.prefetch(absl::string_view(e.target));
    return;
  }
  // Resolving may run ahead of adding, so a place can still lie past the end of `handles_`.
  if (e.source_at < handles_.size()) base::prefetch(&handles_[e.source_at]);
  if (e.target_at < handles_.size()) base::prefetch(&handles_[e.target_at]);
}

// Reads the handles themselves to get the indexes, so it pays off once `prefetch` has brought them
// in.
void GmlStore::prefetch_store(const GmlElement& e, bool near) const {
  if (!e.edge || !e.resolved || e.source_at >= handles_.size() || e.target_at >= handles_.size()) return;
  const auto from = handles_[e.source_at].index, to = handles_[e.target_at].index;
  if (near)
    edges_.prefetch_near(from, to);
  else
    edges_.prefetch(from, to);
}

std::expected<void, error::IOError> GmlStore::budget_tick() {
  if (!tick_) return {};
  if (auto t = tick_(graph_); !t) return std::unexpected(error::IOError(error::IOError::Graph{std::move(t.error())}));
  return {};
}

}  // namespace marrowvine::io
