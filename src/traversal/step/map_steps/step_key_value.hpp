// key() and value(): a property (a vertex or edge property reference, or a path
// property) taken apart into its key or its value.
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal::map_steps {

class StepKey final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "key()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepKey>(); }
};

// A missing property reads as null; a reference made by id(), label() or labels()
// reads as that attribute.
class StepValue final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "value()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepValue>(); }
};

}  // namespace marrowvine::traversal::map_steps
