#include "traversal/kept_plan.hpp"

#include <algorithm>

#include "graph/authorization/authorizer.hpp"
#include "traversal/optimizer/restrictions.hpp"

namespace marrowvine::traversal {

bool KeptPlan::keepable(const std::vector<GraphStep>& lowered) {
    if (lowered.empty() || !lowered.front().is(StepKind::Init)) return false;
    // Ids set anew at each run (no planning reads their texts or their number), or none (every
    // vertex), the same at each run.
    // A step with side effects may hold what it writes with its copies: each run makes its own.
    return std::none_of(lowered.begin() + 1, lowered.end(), [](const GraphStep& s) {
        return (s.is(StepKind::Filter) && s.filter().ids() != nullptr) || s.has_effects();
    });
}

void KeptPlan::keep(const Inputs& inputs, const std::vector<GraphStep>& lowered, const std::vector<GraphStep>& planned,
                    const std::vector<PathRequirement>& requirements, std::shared_ptr<const LevelPlan> plan) {
    planned_ = false;
    in_place_ = false;
    if (planned.empty() || !planned.front().is(StepKind::Init) || lowered.empty()) return;
    // The start step's list is the very one it was lowered with: no rule replaced it.
    if (&planned.front().init().ids() != &lowered.front().init().ids()) return;
    // A run planned with copies of its steps has them with the old ids.
    if (std::any_of(planned.begin(), planned.end(), [](const GraphStep& s) { return s.fixed_length_plan() != nullptr; }))
        return;
    // A rule that rewrote the start step remembers its user form, old ids and all, for its errors.
    // A start of every vertex has no ids: its user form is the same at every run of the level
    // (the ids check above already declines a rule that gave it some).
    if (lowered.front().init().ids() && plan && std::any_of(plan->rewritten.begin(), plan->rewritten.end(),
                            [](const auto& r) { return r.first == 0; })) {
        return;
    }
    lowered_ = lowered;
    every_vertex_ = !lowered.front().init().ids();
    passed_for_.reset();
    planned_steps_ = planned;
    in_place_ = std::all_of(planned_steps_.begin(), planned_steps_.end(),
                            [](const GraphStep& s) { return s.object().keeps_no_run_state(); });
    requirements_ = requirements;
    plan_ = std::move(plan);
    inputs_ = inputs;
    planned_ = true;
}

Status KeptPlan::check_lowered(const Restrictions& restrictions, std::vector<StepAccess>& granted) {
    // The check reads the steps' accesses, the waiver and the authorizer's answers: with the
    // same steps, waiver and fixed authorizer it answers as before.
    const std::shared_ptr<const Authorizer>& authorizer = restrictions.authorizer;
    if (authorizer && authorizer == passed_for_ && restrictions.waiver == passed_waiver_) return {};
    Status checked = restrictions.check_steps(lowered_, granted);
    if (checked && authorizer && authorizer->answers_fixed()) {
        passed_for_ = authorizer;
        passed_waiver_ = restrictions.waiver;
    }
    return checked;
}

IdList& KeptPlan::next_ids() {
    // The last run's steps are gone by now (but the kept start step, lent in place), or some of
    // them still hold the list: then a new one.
    const bool lent = in_place_ && ids_ && &planned_steps_.front().init().ids() == ids_.get();
    if (!ids_ || ids_.use_count() != (lent ? 2 : 1)) ids_ = std::make_shared<std::optional<IdList>>(IdList());
    if (!*ids_) ids_->emplace();
    return **ids_;
}

void KeptPlan::set_id(std::string_view id) { next_ids().assign_one(id); }

void KeptPlan::set_ids(IdList ids) { next_ids() = std::move(ids); }

std::span<GraphStep> KeptPlan::planned_in_place() {
    if (!in_place_) return {};
    if (every_vertex_) return planned_steps_;
    if (!ids_) return {};
    if (&planned_steps_.front().init().ids() != ids_.get()) planned_steps_.front().init().share_ids(ids_);
    return planned_steps_;
}

std::vector<GraphStep> KeptPlan::with_ids(const std::vector<GraphStep>& steps) const {
    // In this thread's spare list, whose room a run gives back when it is done.
    std::vector<GraphStep> out = take_step_list();
    out.assign(steps.begin(), steps.end());
    if (!every_vertex_ && !out.empty() && out.front().is(StepKind::Init)) out.front().init().share_ids(ids_);
    return out;
}

}  // namespace marrowvine::traversal
