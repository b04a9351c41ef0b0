// property_json(): writes the members of one JSON object as properties of
// every vertex that reaches it, in ascending member-name order.
#pragma once

#include "traversal/step/step.hpp"
#include "value/physical.hpp"

namespace marrowvine::traversal::step_property_json {

TResult<value::ElementProperty> json_to_element_property(const value::PhysicalValue& json);

}  // namespace marrowvine::traversal::step_property_json

namespace marrowvine::traversal::step::mutation {

class StepPropertyJson final : public GraphStepSideEffectMut {
 public:
    // Keeps a copy that owns every text, its object members sorted by name.
    explicit StepPropertyJson(const value::PhysicalValue& document);

    void fmt(std::string& out) const override;
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepPropertyJson>(*this); }

 private:
    value::PhysicalValue document_;
};

}  // namespace marrowvine::traversal::step::mutation
