// sum(), mean(), min(), max() and median(): reducing barriers that answer one
// number (or, for min/max, one orderable value), or nothing for a batch with
// nothing to reduce. None takes a modulator.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_reduce {

enum class Reduction : std::uint8_t { Sum, Mean, Min, Max, Median };

class StepReduce final : public GraphStepBarrier {
 public:
    explicit StepReduce(Reduction r) : reduction_(r) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepReduce>(*this); }
    // sum, mean, min and max fold; median needs the whole batch.
    std::unique_ptr<BarrierFold> fold() const override;
    Reduction reduction() const { return reduction_; }
    bool is_sum() const override { return reduction_ == Reduction::Sum; }
    // Each run folds into a fold of its own: the step keeps only its kind.
    bool keeps_no_run_state() const override { return true; }

 private:
    Reduction reduction_;
};

// The barrier record named "sum", "mean", "min", "max" or "median".
GraphStep reduce_step(Reduction r);

}  // namespace marrowvine::traversal::step_reduce
