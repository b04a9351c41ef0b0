// constant(value) gives every traverser the same value; identity() passes every
// traverser through as it came.
#pragma once

#include <memory>
#include <string>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/element_property.hpp"

namespace marrowvine::traversal::map_steps {

class StepConstant final : public GraphStepMap {
 public:
    explicit StepConstant(value::ElementProperty value) : value_(std::move(value)) {}
    void fmt(std::string& out) const override;
    // A fresh value per traverser, so no two traversers share a list or map.
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepConstant>(value_); }

    const value::ElementProperty& value() const { return value_; }

 private:
    value::ElementProperty value_;
};

class StepIdentity final : public GraphStepMap {
 public:
    void fmt(std::string& out) const override { out += "identity()"; }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    // Moves the traverser on untouched.
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    // The same position: a later path() shows no entry for it.
    bool extends_path() const override { return false; }
    bool is_identity() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepIdentity>(); }
};

}  // namespace marrowvine::traversal::map_steps
