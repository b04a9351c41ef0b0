// The rule-based traversal optimizer: rules by name, applied in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/optimizer/plan.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {

class OptimizationRule {
 public:
    virtual ~OptimizationRule() = default;
    virtual std::string_view name() const = 0;
    // True when the rule changed the steps.
    virtual bool apply(std::vector<GraphStep>& steps) = 0;

    // A fresh rule object for one of the nine names; null for another name.
    static std::unique_ptr<OptimizationRule> make(std::string_view name);
};

class TraversalOptimizer {
 public:
    std::vector<std::unique_ptr<OptimizationRule>> rules;
    std::vector<std::string> applied;
    bool plan_flag = true;

    // Rewrites the steps in place, child traversals first; the level's plan
    // when it made one.
    std::shared_ptr<const LevelPlan> apply(std::vector<GraphStep>& steps);
};

}  // namespace marrowvine::traversal
