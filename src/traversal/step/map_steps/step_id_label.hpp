// id(), label() and labels(): a vertex or an edge becomes a reference to one of
// its attributes, read from the graph only where the value is needed.
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal::map_steps {

class StepId final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "id()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool reads_slots() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepId>(); }
    bool keeps_no_run_state() const override { return true; }
};

// On a property, label() gives the property's key.
class StepLabel final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "label()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool reads_slots() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepLabel>(); }
    bool keeps_no_run_state() const override { return true; }
};

// No liveness check: a removed element fails where the label list is read.
class StepLabels final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "labels()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepLabels>(); }
    bool keeps_no_run_state() const override { return true; }
};

}  // namespace marrowvine::traversal::map_steps
