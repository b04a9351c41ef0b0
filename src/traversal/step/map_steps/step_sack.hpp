// sack(): each traverser's value becomes its current sack value (null for a
// traverser that has none).
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal::map_steps {

class StepSack final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "sack()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSack>(); }
};

}  // namespace marrowvine::traversal::map_steps
