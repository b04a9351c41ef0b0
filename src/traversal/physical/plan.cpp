#include "traversal/physical/plan.hpp"

#include "traversal/executor_support.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal::physical {

namespace {
constexpr std::size_t kWholePlanSteps = 32;
}  // namespace

void plan_level(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan) {
    const std::vector<executor::StreamRun> streams = executor::plan_streams(steps, path_plan);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        LoopMark mark;
        if (!steps[i].is(StepKind::Modulator)) {
            // A sink takes a level (or a level's tail run from this step) from its start scan.
            if (steps[i].is(StepKind::Init) && i < path_plan.size()) {
                mark.sink_at = executor::scan_sink_at(steps.subspan(i), path_plan.subspan(i));
                if (mark.sink_at != 0) mark.starts |= kScanSinkAt;
            }
            // A fold's plan reads the rest of the level: made at each of the first steps only, it
            // keeps planning a long chain of walks linear; past them the fold makes it when it runs.
            if (step::navigation::walk_fold_may_start(steps, i, path_plan, i < kWholePlanSteps))
                mark.starts |= kWalkFoldAt;
            if (streams[i].may_start) {
                mark.starts |= kStreamAt;
                mark.stream_length = streams[i].length;
                mark.merged_stream_length = streams[i].merged_length;
            }
        }
        steps[i].set_loop_mark(mark);
    }
}

void plan_child(AnonymousTraversal& level) {
    plan_level(level.steps, level.path_requirements);
    std::uint8_t runs = 0;
    if (!level.mutates && !level.has_side_effects && !level.steps.empty()) {
        const auto& reqs = level.path_requirements;
        if (level.steps.back().is(StepKind::Count) &&
            direct_run::shape_of(level.steps, reqs, level.entry_requirement, false, false)) {
            runs |= kDirectCountRun;
        }
        if (step::navigation::walk_exists_may_take(level)) runs |= kExistenceFoldRun;
        if (direct_run::shape_of(level.steps, reqs, level.entry_requirement, true, true)) runs |= kGroupFoldRun;
        // A walk that a fold may take from the level's start is left to it: the fold reads the
        // store's arrays without making a traverser per neighbour.
        if (!(level.steps.front().loop_mark().starts & kWalkFoldAt) &&
            direct_run::reducible(level.steps, reqs, level.entry_requirement)) {
            runs |= kDirectReduceRun;
        }
    }
    level.level_runs = runs;
}

}  // namespace marrowvine::traversal::physical
