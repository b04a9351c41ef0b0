// The slicing steps limit, range, skip and tail: one contiguous window of the
// ordered stream. A position is a traverser until the run has merged bulks,
// a bulk unit after that; a traverser straddling an edge keeps the part of its
// bulk inside the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step_slicing {

class StepLimit final : public GraphStepFlatBarrier {
 public:
    // `display` marks the limit a display terminal appends; it only renders differently.
    explicit StepLimit(std::uint64_t limit, bool display = false) : limit_(limit), display_(display) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool selects_among_batch() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepLimit>(*this); }
    bool keeps_no_run_state() const override { return true; }  // its bounds alone
    std::optional<std::uint64_t> reads_leading() const override { return limit_; }
    std::optional<std::uint64_t> keeps_leading() const override { return limit_; }

    std::uint64_t limit() const { return limit_; }
    bool display() const { return display_; }

 private:
    std::uint64_t limit_;
    bool display_;
};

// High -1 reaches to the end. The bounds are judged when the step runs.
class StepRange final : public GraphStepFlatBarrier {
 public:
    StepRange(std::int64_t low, std::int64_t high) : low_(low), high_(high) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool selects_among_batch() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepRange>(*this); }
    bool keeps_no_run_state() const override { return true; }  // its bounds alone
    std::optional<std::uint64_t> reads_leading() const override {
        if (low_ < 0 || high_ < low_) return std::nullopt;
        return static_cast<std::uint64_t>(high_);
    }

    std::int64_t low() const { return low_; }
    std::int64_t high() const { return high_; }

 private:
    std::int64_t low_;
    std::int64_t high_;
};

class StepSkip final : public GraphStepFlatBarrier {
 public:
    explicit StepSkip(std::uint64_t count) : count_(count) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool selects_among_batch() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSkip>(*this); }
    bool keeps_no_run_state() const override { return true; }  // its bounds alone

    std::uint64_t count() const { return count_; }

 private:
    std::uint64_t count_;
};

class StepTail final : public GraphStepFlatBarrier {
 public:
    explicit StepTail(std::uint64_t count) : count_(count) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool selects_among_batch() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepTail>(*this); }
    bool keeps_no_run_state() const override { return true; }  // its bounds alone

    std::uint64_t count() const { return count_; }

 private:
    std::uint64_t count_;
};

}  // namespace marrowvine::traversal::step_slicing
