// A by() child that is one walk and then count(), answered for a vertex from the degrees the
// store keeps for the graph as it stands: the vertex degrees where the walk names no label, the
// kept label degrees where every label it names has a column there. That is what the child's
// direct count gives (count_of(): the walk's passing entries of a live vertex, none of a gone
// one), with the one deadline sample it takes, and no entry of the vertex's arrays is read.
// A sort by such a child (order().by(__.in_("e").count())) reads 4 bytes a vertex instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/prefetch.hpp"
#include "graph/edge_label_degrees.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_degrees.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

class KeptHopCount {
 public:
    // None where `child` is no such walk, the run would not take its direct count (or is
    // profiled: the child's run names itself there), or the store keeps no degrees the walk
    // can be read from.
    static std::optional<KeptHopCount> of(const TraverserContext& ctx, const AnonymousTraversal& child) {
        using step::navigation::EdgeLabelTest;
        const graph::TraversalGraph* store = ctx.graph.store();
        if (!store || ctx.profiling() || !child.direct_countable() || !direct_run::context_allows(ctx)) {
            return std::nullopt;
        }
        const auto* walk = direct_run::counted_walk(child.steps, direct_run::planned_shape(child.steps));
        if (!walk) return std::nullopt;
        KeptHopCount kept;
        kept.store_ = store;
        kept.outs_ = walk->walk() != step::navigation::Walk::In;
        kept.ins_ = walk->walk() != step::navigation::Walk::Out;
        kept.test_ = std::make_unique<EdgeLabelTest>(*store, *walk);
        if (kept.test_->all()) {
            kept.degrees_ = store->vertex_degrees();
            if (!kept.degrees_ || kept.degrees_->size() != store->vertex_slot_count()) return std::nullopt;
            kept.test_.reset();
            return kept;
        }
        kept.label_degrees_ = store->edge_label_degrees();
        if (!kept.label_degrees_ || !kept.test_->take_counts(*kept.label_degrees_)) return std::nullopt;
        return kept;
    }

    // The count of the child for the vertex `h` of a traverser of bulk 1; the outer none on
    // the deadline, which the child's run meets again.
    std::optional<std::int64_t> count(TraverserContext& ctx, value::VertexHandle h) const {
        if (!ctx.tick()) return std::nullopt;
        // Liveness from the label byte: a count of the kept degrees reads nothing else of the slot.
        if (!store_->is_live_by_tag(h)) return 0;
        if (test_) return std::int64_t(test_->passing_at(h.index, outs_, ins_));
        const std::uint64_t out = outs_ ? degrees_->out[h.index] : 0;
        const std::uint64_t in = ins_ ? degrees_->in[h.index] : 0;
        return std::int64_t(out + in);
    }

    // Asks for what count() reads of the vertex in `slot`.
    void prefetch(std::uint32_t slot) const {
        if (slot >= store_->vertex_slot_count()) return;
        store_->prefetch_vertex_generation(slot);
        if (degrees_) {
            base::prefetch(&degrees_->out[slot]);
            base::prefetch(&degrees_->in[slot]);
        } else {
            const std::size_t row = std::size_t{slot} * label_degrees_->width;
            if (outs_) base::prefetch(&label_degrees_->out[row]);
            if (ins_) base::prefetch(&label_degrees_->in[row]);
        }
    }

 private:
    KeptHopCount() = default;

    const graph::TraversalGraph* store_ = nullptr;
    bool outs_ = false, ins_ = false;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    std::shared_ptr<const graph::EdgeLabelDegrees> label_degrees_;
    // The walk's label test reading the label degrees (take_counts()); none for the vertex degrees.
    std::unique_ptr<step::navigation::EdgeLabelTest> test_;
};

}  // namespace marrowvine::traversal::physical
