// A sack() read only by the sum(), mean(), min() or max() right after it (sack_fold): each
// traverser's sack goes straight into the reduction's fold, as the fold takes the value sack()
// would have made it, and no traverser value is made. Planned once with the level (plan.hpp
// marks the sack()); it declines, leaving the batch as it was, wherever the plain run could end
// otherwise: a sack the fold fails on (a text, a list, a sum past the integers), a limit or
// budget the plain run would meet, an expired deadline.
#pragma once

#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Whether a sack fold may start at list place `i`: sack(), keeping no path, then a sum(),
// mean(), min() or max() with no modulator or count() after it.
bool sack_fold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The sack() at the call's step and the reduction after it, run over `batch`, which is left
// holding the reduction's answer as its step leaves it: false when it declines (the batch is
// then as it was).
bool run_sack_fold(TraverserContext& ctx, const executor::StepCall& call, std::span<const PathRequirement> path_plan,
                   std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
