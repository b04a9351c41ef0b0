#include "traversal/optimizer/path_analysis.hpp"

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {
namespace {

// True when some step of the list, or of a level nested in it, reads paths.
bool reads_paths(std::vector<GraphStep>& steps) {
    for (auto& step : steps) {
        if (step.is(StepKind::As) || !step.path_requirement().is_none()) return true;
        if (step.is(StepKind::Map) && step.map().required_labels()) return true;
        for (AnonymousTraversal* child : step.child_traversals_mut()) {
            if (reads_paths(child->steps)) return true;
        }
    }
    return false;
}

}  // namespace

// The conservative analysis: a level that reads paths anywhere keeps whole
// paths everywhere; otherwise no step keeps any.
std::pair<std::vector<PathRequirement>, PathRequirement> PathAnalysis::analyze_level(
    std::vector<GraphStep>& steps, const PathRequirement& after) {
    const bool full = !no_path_analysis ? (reads_paths(steps) || after.is_full()) : reads_paths(steps);
    const PathRequirement req = full ? PathRequirement::full() : PathRequirement::none();
    std::vector<PathRequirement> out(steps.size(), req);
    for (auto& step : steps) {
        if (step.mutates()) mutates = true;
        const auto [m, s] = step.own_effects();
        (void)m;
        if (s) side_effects = true;
        if (step.is(StepKind::Modulator) && !rejected_modulator) {
            if (auto st = step.modulator().check(); !st) rejected_modulator = std::move(st.error());
        }
        if (step.is(StepKind::Filter) && !rejected_modulator) {
            if (auto e = step.filter().build_check()) rejected_modulator = std::move(*e);
        }
        for (AnonymousTraversal* child : step.child_traversals_mut()) child->analyze_paths(*this, req);
    }
    return {std::move(out), req};
}

}  // namespace marrowvine::traversal
