// side_effect(traversal): runs the child on every traverser for what it does on
// the way, drops its results and passes the traverser on unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_side_effect {

class StepSideEffectTraversal final : public GraphStepSideEffect {
 public:
    explicit StepSideEffectTraversal(AnonymousTraversal child) : child_(std::move(child)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, const Traverser& t) const override;
    // A child of one constant property() writes the batch through one writer (effect_write).
    Status process_each(TraverserContext& ctx, std::span<const Traverser> batch) const override;
    Status finish_batch(TraverserContext&) const override { return {}; }
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&child_}; }
    const AnonymousTraversal& child() const { return child_; }
    void declare_side_effect(TraverserContext&) const override {}
    std::unique_ptr<StepBase> clone_box() const override {
        return std::make_unique<StepSideEffectTraversal>(*this);
    }

 private:
    AnonymousTraversal child_;
};

// fail() and fail(message): the first traverser that reaches it ends the run.
class StepFail final : public GraphStepSideEffect {
 public:
    explicit StepFail(std::optional<std::string> message) : message_(std::move(message)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, const Traverser& t) const override;
    Status finish_batch(TraverserContext&) const override { return {}; }
    void declare_side_effect(TraverserContext&) const override {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepFail>(*this); }

 private:
    std::optional<std::string> message_;
};

GraphStep side_effect_step(AnonymousTraversal child);
GraphStep fail_step(std::optional<std::string> message);
// The short text fail() shows for a traverser's value.
std::string fail_value_text(TraverserContext& ctx, const TraverserValue& v);

}  // namespace marrowvine::traversal::step_side_effect
