// The store's half of the import: adds the elements read, in their order.
#pragma once

#include <expected>
#include <vector>

#include "graph/bulk_load.hpp"
#include "io/graphml/element.hpp"

namespace marrowvine::io {

class GmlStore {
 public:
  GmlStore(graph::TraversalGraph& graph, const BudgetTick& tick) : graph_(graph), tick_(tick) {}

  std::expected<void, error::IOError> add(GmlElement& e);

  // What adding an element needs to know of the elements before it: a node's place among the
  // document's nodes, an edge's endpoints' places and whether its id was given before. Done in
  // document order; it touches nothing the adding does, so it may run on another thread
  // ahead of it. A node takes its place whether or not adding it succeeds: its failure ends the
  // import.
  void resolve(GmlElement& e);

  // Fetches ahead what resolving an element later reads.
  void prefetch_resolve(const GmlElement& e) const;

  void finish();

  // Fetches ahead what adding an element later reads.
  void prefetch(const GmlElement& e) const;
  // Closer ahead, for a resolved edge: what the store reads and writes adding it; `near` the
  // closest.
  void prefetch_store(const GmlElement& e, bool near) const;

 private:
  std::expected<void, error::IOError> budget_tick();

  graph::TraversalGraph& graph_;
  const BudgetTick& tick_;
  // Resolving's: the document's nodes so far by id, with their places, and the ids the document
  // gave its edges so far (the loader's index sees none of them yet).
  absl::flat_hash_map<std::string, std::size_t> nodes_;
  std::size_t nodes_seen_ = 0;
  absl::flat_hash_set<std::string> edge_ids_;
  // Adding's: the document's nodes added, by place.
  std::vector<graph::VertexHandle> handles_;
  // Declared last: whatever ends the import, the edges are in place before the caller sees the graph.
  graph::EdgeLoader edges_{graph_};
};

// Adds each element as soon as it is read.
class GmlDirect final : public GmlSink {
 public:
  explicit GmlDirect(GmlStore& store) : store_(store) {}
  GmlElement& slot() override { return slot_.emplace(); }
  bool commit() override {
    auto r = store_.add(*slot_);
    if (!r) error_ = std::move(r.error());
    return r.has_value();
  }
  std::optional<error::IOError>& error() { return error_; }

 private:
  GmlStore& store_;
  std::optional<GmlElement> slot_;
  std::optional<error::IOError> error_;
};

}  // namespace marrowvine::io
