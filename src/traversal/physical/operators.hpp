// The shortcut operators. Each stands for a run of steps where it gives the
// general executor's answer, and gives up where it cannot: declined or failed,
// the steps it would have covered run plainly from their start, so results,
// errors and their positions stay the executor's.
//
// This list names every operator once, with what it asks of the run besides
// its own conditions on the steps it covers (those are stated in its file: the
// path and label needs of each step, a step's needs on entry included, and the
// limits, merges and budget it must reproduce). The run's `shortcuts` option,
// off only for tests and benchmarks that compare the operators with the
// general executor, refuses every one of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

// What an operator may ask of the run.
enum Need : unsigned {
    kNoProfile = 1u << 0,        // no profile is taken: it shows the steps the executor runs
    kNoMemoryProfile = 1u << 1,  // no profile measures memory
    kUnbulked = 1u << 2,         // every traverser so far has bulk 1
    kOutsideRepeat = 1u << 3,    // not inside a repeat() body
    kUncharged = 1u << 4,        // no budget charges the run's buffers
    kRoomForOne = 1u << 5,       // the limits admit a batch of one traverser
};

// X(operator, name, needs). The folds also go with the count_pushdown rule.
#define MV_SHORTCUT_OPERATORS(X)                                                                              \
    X(WalkFold, "walk_fold", kNoProfile | kUnbulked | kUncharged)                                             \
    X(ExistenceFold, "existence_fold", kNoProfile | kUnbulked | kUncharged)                                   \
    X(DegreeFold, "degree_fold", kUnbulked)                                                                   \
    X(ScanSink, "scan_sink", kNoProfile | kUnbulked | kUncharged)                                             \
    X(StreamedRun, "streamed_run", kNoMemoryProfile | kUncharged)                                             \
    X(StoredValueRead, "stored_value_read", kNoProfile | kUnbulked | kOutsideRepeat | kUncharged)             \
    X(DirectChildRun, "direct_child_run", kNoProfile | kRoomForOne)                                           \
    X(GroupFold, "group_fold", kNoProfile | kRoomForOne)

enum class Operator : std::uint8_t {
#define MV_SHORTCUT_ENUM(op, name, needs) op,
    MV_SHORTCUT_OPERATORS(MV_SHORTCUT_ENUM)
#undef MV_SHORTCUT_ENUM
};

std::string_view name(Operator op);
unsigned needs(Operator op);

// Whether `op` may stand for steps in this run: the one guard every operator asks first.
bool allowed(const TraverserContext& ctx, Operator op);

}  // namespace marrowvine::traversal::physical
