// A traversal source made for a store graph: `traversal` reads it under a
// shared reference, `traversal_mut` may change it. The source starts with no
// steps, empty option and side-effect maps, no sack and no restrictions; it
// owns the run view it is bound to, so it stays valid as long as it lives and
// the graph does.
#pragma once

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"

namespace marrowvine::traversal {

class StoreTraversal {
 public:
    explicit StoreTraversal(const graph::TraversalGraph& graph) : run_(graph), source_(run_) {}
    explicit StoreTraversal(graph::TraversalGraph& graph) : run_(graph), source_(run_) {}
    // The source points at the run view it owns, so the pair never moves.
    StoreTraversal(const StoreTraversal&) = delete;
    StoreTraversal& operator=(const StoreTraversal&) = delete;

    GraphTraversalSource& source() noexcept { return source_; }
    GraphTraversalSource* operator->() noexcept { return &source_; }

 private:
    TraversalGraphRun run_;
    GraphTraversalSource source_;
};

inline StoreTraversal traversal(const graph::TraversalGraph& graph) { return StoreTraversal(graph); }
inline StoreTraversal traversal_mut(graph::TraversalGraph& graph) { return StoreTraversal(graph); }

}  // namespace marrowvine::traversal
