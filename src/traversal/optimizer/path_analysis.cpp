#include "traversal/optimizer/path_analysis.hpp"

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"

#include <algorithm>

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

// Steps whose output keys cannot be told before the run: a label they may
// produce is not checked against the declared ones.
bool skips_undeclared_check(std::string_view n) {
    return n == "group" || n == "values" || n == "unfold" || n == "inject" || n == "project" || n == "constant" ||
           n == "value_map" || n == "json_path" || n == "properties" || n == "element_map" || n == "property_json";
}

std::optional<std::string> declared_key(const GraphStep& step) {
    switch (step.kind()) {
        case StepKind::Barrier: return step.barrier().declares_side_effect_key();
        case StepKind::FlatBarrier: return step.flat_barrier().declares_side_effect_key();
        case StepKind::SideEffect: return step.side_effect().declares_side_effect_key();
        default: return std::nullopt;
    }
}

// A modulator's check or a step's own plan check; the one place that asks them before a run.
std::optional<BoxedError> pre_run_check(const GraphStep& step) {
    switch (step.kind()) {
        case StepKind::Modulator:
            if (auto st = step.modulator().check(); !st) return std::move(st.error());
            return std::nullopt;
        case StepKind::Map: return step.map().plan_check();
        case StepKind::Filter: return step.filter().plan_check();
        case StepKind::SideEffectMut: return step.side_effect_mut().plan_check();
        default: return std::nullopt;
    }
}

}  // namespace

// The conservative requirements: a level that reads paths anywhere keeps whole
// paths everywhere; otherwise no step keeps any. The walk goes from the last
// step to the first, children during their step, so that a child's error wins
// over its level's and, within a level, the error nearest the start wins.
std::pair<std::vector<PathRequirement>, PathRequirement> PathAnalysis::analyze_level(
    std::vector<GraphStep>& steps, const PathRequirement& after) {
    const bool full = !no_path_analysis ? (reads_paths(steps) || after.is_full()) : reads_paths(steps);
    const PathRequirement req = full ? PathRequirement::full() : PathRequirement::none();
    std::vector<PathRequirement> out(steps.size(), req);
    std::optional<BoxedError> level_error;
    for (std::size_t i = steps.size(); i-- > 0;) {
        GraphStep& step = steps[i];
        if (auto e = pre_run_check(step)) level_error = std::move(*e);
        if (step.is(StepKind::Modulator)) continue;
        if (step.mutates()) mutates = true;
        if (step.own_effects().second) side_effects = true;
        for (AnonymousTraversal* child : step.child_traversals_mut()) child->analyze_paths(*this, req);
        if (step.is(StepKind::As)) {
            if (const SharedLabels* labels = step.as().step_labels(); labels && *labels) {
                for (const auto& l : **labels) declared_labels.emplace_back(std::string_view(l));
            }
        } else {
            if (skips_undeclared_check(step.name())) skip_undeclared_check = true;
            if (step.is(StepKind::Map)) {
                if (auto labels = step.map().required_labels()) {
                    used_labels.insert(used_labels.end(), labels->begin(), labels->end());
                }
            }
            if (auto key = declared_key(step)) {
                declared_labels.push_back(*key);
            }
        }
    }
    if (level_error && !rejected_modulator) rejected_modulator = std::move(level_error);
    return {std::move(out), req};
}

Status PathAnalysis::check_undeclared_labels() const {
    if (skip_undeclared_check) return {};
    for (const auto& label : used_labels) {
        if (std::find(declared_labels.begin(), declared_labels.end(), label) == declared_labels.end()) {
            return fail(TraverserError(error::ValueError(error::ValueError::UndeclaredLabel{label})));
        }
    }
    return {};
}

}  // namespace marrowvine::traversal
