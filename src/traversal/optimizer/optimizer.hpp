// The rule-based traversal optimizer: rules by name, applied in order, each
// level's children before the level itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/optimizer/plan.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {

// One level's steps while rules rewrite them, with the bookkeeping that maps
// every current step back to the steps the user wrote.
class Plan {
 public:
    static constexpr std::uint32_t kInserted = 0xFFFFFFFFu;

    Plan(std::vector<GraphStep>& steps, bool track_origins) : steps(steps), track_origins_(track_origins) {}

    std::vector<GraphStep>& steps;

    // The level plan, made on first use; null when tracking is off.
    LevelPlan* rewrite_mut();
    // Records the user text of the step at `index` before a rule changes it in place.
    void remember(std::size_t index);
    // Records a text taken earlier as the user text of the step at `index`.
    void remember_text(std::size_t index, std::string text);
    GraphStep& step_mut(std::size_t index) {
        remember(index);
        return steps[index];
    }
    // Removes the step at `from`, merging its origin into the step `into` designates.
    void absorb(std::size_t from, std::size_t into);
    // Stable sort of the steps [from, to) by key, origins moving with their steps.
    void sort_block_by_key(std::size_t from, std::size_t to, const std::function<unsigned(const GraphStep&)>& key);
    // Inserts a step the user did not write.
    void insert(std::size_t at, GraphStep step);
    // Several inserts in one pass; `at` are positions in the current steps, ascending.
    void insert_many(std::vector<std::pair<std::size_t, GraphStep>> at);

    std::shared_ptr<LevelPlan> take_level_plan() { return std::move(level_plan_); }

 private:
    // Made shared at once: the run holds it as it is.
    std::shared_ptr<LevelPlan> level_plan_;
    bool track_origins_;
};

// How many steps of each kind a level holds: enough for a rule to tell, without
// walking the level, that it has nothing to rewrite there.
struct LevelShape {
    std::uint32_t size = 0;
    std::uint32_t kinds[static_cast<std::size_t>(StepKind::Count) + 1] = {};

    static LevelShape of(const std::vector<GraphStep>& steps);
    std::uint32_t count(StepKind k) const { return kinds[static_cast<std::size_t>(k)]; }
};

class OptimizationRule {
 public:
    virtual ~OptimizationRule() = default;
    virtual std::string_view name() const = 0;
    // False when the rule cannot change a level of this shape; `apply` then is not called.
    virtual bool may_apply(const LevelShape&) const { return true; }
    // True when the rule changed the plan.
    virtual bool apply(Plan& plan) = 0;
    // The rule alone over a bare step list.
    bool apply_to_steps(std::vector<GraphStep>& steps);

    // A fresh rule object for one of the nine names; null for another name.
    static std::unique_ptr<OptimizationRule> make(std::string_view name);
};

class TraversalOptimizer {
 public:
    std::vector<std::unique_ptr<OptimizationRule>> rules;
    // The names of the rules that changed a level; a rule's name is a static text.
    std::vector<std::string_view> applied;
    bool plan_flag = true;  // track origins

    // Rewrites the steps in place, child traversals first; the level's plan
    // when some rule made one.
    std::shared_ptr<const LevelPlan> apply(std::vector<GraphStep>& steps);
};

namespace rules {
// Lists up to this long are searched in place; longer ones through a hash set.
inline constexpr std::size_t kLinearListSize = 16;
// The texts without repeats, first occurrences kept in order.
std::vector<std::string> distinct(std::vector<std::string> texts);
}  // namespace rules

}  // namespace marrowvine::traversal
