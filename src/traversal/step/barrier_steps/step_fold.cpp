/*
 * Answers a whole batch with one traverser, either a list of its values or a seed combined with
 * them one by one. process() checks the bulk total, expands each bulk into single traversers, and
 * only then branches on whether a seed was given. run_limits() supplies the bounds for that
 * expansion and is shared with the grouping step.
 */
#include "traversal/step/barrier_steps/step_fold.hpp"

#include "traversal/bulk.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/literal.hpp"

namespace marrowvine::traversal::step_fold {

ExpansionLimits run_limits(const TraverserContext& ctx) {
    return ExpansionLimits{ctx.options.max_expansion, ctx.options.max_materialized_bytes, ctx.options.memory};
}

void StepFold::fmt(std::string& out) const {
    if (!seed_) {
        out += "fold()";
        return;
    }
    out += "fold(";
    value::literal::write_literal(out, seed_->seed);
    out += ", Operator.";
    out += value::operator_::display(seed_->op);
    out += ')';
}

TResult<std::vector<Traverser>> StepFold::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    // The overflow text speaks of 2^63 - 1; the bulk total refuses at that bound too.
    std::uint64_t total = 0;
    for (const auto& t : batch) {
        // Compared by subtraction because total + bulk could wrap; total never exceeds the bound,
        // so the difference cannot. With total one below the bound, a bulk of 1 passes and a bulk
        // of 2 fails.
        if (t.bulk > 9223372036854775807ull - total) return fail(bulk::overflow("fold"));
        total += t.bulk;
    }
    auto expanded = bulk::expand(std::move(batch), run_limits(ctx), ctx.deadline, "fold");
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    std::vector<Traverser> out;
    if (!seed_) {
        std::vector<TraverserValue> values;
        values.reserve(expanded->size());
        for (auto& t : *expanded) values.push_back(std::move(t.value));
        out.push_back(Traverser::fresh(TraverserValue::array(std::move(values)), ctx.initial_sack));
        return out;
    }
    value::ElementProperty acc = seed_->seed;
    // With sum, a seed of 10 and a value 3 of bulk 2, the expanded batch holds 3 twice and acc
    // goes 10, 13, 16. An empty batch answers the seed itself.
    for (auto& t : *expanded) {
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        auto p = t.value.into_node_property(ctx.reader());
        if (!p) return std::unexpected(std::move(p.error()));
        auto next = value::operator_::apply_owned(seed_->op, std::move(acc), std::move(*p));
        if (!next) return fail(TraverserError(std::move(next.error())));
        acc = std::move(*next);
    }
    out.push_back(Traverser::fresh(TraverserValue::from(std::move(acc)), ctx.initial_sack));
    return out;
}

GraphStep fold_step(std::optional<FoldSeed> seed) { return GraphStep::make<StepFold>("fold", std::move(seed)); }

}  // namespace marrowvine::traversal::step_fold
