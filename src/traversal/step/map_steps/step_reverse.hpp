// reverse(): a string's characters or a list's (or a path's) items in reverse
// order; a value it cannot reverse passes unchanged.
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal::map_steps {

class StepReverse final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "reverse()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepReverse>(); }
};

namespace step_reverse {
// The scalar values of `text` in reverse order, each kept whole.
std::string reverse_text(std::string_view text);
}  // namespace step_reverse

}  // namespace marrowvine::traversal::map_steps
