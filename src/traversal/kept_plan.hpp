// A plan kept from one run of a level for later runs of the same level that
// differ only in the ids their start step is given (a script's call site run
// once per id or per list of ids), or that start from every vertex alike. Planning (optimizer, path analysis, physical plan) reads the
// steps, the run's options and flags and the side effects it seeds, never the
// graph, and no rule reads the value of a start id unless it rewrites the
// start step's ids or the step itself: a plan kept where neither happened is
// the plan of any other ids, set in place of the old ones (no rule reads how many). A
// plan that holds copies of its steps (a fixed-length run) is not kept: its
// copies would keep the old ids.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/context.hpp"
#include "traversal/failure.hpp"
#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/optimizer/plan.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::graph::authorization {
class Authorizer;
}

namespace marrowvine::traversal {

struct Restrictions;
using Authorizer = graph::authorization::Authorizer;

class KeptPlan {
 public:
    // What planning read besides the steps.
    struct Inputs {
        std::uint32_t flags = 0;
        RuleNames disabled;
        bool path_analysis = true;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // The start id of the coming run, in place of the ids the level was lowered with.
    void set_id(std::string_view id);
    // The same for a list of ids, as the start step's argument converts to.
    void set_ids(IdList ids);
    // The lowered level of the run that kept the plan, its start ids made this run's.
    std::vector<GraphStep> lowered() const { return with_ids(lowered_); }
    // The permission check of the coming run's lowered level, made on the kept one in place: the
    // two differ in the start ids alone, which no access a step asks for names. Once passed
    // under an authorizer whose answers are fixed, it passes under that one again without asking.
    Status check_lowered(const Restrictions& restrictions, std::vector<StepAccess>& granted);

    bool kept() const { return planned_; }
    // Whether the kept plan is that of a run with these inputs.
    bool fits(std::uint32_t flags, const RuleNames& disabled, bool path_analysis) const {
        return planned_ && inputs_.flags == flags && inputs_.path_analysis == path_analysis &&
               inputs_.disabled == disabled;
    }
    // The kept plan, its start ids this run's.
    std::vector<GraphStep> planned() const { return with_ids(planned_steps_); }
    // The kept plan's own steps, its start ids this run's, where every one of them keeps
    // nothing of a run (the run may use them as they are: no copy); empty otherwise.
    std::span<GraphStep> planned_in_place();
    // The steps planned_in_place() lent, for placing the errors of the run's results.
    std::span<const GraphStep> lent_in_place() const {
        return in_place_ ? std::span<const GraphStep>(planned_steps_) : std::span<const GraphStep>();
    }
    const std::vector<PathRequirement>& requirements() const { return requirements_; }
    const std::shared_ptr<const LevelPlan>& plan() const { return plan_; }
    // The permission state of the site's last run, for the next run to take again while
    // the access it was made from is the same (a run made one for each id otherwise).
    std::shared_ptr<const Restrictions>& restrictions() { return restrictions_; }

    // Keeps the plan of `lowered` when it may serve other ids: a plain read
    // level of start ids (or of none), which no rule rewrote at its start.
    void keep(const Inputs& inputs, const std::vector<GraphStep>& lowered, const std::vector<GraphStep>& planned,
              const std::vector<PathRequirement>& requirements, std::shared_ptr<const LevelPlan> plan);
    // Whether `lowered` is a level whose plan keep() may take: its start step
    // given ids or none, no other step of the level's own naming ids (a has_id
    // filter the optimizer would fold into the start step's list) and none
    // with side effects.
    static bool keepable(const std::vector<GraphStep>& lowered);

 private:
    std::vector<GraphStep> with_ids(const std::vector<GraphStep>& steps) const;
    // The list the coming run's ids go into: the last one's room where no step holds it still.
    IdList& next_ids();

    // Shared with the steps of a run; set again in place once no step holds it.
    std::shared_ptr<std::optional<IdList>> ids_;
    std::vector<GraphStep> lowered_;
    // The start step takes no id (every vertex): its steps run as they were kept.
    bool every_vertex_ = false;
    bool planned_ = false;
    Inputs inputs_;
    std::vector<GraphStep> planned_steps_;
    bool in_place_ = false;
    std::vector<PathRequirement> requirements_;
    std::shared_ptr<const LevelPlan> plan_;
    // The authorizer, held, and the waiver under which `lowered_` last passed its check.
    std::shared_ptr<const Authorizer> passed_for_;
    bool passed_waiver_ = false;
    std::shared_ptr<const Restrictions> restrictions_;
};

}  // namespace marrowvine::traversal
