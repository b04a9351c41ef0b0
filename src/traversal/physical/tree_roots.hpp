// Tree roots: a tree() with no by() whose tree only the count(Scope.local) right after it reads.
// The count reads the number of the tree's first level alone, so the tree is made with that level
// only: each traverser's root object, once, mapped to an empty tree, in first-arrival order as
// tree() keys them. The count(Scope.local) then runs as ever on that tree. It declines, tree()
// then running on the batch as it came, where the step would refuse to run or the deadline
// expires.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Whether tree roots may stand for the tree() at list place `i`: a tree() with no by(), whose answer
// no path keeps, then count(Scope.local).
bool tree_roots_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The tree() at the call's step over `batch`, its first level alone: the one traverser it
// answers; none where it declines.
std::optional<std::vector<Traverser>> run_tree_roots(TraverserContext& ctx, const executor::StepCall& call,
                                                     const std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
