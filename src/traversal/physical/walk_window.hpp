// Windows over the slots a walk fold carries (physical/walk_fold.hpp): a skip(), limit(),
// range() or tail() among the fold's stages keeps, of the slots in the order the plain run's
// traversers stand in, the places that step keeps of that batch. A slot of bulk k stands for k
// units: k traversers the plain run holds one after another, or one traverser of bulk k once a
// merge has bulked the run. Either way the step's cut by units (bulk::slice_units, which its
// cut by traversers is where every bulk is 1) is the cut of the slots by their bulks, a slot
// that straddles an edge of the window keeping the units inside it.
//
// Right after a walk to vertices the window is cut as the walk goes: the ends before it are
// counted where they lie (the kept degrees or kept label degrees, else the arrays) and not made,
// and the walk stops at the window's end where the walk's whole output is known to fit the plain
// run's limits (its length bounded by the longest arrays, else counted); a tail() counts the
// walk's whole output first, from the last slot back, and walks from the slot its window starts
// in. The deadline is sampled for the slots and ends counted or made, as the walk samples them.
//
// The distinct ends an edge scan of labels hands an out_v() or in_v(), counted by the dedup() and
// count() after them: a vertex is among them when its out-array (for out_v()) or in-array (for
// in_v()) holds an edge of one of the labels, which the kept label degrees tell from one row a
// slot, where the edges themselves lie anywhere. The plain run's checks hold for the scan's and
// the end step's batches (the labels' edge count) and for the dedup()'s (the count), and the
// deadline is sampled as the walk fold's edge scan samples it, once an edge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::graph {
struct EdgeLabelDegrees;
struct VertexDegrees;
}  // namespace marrowvine::graph

namespace marrowvine::traversal::step::navigation {
class EdgeLabelTest;
class VertexWalkStep;
}  // namespace marrowvine::traversal::step::navigation

namespace marrowvine::traversal::physical {

// The ends of one walk from each vertex slot, counted where they are cheapest to read: the kept
// degrees for a walk along every entry, the kept label degrees for a labelled one where they
// hold its labels (the test then reads them), else the arrays and, for a label test, their entries.
class EndCounts {
 public:
    EndCounts(const graph::TraversalGraph& g, const step::navigation::VertexWalkStep& w,
              step::navigation::EdgeLabelTest& test);
    ~EndCounts();

    // Asks for what counting `slot` reads.
    void fetch(std::uint32_t slot) const;
    // The ends from `slot`; kVacant for a slot the degrees mark vacant, which no walk starts from.
    static constexpr std::uint64_t kVacant = UINT64_MAX;
    std::uint64_t at(std::uint32_t slot);
    // The longest output of the walk from one vertex, where the kept degrees tell it.
    std::optional<std::uint64_t> longest() const;

 private:
    const graph::TraversalGraph& g_;
    step::navigation::EdgeLabelTest& test_;
    bool outs_, ins_;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    std::shared_ptr<const graph::EdgeLabelDegrees> label_degrees_;
};

// The ends the walk `w` makes from every vertex: each live edge it may cross (of its labels)
// once a direction, from the store's counts.
std::uint64_t every_vertex_ends(const graph::TraversalGraph& g, const step::navigation::VertexWalkStep& w);

// The units a slicing step keeps: those after the leading `skip`, at most `keep` of them
// (UINT64_MAX: to the end); for a tail(), the last `keep` of the whole.
struct SlotWindow {
    std::uint64_t skip = 0;
    std::uint64_t keep = UINT64_MAX;
    bool from_end = false;
};

// The window of a skip(), limit(), range() or tail(); none for a range() of bounds the step
// fails on (the plain run meets the error) and for any other step.
std::optional<SlotWindow> slot_window(const GraphStep& step);

// Whether a walk fold takes the slicing step as a stage: a window of bounds slot_window() takes
// that reads past the leading kStreamedEnds units (a skip() or tail() reads them all). A window
// ending before is the streamed run's, which stops there having made no more than that, where
// the fold would have gathered all its starts and walked every walk before the last whole.
inline constexpr std::uint64_t kStreamedEnds = 16384;
bool window_stage(const GraphStep& step);

// The window of `second` over what `first` keeps, where both count from the start; none where
// either is a tail().
std::optional<SlotWindow> then(const SlotWindow& first, const SlotWindow& second);

// Cuts `slots`, each of the bulk at its place in `bulks` (all 1 where `bulks` is empty), to the
// window. Bulks are kept empty where they were.
void cut_slots(const SlotWindow& window, std::vector<std::uint32_t>& slots, std::vector<std::uint64_t>& bulks);

// The ends the walk `w` makes from `slots` (bulks as above) that lie in the window, into `out`
// and `out_bulks` (cleared first; `out_bulks` left empty where `bulks` is). True with them made;
// false where the plain run would not succeed or the fold must give up (the walk's whole output
// past the limits, the deadline, a bulk past 2^64); none, nothing made, where it does not apply
// (a walk to edges, one that makes nothing): the walk and the cut then run on their own.
// `distinct`: each vertex stands in `slots` at most once, so the walk crosses each edge at most
// once a direction.
std::optional<bool> walk_window(TraverserContext& ctx, const graph::TraversalGraph& g,
                                const step::navigation::VertexWalkStep& w, const SlotWindow& window, bool distinct,
                                std::span<const std::uint32_t> slots, std::span<const std::uint64_t> bulks,
                                std::vector<std::uint32_t>& out, std::vector<std::uint64_t>& out_bulks);

// walk_window() of a tail() over the walk `w` from every vertex of the store `g` in slot order,
// as a scan of them all hands them on, the slots not gathered: the walk's whole output is the
// store's count of the edges it crosses, and the slot where the tail starts is found from the
// last vertex back. The kept ends go into `out` (cleared first), each one unit. The scan's and
// the walk's deadline samples are taken, and the limits asked of the walk's whole output. True
// with them made; false where the plain run would not succeed; none where it does not apply.
std::optional<bool> scan_walk_tail(TraverserContext& ctx, const graph::TraversalGraph& g,
                                   const step::navigation::VertexWalkStep& w, std::uint64_t keep,
                                   std::vector<std::uint32_t>& out);

// The count of distinct sources (`sources`) or targets of the edges the scan `init` finds: an
// edge scan of labels, no ids or property filters, over the store `g`. None where the kept
// label degrees do not hold every label the scan names, or where the plain run would not
// succeed (the limits, the deadline): the fold then reads the edges.
std::optional<std::uint64_t> distinct_edge_ends(TraverserContext& ctx, const graph::TraversalGraph& g,
                                                const GraphStepInit& init, bool sources);

}  // namespace marrowvine::traversal::physical
