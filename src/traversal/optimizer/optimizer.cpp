#include "traversal/optimizer/optimizer.hpp"

#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal {
namespace {

// A rule that keeps its name and changes nothing.
class NamedRule final : public OptimizationRule {
 public:
    explicit NamedRule(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }
    bool apply(std::vector<GraphStep>&) override { return false; }

 private:
    std::string_view name_;
};

constexpr std::string_view kRules[] = {"where_unnest",     "add_property_fold",    "filter_reorder",
                                       "has_id_pushdown",  "source_filter_pushdown", "barrier_pushdown",
                                       "group_count_pushdown", "count_pushdown",   "lazy_barrier"};

}  // namespace

std::unique_ptr<OptimizationRule> OptimizationRule::make(std::string_view name) {
    for (auto r : kRules) {
        if (r == name) return std::make_unique<NamedRule>(r);
    }
    return nullptr;
}

std::shared_ptr<const LevelPlan> TraversalOptimizer::apply(std::vector<GraphStep>& steps) {
    for (auto& step : steps) {
        for (AnonymousTraversal* child : step.child_traversals_mut()) {
            if (child->optimized) continue;
            child->plan = apply(child->steps);
            child->optimized = true;
        }
    }
    for (auto& rule : rules) {
        if (rule->apply(steps)) applied.emplace_back(rule->name());
    }
    return nullptr;
}

std::vector<std::uint32_t> StepOrigin::positions() const {
    std::vector<std::uint32_t> all = merged;
    all.push_back(user_position);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

}  // namespace marrowvine::traversal
