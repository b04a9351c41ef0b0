#include "traversal/optimizer/path_analysis.hpp"

#include <algorithm>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {
namespace {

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

// From the last step to the first: each step's entry is what the steps after it
// read; what the step itself and its children read is added for the steps
// before it. Children are walked during their step, so a child's error wins
// over its level's and, within a level, the error nearest the start wins.
std::pair<std::vector<PathRequirement>, PathRequirement> PathAnalysis::analyze_level(std::vector<GraphStep>& steps,
                                                                                    PathRequirement after) {
    std::vector<PathRequirement> out;
    PathRequirement input = analyze_level_into(steps, std::move(after), out);
    return {std::move(out), std::move(input)};
}

PathRequirement PathAnalysis::analyze_level_into(std::vector<GraphStep>& steps, PathRequirement after,
                                                 std::vector<PathRequirement>& out) {
    out.clear();
    out.resize(steps.size());
    PathRequirement current = full_paths ? PathRequirement::full() : std::move(after);
    std::optional<BoxedError> level_error;
    bool count_follows = false;
    for (std::size_t i = steps.size(); i-- > 0;) {
        GraphStep& step = steps[i];
        if (auto e = pre_run_check(step)) level_error = std::move(*e);
        if (step.is(StepKind::Modulator)) continue;

        if (step.mutates()) mutates = true;
        if (step.is(StepKind::SideEffect)) has_side_effects = true;
        const std::optional<std::string> key = declared_key(step);
        if (key && (step.is(StepKind::Barrier) || step.is(StepKind::FlatBarrier))) has_side_effects = true;

        PathRequirement nested = step.object().analyze_nested_paths(*this, current);

        const SharedLabels* as_labels = nullptr;
        if (step.is(StepKind::As)) {
            as_labels = step.as().step_labels();
            if (as_labels && *as_labels) {
                for (const auto& l : **as_labels) declared.emplace_back(l.view());
            }
        } else {
            if (step.is(StepKind::Map)) {
                if (auto labels = step.map().required_labels()) used.insert(used.end(), labels->begin(), labels->end());
            }
            if (key) declared.push_back(*key);
            if (!skip_undeclared_check && step.object().produces_unknown_keys()) skip_undeclared_check = true;
        }

        if (full_paths) {
            out[i] = PathRequirement::full();
        } else if (step.is(StepKind::As)) {
            out[i] = current;
            PathRequirement before = current;
            if (as_labels && *as_labels) {
                std::vector<std::string_view> names;
                for (const auto& l : **as_labels) names.push_back(l.view());
                before = PathRequirement::retract(std::move(before), names);
            }
            current = PathRequirement::union_(std::move(before), std::move(nested));
        } else {
            out[i] = current;
            const bool ignored = count_follows && (step.is(StepKind::Barrier) ||
                                                   (step.is(StepKind::Map) && !step.map().may_filter()));
            if (ignored) {
                if (step.is(StepKind::Barrier)) current = PathRequirement::none();
            } else {
                PathRequirement own = PathRequirement::union_(own_requirement(step), std::move(nested));
                if (step.is(StepKind::Barrier) || step.is(StepKind::Count)) {
                    current = std::move(own);
                } else {
                    current = PathRequirement::union_(std::move(current), std::move(own));
                }
            }
        }
        count_follows = step.is(StepKind::Count);
    }
    if (level_error && !rejected_modulator) rejected_modulator = std::move(level_error);
    return current;
}

PathRequirement PathAnalysis::own_requirement(const GraphStep& step) {
    // Narrowed to no label, a requirement that names labels is no requirement:
    // a step that can tell which it has is spared building the set.
    if (restrict_to && restrict_to->empty()) {
        if (const std::optional<bool> names = step.object().names_labels()) {
            if (*names) restricted = true;
            return PathRequirement::none();
        }
    }
    return restrict(step.path_requirement());
}

PathRequirement PathAnalysis::restrict(PathRequirement r) {
    if (!r.is_labels()) return r;
    restricted = true;
    if (!restrict_to) return r;
    const auto& labels = r.set->labels();
    const auto kept_count = static_cast<std::size_t>(
        std::count_if(labels.begin(), labels.end(), [this](const std::string& l) { return restrict_to->contains(l); }));
    // Nothing dropped: the set as it is; nothing kept: no requirement, as an empty set makes.
    if (kept_count == labels.size()) return r;
    if (kept_count == 0) return PathRequirement::none();
    std::vector<std::string> kept;
    kept.reserve(kept_count);
    for (const auto& l : labels) {
        if (restrict_to->contains(l)) kept.push_back(l);
    }
    return PathRequirement::with_labels(SmallLabelSet::make(std::move(kept)));
}

Status PathAnalysis::check_undeclared_labels() const {
    if (skip_undeclared_check || used.empty()) return {};
    for (const auto& label : used) {
        if (std::find(declared.begin(), declared.end(), label) == declared.end()) {
            return fail(TraverserError(error::ValueError(error::ValueError::UndeclaredLabel{label})));
        }
    }
    return {};
}

}  // namespace marrowvine::traversal
