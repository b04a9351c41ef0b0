// The end key read: a child that takes one end of an edge and reads one key there
// (__.out_v().values(k), __.in_v().values(k)) gives at most one result, the end's reference
// under the key where the end holds it. A by() reading such a child's first result, or a
// group_count() keyed by it, reads that end's key straight from the store (from the key's
// column where the column key read is open, else from the end's map), with no child run.
//
// The plan marks such a level (kEndKeyRun) where the direct list run may take it: no path
// needed, no side effect, nothing drawn. A run reads so only where the child's run would give
// that answer: a live edge of the store in hand (an edge property, a removed edge, any other
// value are the child's to answer, with its errors), outside a profile (whose rows the child's
// run fills), under the run's guard. Where it reads, it ticks as the child's direct run does.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

// The end a level of that shape takes and the values() reading its key; none for any other level.
struct EndKeyShape {
    bool source = true;  // out_v(); else in_v()
    const step_values::StepValues* values = nullptr;
};

inline std::optional<EndKeyShape> end_key_shape(const AnonymousTraversal& level) {
    if (level.steps.size() != 2 || !level.steps[0].is(StepKind::FlatMap) || !level.steps[1].is(StepKind::FlatMap)) {
        return std::nullopt;
    }
    const auto* end = level.steps[0].flat_map().as_edge_end();
    const auto* values = level.steps[1].flat_map().as_values();
    if (!end || !values || !values->single_key()) return std::nullopt;
    // An element's own attributes are no key of its map.
    if (value::is_element_key(values->keys()->front())) return std::nullopt;
    if (end->end() != step::navigation::End::Out && end->end() != step::navigation::End::In) return std::nullopt;
    return EndKeyShape{end->end() == step::navigation::End::Out, values};
}

// The end of the edge `t` holds that the child's first step reaches (`source`: out_v()); none
// where the child's run must answer: no live edge of `store` in hand.
inline std::optional<graph::VertexHandle> end_key_end(const graph::TraversalGraph& store, bool source,
                                                      const Traverser& t) {
    const auto* e = t.value.as<value::tv::Edge>();
    if (!e || !store.is_live(e->handle)) return std::nullopt;
    if (e->ends_known()) return store.vertex_handle_at(source ? e->source : e->target);
    return source ? store.edge_source_at(e->handle.index) : store.edge_target_at(e->handle.index);
}

// Ticks as the child's direct run does: one for each step, one for the end it makes and one for
// a reference values() makes (`held`). False where a deadline met must be the child's run's to
// report, with the ticks as they were.
inline bool end_key_ticks(TraverserContext& ctx, bool held) {
    if (!ctx.deadline) return true;
    const std::uint32_t before = ctx.deadline->ticks();
    if (ctx.tick(held ? 4 : 3)) return true;
    ctx.deadline->rewind(before);
    return false;
}

// Whether the run lets the end key read take `level` (the plan's mark, the guard, no profile).
inline bool end_key_allowed(const TraverserContext& ctx, const AnonymousTraversal& level) {
    return (level.level_runs & kEndKeyRun) && ctx.graph.store() && !ctx.profiling() &&
           direct_run::context_allows(ctx) && allowed(ctx, Operator::EndKeyRead);
}

// The value of the first result of such a child `level` from `t` (a by()'s read of it): the
// end's reference under the key, or nothing; none where the child's run must answer. Out of line:
// every by() child read asks it first, and most children are of no such shape.
[[gnu::noinline]] inline std::optional<std::optional<TraverserValue>> end_key_first(TraverserContext& ctx,
                                                                  const AnonymousTraversal& level, const Traverser& t) {
    if (!end_key_allowed(ctx, level)) return std::nullopt;
    const auto shape = end_key_shape(level);
    if (!shape) return std::nullopt;
    const graph::TraversalGraph& store = *ctx.graph.store();
    const auto v = end_key_end(store, shape->source, t);
    if (!v) return std::nullopt;
    const std::string& key = shape->values->keys()->front();
    std::optional<bool> holds;
    // As values() reads it: the key's column where the column key read is open, else the map.
    if (ctx.column_keys) holds = ctx.column_keys->holds(value::tv::Vertex{*v}, key);
    if (!holds) {
        const value::PropertyMap* props = store.vertex_properties(*v);
        holds = props && props->contains(*shape->values->single_key());
    }
    if (!end_key_ticks(ctx, *holds)) return std::nullopt;
    if (!*holds) return std::optional<TraverserValue>();
    return std::optional<TraverserValue>(TraverserValue::vertex_property(value::SmallString(key), *v, true));
}

// The end key read of many edges, as a group_count() keyed by the child reads them: what each
// end holds under the key, from the key's column where the column key read is open.
class EndKeyRead {
 public:
    // Open for `level` where the plan marked it and the run allows it; `reads` is about how many
    // edges the caller will read (the column is asked for only for a read of a good share).
    EndKeyRead(TraverserContext& ctx, const AnonymousTraversal& level, std::uint64_t reads) : ctx_(ctx) {
        if (!end_key_allowed(ctx, level)) return;
        const auto shape = end_key_shape(level);
        if (!shape) return;
        store_ = ctx.graph.store();
        source_ = shape->source;
        key_.emplace(*store_, shape->values->keys()->front());
        if (ctx.column_keys) key_->take_column(reads);
    }
    bool active() const { return store_ != nullptr; }
    // Whether the ends' keys are read from the key's column (else from the ends' maps).
    bool in_column() const { return key_ && key_->has_column(); }

    // What the end the child reaches from `t` holds under the key; none where the child's run
    // must answer.
    std::optional<step::support::HeldKey> read(const Traverser& t) const {
        const auto v = end_key_end(*store_, source_, t);
        if (!v) return std::nullopt;
        return key_->read(*v);
    }
    // Counts the child's ticks for a read the caller answers from; false where a deadline met is
    // the child's run's to report.
    bool answered(const step::support::HeldKey& h) {
        return end_key_ticks(ctx_, h.kind != step::support::HeldKey::kMissing);
    }

    // Asks for what held() will read of `t`, in two stages: the edge's ends first, then
    // (`ends_in`) the end's column entry or slot.
    void prefetch(const Traverser& t, bool ends_in) const {
        const auto* e = t.value.as<value::tv::Edge>();
        if (!e) return;
        if (!ends_in) {
            if (!e->ends_known()) store_->prefetch_edge_slot(e->handle.index);
            return;
        }
        std::uint32_t slot = source_ ? e->source : e->target;
        if (!e->ends_known()) {
            // The end's slot from the edge's record the first stage asked for: its handle would
            // wait on the generation this stage only asks for.
            if (!store_->edge_slot_occupied(e->handle.index)) return;
            slot = source_ ? store_->slots().source(e->handle.index) : store_->slots().target(e->handle.index);
        }
        if (key_->has_column()) {
            key_->prefetch_held(slot);
        } else {
            store_->prefetch_vertex_generation(slot);
        }
    }

 private:
    TraverserContext& ctx_;
    const graph::TraversalGraph* store_ = nullptr;
    bool source_ = true;
    std::optional<step::support::StoredKey> key_;
};

}  // namespace marrowvine::traversal::physical
