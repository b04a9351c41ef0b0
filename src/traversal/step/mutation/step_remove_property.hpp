// remove_property(): removes properties, or values nested inside one, from
// each vertex or edge that reaches it, and passes the element on.
#pragma once

#include <optional>
#include <vector>

#include "traversal/step/step.hpp"
#include "value/prop_key.hpp"

namespace marrowvine::traversal::step_remove_property {

// No key: absent (every property); one key: a list of it; a list: unchanged.
std::optional<std::vector<value::PropKey>> keys_of(value::PropKeys keys);
GraphStep remove_property_step(value::PropKeys keys);

}  // namespace marrowvine::traversal::step_remove_property

namespace marrowvine::traversal::step::mutation {

class StepRemoveProperty final : public GraphStepSideEffectMut {
 public:
    explicit StepRemoveProperty(std::optional<std::vector<value::PropKey>> keys) : keys_(std::move(keys)) {}

    void fmt(std::string& out) const override;
    // Without a traverser (the start call) the default emits nothing and removes nothing.
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepRemoveProperty>(*this); }

 private:
    std::optional<std::vector<value::PropKey>> keys_;
};

}  // namespace marrowvine::traversal::step::mutation
