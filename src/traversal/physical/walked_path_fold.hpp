// A walked path fold: walks to vertices from each start (lazy barriers between them, and
// simple_path() or cyclic_path() tests with no modulator), then a path() of by() projections
// whose positions the unfold() after it hands to the sum(), mean(), min() or max() right after
// that. The walks are taken depth first from each start, which meets their ends in the plain
// walks' order, so the positions reach the fold in the plain run's order (float sums keep their
// bits). Each position is projected once, where the walk reaches it, and each path test is a
// look at the few objects of the path so far: no traverser, path node or path value is made.
//
// It declines, the plain steps then running on the batch as it came, wherever the plain run
// could end otherwise: a by() that fails, a value the fold takes no number from, a start path
// holding other than vertices, a walk past the traverser limit, the path arena's room or the
// memory check, an expired deadline.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// Where list place `j` is the first of such walks and tests, whole paths kept all along: the
// place of the reduction the fold ends at, else 0.
std::size_t walked_path_fold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                                std::size_t j);

// The walks from the call's step to its reduction over `batch`: the reduction's answer, as its
// step leaves it; none where it declines, the batch left as it was.
std::optional<std::vector<Traverser>> run_walked_path_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                           std::span<const PathRequirement> path_plan,
                                                           const std::vector<Traverser>& batch);

// Where list place `j` is the first of such walks and tests, ending at a tree() that tree roots
// may stand for (physical/tree_roots.hpp): the tree()'s place, else 0. The walks are then taken
// depth first from each start and each start's root goes into the tree's one level as a path
// passing the tests first reaches the tree(): no traverser or path node is made.
std::size_t walked_tree_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                           std::size_t j);
// The walks from the call's step and the tree() ending them over `batch`: the tree()'s one
// answer, its first level alone; none where it declines, the batch left as it was.
std::optional<std::vector<Traverser>> run_walked_tree(TraverserContext& ctx, const executor::StepCall& call,
                                                      std::span<const PathRequirement> path_plan,
                                                      const std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
