/*
 * Answers a filter for a whole batch from two runs: the filter itself on the first traverser, then
 * its child once over the others. Checks that can decline all come first, so an empty optional
 * means no step has run and no tick was spent. The first run supplies both the verdict and the
 * tick cost per unit, from which the deadline charge for the rest is worked out.
 */
#include "traversal/physical/effect_batch.hpp"

#include "base/internal_fault.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"

namespace marrowvine::traversal::physical {
namespace {

template <class Kind>
bool holds(const TraverserContext& ctx, const std::string& key) {
    // A key not yet stored counts as not holding the kind, so it never makes the batch decline.
    const auto found = ctx.side_effects.find(key);
    return found != ctx.side_effects.end() && std::holds_alternative<Kind>(found->second.kind);
}

// Whether the side effects the level writes and reads hold what a run over many units would
// treat otherwise than the runs one unit at a time (see effect_batch.hpp).
bool batch_differs(const TraverserContext& ctx, const AnonymousTraversal& child) {
    for (const GraphStep& s : child.steps) {
        if (s.is(StepKind::SideEffect)) {
            const auto* list = dynamic_cast<const step_aggregate::StepAggregate*>(&s.side_effect());
            if (list && holds<SideEffectValue::ReducedValue>(ctx, list->key())) return true;
        } else if (s.is(StepKind::Barrier)) {
            const auto* cap = dynamic_cast<const step_cap::StepCap*>(&s.barrier());
            // A cap() without keys names nothing to look up here, so it cannot force a decline.
            if (!cap || !cap->keys()) continue;
            for (const auto& key : *cap->keys()) {
                if (holds<SideEffectValue::Subgraph>(ctx, key)) return true;
            }
        }
    }
    return false;
}

std::uint32_t ticks(const TraverserContext& ctx) { return ctx.deadline ? ctx.deadline->ticks() : 0; }

}  // namespace

std::optional<TResult<bool>> effect_batch(TraverserContext& ctx, const GraphStepFilter& f,
                                          const std::vector<Traverser>& batch) {
    if (batch.size() < 2) return std::nullopt;
    const auto test = f.existence_test();
    if (!test || test->children.size() != 1) return std::nullopt;
    const AnonymousTraversal& child = *test->children.front();
    if (!(child.level_runs & kEffectBatchRun) || ctx.profiling() || !allowed(ctx, Operator::EffectBatch)) {
        return std::nullopt;
    }
    // The first traverser is left out, as it runs alone: bulks 5, 2, 3 give 5 units to hold
    // against the limit. A sum that overflows declines too.
    std::uint64_t units = 0;
    for (std::size_t i = 1; i < batch.size(); ++i) {
        if (__builtin_add_overflow(units, batch[i].bulk, &units)) return std::nullopt;
    }
    if (units > ctx.options.max_traversers || batch_differs(ctx, child)) return std::nullopt;

    // The first traverser as the filter runs it: what it meets first, the plain run meets first.
    const std::uint32_t before = ticks(ctx);
    if (auto s = executor::sample_one(ctx); !s) return std::unexpected(std::move(s.error()));
    auto first = f.surviving_bulk(ctx, batch.front());
    if (!first) return std::unexpected(std::move(first.error()));
    const bool keeps = *first != 0;
    // The filter samples the deadline once a traverser; the child once a unit besides its own
    // ticks where the bulk is split into units (per_unit_or_once).
    const std::uint64_t b0 = batch.front().bulk;
    // The subtracted tick is sample_one's above; the 32-bit cast keeps the difference right if the
    // counter wraps. With no deadline these figures mean nothing and go unused.
    const std::uint64_t taken = std::uint32_t(ticks(ctx) - before) - 1;
    // With bulk 3 and 15 ticks taken, each unit cost 5: its own sample and 4 in the child. A later
    // traverser of bulk 2 then owes 1 + 2 * 5 = 11, one of bulk 1 owes 1 + 4 = 5.
    const std::uint64_t unit_ticks = b0 > 1 ? taken / b0 - 1 : taken;
    std::uint64_t owed = 0;
    for (std::size_t i = 1; i < batch.size(); ++i) {
        const std::uint64_t b = batch[i].bulk;
        owed += 1 + (b > 1 ? b * (1 + unit_ticks) : unit_ticks);
    }
    const std::uint32_t start = ticks(ctx);
    auto all = child.exists_for_all(ctx, std::span(batch).subspan(1));
    if (!all) return std::unexpected(std::move(all.error()));
    // Combine::None inverts the child's answer, so there a dropped first traverser means the child
    // must yield for the rest; otherwise both answers must agree.
    if (*all != (keeps != (test->combine == GraphStepFilter::ExistenceTest::Combine::None))) {
        throw InternalFault("an effect batch's child answered otherwise than its first run");
    }
    if (ctx.deadline) {
        // Drops the ticks the joint run took, so that only the owed ones count.
        ctx.deadline->rewind(start);
        for (; owed > 0;) {
            // The 64-bit debt is paid in slices of at most 2^30, which fit the 32-bit count.
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(owed, std::uint64_t{1} << 30));
            if (auto s = ctx.tick(n); !s) return std::unexpected(std::move(s.error()));
            owed -= n;
        }
    }
    return keeps;
}

}  // namespace marrowvine::traversal::physical
