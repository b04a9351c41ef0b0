// The physical planning stage. After the optimizer and the path analysis, one
// pass over each level chooses, once, where a shortcut operator of the
// executor loop may take over from the general executor, and marks the step
// where its run of steps would start. The loop offers a step to an operator
// only where the plan marked it; everywhere else it runs the step itself. Each
// mark is the operator's own test of the steps it would cover, and holds the
// run of steps it planned where the operator needs it (the barrier a scan sink
// runs into, a streamed run's length with and without merging lazy barriers:
// the step's LoopMark); what only the run can tell (the batch it is handed,
// the guard of operators.hpp, the limits it must reproduce) the operator
// checks when it is reached, and it gives up there by the contract of
// operators.hpp.
//
// Operators that take over a whole child level (a direct child run, the
// existence fold, the group fold) are chosen for the level the same way, once,
// and its owner asks the level for them when it runs it.
#pragma once

#include <cstdint>
#include <span>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {
class AnonymousTraversal;
}

namespace marrowvine::traversal::physical {

// The loop operators a step may start, one bit each.
enum LoopStart : std::uint8_t {
    kScanSinkAt = 1u << 0,
    kWalkFoldAt = 1u << 1,
    kStreamAt = 1u << 2,  // a streamed run, or from the level's start a stored-value read
};

// Marks every step of the level with the loop operators that may start there.
void plan_level(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan);

// The operators that may take over a whole child level, one bit each.
enum LevelRun : std::uint8_t {
    kDirectCountRun = 1u << 0,  // a count()-tailed level run straight down its steps
    kExistenceFoldRun = 1u << 1,
    kGroupFoldRun = 1u << 2,  // as group()'s value traversal, folded per key
    kDirectReduceRun = 1u << 3,  // a reduction-tailed level run straight down its steps into its fold
};

// Plans a child level once its path analysis is done: its steps as above, and
// the operators that may take it over whole (its `level_runs`).
void plan_child(AnonymousTraversal& level);

}  // namespace marrowvine::traversal::physical
