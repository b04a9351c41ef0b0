// map(traversal): each traverser's value becomes the value of the child's first
// result for it; a traverser for which the child yields nothing is dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal::map_steps {

class StepMap final : public GraphStepMap {
 public:
    const StepMap* as_map() const override { return this; }
    explicit StepMap(AnonymousTraversal traversal) : traversal_(std::move(traversal)) {}
    void fmt(std::string& out) const override;
    // For callers that need exactly one output: no result is an error here.
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool may_filter() const override { return true; }
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    TResult<bool> process_in_place(TraverserContext& ctx, Traverser& t) const override;
    // 1: the child is a level direct_count_value takes.
    std::uint32_t prepare_batch() const override;
    TResult<bool> process_prepared(TraverserContext& ctx, Traverser& t, std::uint32_t prepared) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&traversal_}; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepMap>(traversal_); }

    const AnonymousTraversal& traversal() const { return traversal_; }

 private:
    // The value of the child's first result, run in full.
    TResult<bool> map_first(TraverserContext& ctx, Traverser& t) const;

    AnonymousTraversal traversal_;
};

}  // namespace marrowvine::traversal::map_steps
