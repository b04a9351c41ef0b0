// order(Scope.local): the items of a list, the entries of a map or the fields
// of a record sorted by the same by() clauses as order().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/step/support/order_clauses.hpp"

namespace marrowvine::traversal::map_steps {

class StepOrderLocal final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    TResult<TraverserValue> process_leading(TraverserContext& ctx, const Traverser& t,
                                            std::uint64_t keep) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return clauses_.traversals_mut(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepOrderLocal>(*this); }

 private:
    TResult<std::vector<TraverserValue>> sort_items(TraverserContext& ctx, const Traverser& t,
                                                    std::vector<TraverserValue> items, std::uint64_t keep) const;
    step::support::OrderClauses clauses_;
};

}  // namespace marrowvine::traversal::map_steps
