#include "traversal/physical/plan.hpp"

#include "traversal/executor_support.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal::physical {

void plan_level(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan) {
    const std::vector<executor::StreamRun> streams = executor::plan_streams(steps, path_plan);
    auto walk_folds = step::navigation::plan_walk_folds(steps, path_plan);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        LoopMark mark;
        if (!steps[i].is(StepKind::Modulator)) {
            // A sink takes a level (or a level's tail run from this step) from its start scan.
            if (steps[i].is(StepKind::Init) && i < path_plan.size()) {
                mark.sink_at = executor::scan_sink_at(steps.subspan(i), path_plan.subspan(i));
                if (mark.sink_at != 0) mark.starts |= kScanSinkAt;
            }
            if (!walk_folds.empty() && walk_folds[i]) mark.starts |= kWalkFoldAt;
            if (streams[i].may_start) {
                mark.starts |= kStreamAt;
                mark.stream_length = streams[i].length;
                mark.merged_stream_length = streams[i].merged_length;
            }
        }
        steps[i].set_loop_mark(mark);
        steps[i].set_walk_fold_plan((mark.starts & kWalkFoldAt) ? std::move(walk_folds[i]) : nullptr);
    }
}

void plan_child(AnonymousTraversal& level) {
    plan_level(level.steps, level.path_requirements);
    std::uint8_t runs = 0;
    level.existence_fold = nullptr;
    if (!level.mutates && !level.has_side_effects && !level.steps.empty()) {
        const auto& reqs = level.path_requirements;
        if (level.steps.back().is(StepKind::Count) &&
            direct_run::shape_of(level.steps, reqs, level.entry_requirement, false, false)) {
            runs |= kDirectCountRun;
        }
        level.existence_fold = step::navigation::plan_walk_exists(level);
        if (level.existence_fold) runs |= kExistenceFoldRun;
        if (direct_run::shape_of(level.steps, reqs, level.entry_requirement, true, true)) runs |= kGroupFoldRun;
    }
    level.level_runs = runs;
}

}  // namespace marrowvine::traversal::physical
