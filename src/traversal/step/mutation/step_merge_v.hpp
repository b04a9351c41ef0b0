// merge_v(): the upsert of vertices. Each traverser finds the vertices its
// merge map describes and passes them on (after writing the onMatch map), or
// creates one from the merge map completed by the onCreate map.
#pragma once

#include <array>
#include <optional>

#include "traversal/step/mutation/merge_map.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step::mutation {

// The reporting order of the problems a merge step keeps: its argument, then its options.
enum class MergeSlot : std::uint8_t { Merge = 0, OnCreate = 1, OnMatch = 2, OutV = 3, InV = 4 };

class StepMergeV final : public GraphStepSideEffectMut, public MergeStep {
 public:
    StepMergeV(merge_map::MergeArg merge, std::optional<merge_map::MergeProblem> problem, bool start)
        : merge_(std::move(merge)), start_(start) {
        problems_[0] = std::move(problem);
    }

    void fmt(std::string& out) const override;
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    bool extends_path() const override { return true; }
    MergeStep* as_merge_mut() override { return this; }
    std::optional<BoxedError> plan_check() const override;
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Create, ElementKind::Vertex)) ||
               visit(data_access(error::ActionKind::Update, ElementKind::Vertex));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepMergeV>(*this); }

    void set_option(merge_map::Merge token, merge_map::MergeInput input,
                    std::optional<merge_map::Cardinality> cardinality) override;

 private:
    merge_map::MergeArg merge_;
    std::optional<merge_map::MergeOption> on_create_;
    std::optional<merge_map::MergeOption> on_match_;
    // Merge argument, onCreate, onMatch, and a misplaced outV/inV option.
    std::array<std::optional<merge_map::MergeProblem>, 4> problems_;
    bool start_;
};

// The emitted traversers of a merge step that fails when a process() caller
// asks for exactly one.
TResult<Traverser> single_output(TResult<std::vector<Traverser>> out, std::string_view step);

}  // namespace marrowvine::traversal::step::mutation
