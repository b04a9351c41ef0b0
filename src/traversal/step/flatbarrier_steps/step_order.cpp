#include "traversal/step/flatbarrier_steps/step_order.hpp"

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {
namespace step_order {

void StepOrder::fmt(std::string& out) const {
    out += "order()";
    clauses_.fmt_clauses(out);
}

TResult<std::vector<Traverser>> StepOrder::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (auto e = clauses_.by_check.check("order")) return std::unexpected(std::move(*e));
    return clauses_.sort(std::move(batch), ctx, true);
}

bool StepOrder::push_modulator_by(By by, std::string_view) {
    clauses_.push_by(std::move(by));
    return false;
}

PathRequirement StepOrder::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    return clauses_.analyze_paths(analysis);
}

GraphStep order_step() { return GraphStep::make<StepOrder>(StepKind::FlatBarrier, "order"); }

}  // namespace step_order

AnonymousTraversal AnonymousTraversal::order() && {
    push_step(step_order::order_step());
    return std::move(*this);
}

}  // namespace marrowvine::traversal
