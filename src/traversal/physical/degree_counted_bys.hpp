// by() children counted from the store's kept degrees. A child that is one hop with no label
// list and then count() gives a live vertex the length of its edge arrays, as count_of() counts
// the hop; the degrees kept for the graph as it stands hold those lengths in 8 bytes a vertex
// slot, so a row of such counts reads them there instead of the vertex's slot and its arrays.
// Defined beside its one user, the projected rows (projected_rows.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graph/vertex_degrees.hpp"
#include "traversal/step/by.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::physical {

class DegreeCountedBys {
 public:
    // The fewest rows that ask for the degrees: a few rows read their vertices' arrays sooner.
    static constexpr std::size_t kFewestRows = 16;

    // For `bys` as a run on `ctx` reads them for `rows` traversers. None is taken when no by()
    // is such a child, when the store keeps no degrees for the graph as it stands (they are made
    // on the second ask, as the folds ask for them), when
    // the child's direct run is off, or when the run is profiled (the child's run names itself
    // there).
    DegreeCountedBys(const TraverserContext& ctx, const std::vector<By>& bys, std::size_t rows);
    bool any() const { return degrees_ != nullptr; }
    // What by() `i` gives `vertex`, the deadline sample of the child's hop taken as its run
    // takes it; none: the child runs as ever (nothing taken).
    std::optional<std::int64_t> count(TraverserContext& ctx, std::size_t i, value::VertexHandle vertex) const;
    // Asks for what count() will read of `vertex`.
    void prefetch(value::VertexHandle vertex) const;

 private:
    const graph::TraversalGraph* store_ = nullptr;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    // For each by(): 0 when it is not counted here, else 1 + the hop's direction.
    std::vector<std::uint8_t> walks_;
    bool reads_out_ = false;  // some counted hop reads the out-degrees
    bool reads_in_ = false;   // and the in-degrees
};

}  // namespace marrowvine::traversal::physical
