/*
 * Answers by()s that count a vertex's edges from the store's degree arrays, without running the
 * child. The constructor settles once which by()s can be answered so and takes the degrees. For
 * each row, count() then reads them by slot, and prefetch() asks for the same entries ahead.
 */
#include "traversal/physical/degree_counted_bys.hpp"

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::physical {

DegreeCountedBys::DegreeCountedBys(const TraverserContext& ctx, const std::vector<By>& bys, std::size_t rows) {
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store || rows < kFewestRows || ctx.profiling() || !direct_run::context_allows(ctx)) return;
    std::vector<std::uint8_t> walks(bys.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < bys.size(); ++i) {
        const auto* child = bys[i].as<By::Traversal>();
        // Only where the by() would take the child's direct count: elsewhere its run decides.
        if (!child || !child->level.direct_countable()) continue;
        const auto* walk =
            direct_run::counted_walk(child->level.steps, direct_run::planned_shape(child->level.steps));
        // The degrees are not split by label, so a walk that takes only some labels cannot be read
        // from them.
        if (!walk || !step::navigation::EdgeLabelTest(*store, *walk).all()) continue;
        // Kept one up, as 0 marks a by() not answered here: a walk of value 0 is stored as 1, and
        // count() takes the 1 off.
        walks[i] = static_cast<std::uint8_t>(1 + static_cast<std::uint8_t>(walk->walk()));
        any = true;
    }
    if (!any) return;
    auto degrees = store->vertex_degrees();
    if (!degrees || degrees->size() != store->vertex_slot_count()) return;
    // Set only once every test has passed: until then walks_ is empty, and count() returns none
    // before it touches degrees_.
    store_ = store;
    degrees_ = std::move(degrees);
    walks_ = std::move(walks);
}

std::optional<std::int64_t> DegreeCountedBys::count(TraverserContext& ctx, std::size_t i,
                                                    value::VertexHandle vertex) const {
    using step::navigation::Walk;
    if (i >= walks_.size() || walks_[i] == 0 || vertex.index >= degrees_->size()) return std::nullopt;
    if (!ctx.tick()) return std::nullopt;
    // A vertex that is gone has no edges to cross.
    if (!store_->is_live(vertex)) return 0;
    const auto walk = static_cast<Walk>(walks_[i] - 1);
    const std::uint64_t out = degrees_->out[vertex.index];
    const std::uint64_t in = degrees_->in[vertex.index];
    // With 3 out and 2 in, Out gives 3, In gives 2 and any other walk 5.
    return static_cast<std::int64_t>(walk == Walk::Out ? out : walk == Walk::In ? in : out + in);
}

void DegreeCountedBys::prefetch(value::VertexHandle vertex) const {
    if (vertex.index >= degrees_->size()) return;
    store_->prefetch_vertex_generation(vertex.index);
    base::prefetch(&degrees_->out[vertex.index]);
    base::prefetch(&degrees_->in[vertex.index]);
}

}  // namespace marrowvine::traversal::physical
