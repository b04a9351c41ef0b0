// barrier(): merges equal traversers of the batch into one with the summed
// bulk, and in its normSack form scales numeric sacks to add up to 1. The lazy
// barrier the optimizer places before a fan-out step merges only when a sample
// of the batch says merging saves the following step real work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_barrier {

class StepBarrier final : public GraphStepFlatBarrier {
 public:
    StepBarrier(std::optional<std::uint32_t> max_size, bool norm_sack) : max_size_(max_size), norm_sack_(norm_sack) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool needs_whole_batch() const override { return false; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepBarrier>(*this); }

    BoxedError size_error() const;
    std::optional<std::uint32_t> max_size() const { return max_size_; }
    bool norm_sack() const { return norm_sack_; }

 private:
    std::optional<std::uint32_t> max_size_;
    bool norm_sack_;
};

class StepLazyBarrier final : public GraphStepFlatBarrier {
 public:
    // The batches at most this long are merged without sampling first.
    static constexpr std::size_t kSampleSize = 4096;
    // Merging pays once the sample shows more saved results than this.
    static constexpr std::uint64_t kSavingThreshold = 2047;

    explicit StepLazyBarrier(std::unique_ptr<GraphStepFlatMap> next_step) : next_step_(std::move(next_step)) {}
    StepLazyBarrier(const StepLazyBarrier& other);
    void fmt(std::string& out) const override { out += "lazy_barrier()"; }
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool needs_whole_batch() const override { return false; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepLazyBarrier>(*this); }
    bool is_lazy_barrier() const override { return true; }
    bool keeps_no_run_state() const override { return !next_step_ || next_step_->keeps_no_run_state(); }

    // Whether the run merges at lazy barriers at all, and whether merging
    // `batch` pays: a batch shorter than the sample always does. A shortcut
    // standing for this step asks the same, so that it merges where this does.
    static bool may_merge(const TraverserContext& ctx);
    bool merge_pays(TraverserContext& ctx, std::span<const Traverser> batch) const;
    // Whether process() merges a batch of `length` mergeable traversers of bulk 1 sharing one
    // path and sack, told from its sample alone (the first kSampleSize, or all of a shorter
    // batch): `repeats` of them equal one before them, whose outputs at the next step number
    // `saving`. A caller that has not made the batch may cap `length` past kSampleSize.
    static bool merges_sampled(const TraverserContext& ctx, std::uint64_t length, std::uint64_t repeats,
                               std::uint64_t saving);

 private:
    std::unique_ptr<GraphStepFlatMap> next_step_;
};

GraphStep barrier_step(std::optional<std::uint32_t> max_size, bool norm_sack);
GraphStep lazy_barrier_step(std::unique_ptr<GraphStepFlatMap> next_step);

}  // namespace marrowvine::traversal::step_barrier
