// sample(n): n bulk units drawn at random from the whole stream, without
// replacement; with a by() each unit weighs its traverser's projected number.
// Draws come from the run's generator, so a seeded run repeats itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/step.hpp"
#include "traversal/step/support/path_window.hpp"

namespace marrowvine::base {
class ChaCha12;
}

namespace marrowvine::traversal::step_sample {

class StepSample final : public GraphStepFlatBarrier {
 public:
    explicit StepSample(std::uint64_t amount) : amount_(amount) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool draws_from_generator() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSample>(*this); }

    std::uint64_t amount() const { return amount_; }

 private:
    std::optional<By> by_;
    std::uint64_t amount_;
    step::support::ByModulatorCheck by_check_;
};

GraphStep sample_step(std::uint64_t amount);

// `k` distinct positions out of 0 .. n - 1 (k <= n), every set equally likely,
// in no particular order; draws only from `rng`.
std::vector<std::uint64_t> distinct_positions(base::ChaCha12& rng, std::uint64_t n, std::uint64_t k);

}  // namespace marrowvine::traversal::step_sample
