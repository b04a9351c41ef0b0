// union() and coalesce(): every child's results in turn, or those of the first
// child that yields. union() may open a traversal, and runs over the whole
// batch when a child holds a barrier.
#pragma once

#include <cstdint>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal {

class StepUnion final : public GraphStepFlatMap {
 public:
    explicit StepUnion(std::vector<AnonymousTraversal> children) : children_(std::move(children)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::vector<Traverser>> process_batch(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    TResult<std::uint64_t> count_traverser(TraverserContext& ctx, Traverser t) const override;
    bool is_batch() const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool extends_path() const override { return false; }
    bool can_start() const override { return true; }
    void mark_start() override { is_start_ = true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepUnion>(*this); }
    const std::vector<AnonymousTraversal>& children() const { return children_; }
    bool opens_traversal() const { return is_start_; }

 private:
    // A child of a start union that opens with inject() produces from nothing.
    bool from_nothing(const AnonymousTraversal& child) const;

    std::vector<AnonymousTraversal> children_;
    bool is_start_ = false;
};

class StepCoalesce final : public GraphStepFlatMap {
 public:
    explicit StepCoalesce(std::vector<AnonymousTraversal> children) : children_(std::move(children)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::uint64_t> count_traverser(TraverserContext& ctx, Traverser t) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool extends_path() const override { return false; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCoalesce>(*this); }
    const std::vector<AnonymousTraversal>& children() const { return children_; }

 private:
    std::vector<AnonymousTraversal> children_;
};

// local(), optional() and flat_map(): one child run per traverser.
enum class ChildRun : std::uint8_t { Local, Optional, FlatMap };

class StepChildRun final : public GraphStepFlatMap {
 public:
    StepChildRun(ChildRun form, AnonymousTraversal child) : form_(form), child_(std::move(child)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::uint64_t> count_traverser(TraverserContext& ctx, Traverser t) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&child_}; }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    // A flat_map() result continues on the input's path, one position longer.
    bool extends_path() const override { return form_ == ChildRun::FlatMap; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepChildRun>(*this); }
    ChildRun form() const { return form_; }
    const AnonymousTraversal& child() const { return child_; }

 private:
    ChildRun form_;
    AnonymousTraversal child_;
};

}  // namespace marrowvine::traversal
