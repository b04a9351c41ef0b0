// loops() and loops(name): the pass counter of the innermost running repeat()
// loop, or of the innermost one with that name; 0 outside every loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal::map_steps {

class StepLoops final : public GraphStepMap {
 public:
    explicit StepLoops(std::shared_ptr<const std::string> name = nullptr) : name_(std::move(name)) {}
    void fmt(std::string& out) const override;
    // A name that no running loop bears fails with UnknownLoopName.
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepLoops>(name_); }

    const std::shared_ptr<const std::string>& name() const { return name_; }

 private:
    std::shared_ptr<const std::string> name_;
};

}  // namespace marrowvine::traversal::map_steps
