// as(): labels the paths of the traversers that pass it.
#pragma once

#include <vector>

#include "traversal/step/step.hpp"
#include "value/path_arena.hpp"

namespace marrowvine::traversal {

class StepAs final : public GraphStepAs {
 public:
    StepAs() = default;
    explicit StepAs(std::string label);
    explicit StepAs(std::vector<std::string> labels);

    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser& t) const override;
    // Points at the member itself, so the result must not outlive this step.
    const SharedLabels* step_labels() const override { return labels_ ? &labels_ : nullptr; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepAs>(*this); }

 private:
    // Null after default construction, while an empty vector still makes a list. Copies,
    // clone_box() included, share the list.
    SharedLabels labels_;
};

}  // namespace marrowvine::traversal
